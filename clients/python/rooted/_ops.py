"""The operations, written once for every client: the synchronous service, its pipeline, the
asyncio service and the projects of each. Each kind supplies _run (how a plan is carried out)
and _scope (which root, and which project, a request acts in)."""

from . import _core


class Operations:
    def list(self, path=".", *, root=None):
        """The entries of a directory (at most 1000; Listing.truncated tells when there are more)."""
        return self._one(_core.list_request(self._scope(root), path))

    def read(self, path, max_characters=_core.READ_LIMIT, *, root=None):
        """The first max_characters * 4 + 4 bytes of a regular file, and whether more follow."""
        return self._one(_core.read_request(self._scope(root), path, max_characters))

    def read_text(self, path, max_characters=_core.READ_LIMIT, *, encoding="utf-8", errors="strict",
                  root=None):
        """At most max_characters characters of a text file, and whether more follow."""
        return self._run(_core.text_plan(self._scope(root), path, max_characters, encoding, errors))

    def write(self, path, contents, *, overwrite=False, root=None):
        """Stores text (str, or bytes holding UTF-8) in a new file, or with overwrite in an
        existing regular file; returns the number of bytes written."""
        return self._one(_core.write_request(self._scope(root), path, contents, overwrite))

    def inspect(self, path=".", *, root=None):
        """The identity digest of a directory."""
        return self._one(_core.inspect_request(self._scope(root), path))


class CompositeOperations(Operations):
    def walk(self, path=".", *, max_depth=None, progress=None, root=None):
        """Every entry beneath a directory; see Walk for what could not be listed. progress is
        called with a WalkProgress after each batch of listings."""
        return self._run(_core.walk_plan(self._scope(root), path, max_depth, progress))

    def iter_walk(self, path=".", *, max_depth=None, progress=None, root=None):
        """The same walk handed out entry by entry as its listings arrive, without keeping the
        entries: iterate it (async for, on an AsyncService), then read its truncated, unvisited,
        errors, unspellable and complete."""
        return self._walk_iterator(_core.WalkState(self._scope(root), path, max_depth, progress))

    def mkdir(self, path, *, parents=False, exist_ok=False, root=None):
        """Creates a directory and returns its identity digest. With parents, missing directories
        on the way are created too; with exist_ok, an existing directory is no failure."""
        scope = self._scope(root)
        return self._run(_core.mkdir_plan(scope, path, parents, exist_ok, self._identity(scope)))


class ProjectOperations(CompositeOperations):
    """A verified project directory: every request names it with its cached identity digest."""

    def __init__(self, service, root, path, identity):
        path = _core.request_path("project", path)
        self.service = service
        self.root = root
        self.path = path
        self.identity = identity

    def _scope(self, root):
        if root is not None:
            raise TypeError("a project's requests act in its own root")
        return {"root": self.root, "projectPath": self.path, "projectIdentity": self.identity}

    def _identity(self, scope):
        return self.identity

    def _run(self, plan):
        return self.service._run(plan)

    def _one(self, request):
        return self.service._one(request)

    def _walk_iterator(self, state):
        return self.service._walk_iterator(state)
