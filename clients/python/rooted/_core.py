"""What the synchronous and the asyncio clients share: identities, request encoding, the matching
of responses to requests, and every operation written once as a plan of request batches."""

import base64
import binascii
import codecs
import collections
import dataclasses
import hashlib
import json
import os
import sys

from .errors import (RESULT_ERRORS, Exists, InvalidArgument, InvalidPath, LineTooLong, NotText,
                     PathTooLong, ProtocolError, ReadTooLarge, ResultError, ServiceEnded,
                     WriteTooLarge, signal_name)

LINE_LIMIT = 4_194_304  # bytes per request line, its line feed included
PATH_LIMIT = 4096  # bytes per path
LIST_LIMIT = 1000  # entries per listing
READ_LIMIT = 200_000  # characters per read
WRITE_LIMIT = 2_000_000  # bytes per write
ROOT_LIMIT = 128  # roots per service
ARGUMENT_LIMIT = 100  # arguments per launched program


# Identities ------------------------------------------------------------------------------------

def digest(dev, ino, incarnation=""):
    """The identity digest of a directory: SHA-256 of "dev:ino", hex, or of "dev:ino:incarnation"
    where the system reports what tells the directory from an earlier one that had the same dev
    and ino (on Linux its inode generation, else its birth time; see Root.of)."""
    text = f"{dev}:{ino}:{incarnation}" if incarnation else f"{dev}:{ino}"
    return hashlib.sha256(text.encode("ascii")).hexdigest()


@dataclasses.dataclass(frozen=True)
class Root:
    """An approved root: its absolute path and its file identity as the service reads it.

    incarnation is what Root.of read beside dev and ino ("" where the system adds nothing); None
    for a root built from dev and ino alone, whose digest is then asked of the service."""

    path: str
    dev: str
    ino: str
    incarnation: "str | None" = None

    @classmethod
    def of(cls, path):
        """The root at path, with the identity the service will find there now (links followed)."""
        path = os.path.abspath(os.fspath(path))
        dev, ino, incarnation = _identity(path)
        return cls(path, str(dev), str(ino), incarnation)

    @property
    def digest(self):
        """The identity digest inspect reports for this root, or None when incarnation is."""
        return None if self.incarnation is None else digest(self.dev, self.ino, self.incarnation)

    def wire(self):
        return {"path": self.path, "dev": self.dev, "ino": self.ino}


def as_root(root):
    return root if isinstance(root, Root) else Root.of(root)


def directory_digest(path):
    """The identity digest the service reports for the directory at path now (links followed)."""
    dev, ino, incarnation = _identity(os.path.abspath(os.fspath(path)))
    return digest(dev, ino, incarnation)


if os.name == "nt":
    import ctypes
    from ctypes import wintypes

    class _FileInformation(ctypes.Structure):
        _fields_ = [("dwFileAttributes", wintypes.DWORD), ("ftCreationTime", wintypes.FILETIME),
                    ("ftLastAccessTime", wintypes.FILETIME), ("ftLastWriteTime", wintypes.FILETIME),
                    ("dwVolumeSerialNumber", wintypes.DWORD), ("nFileSizeHigh", wintypes.DWORD),
                    ("nFileSizeLow", wintypes.DWORD), ("nNumberOfLinks", wintypes.DWORD),
                    ("nFileIndexHigh", wintypes.DWORD), ("nFileIndexLow", wintypes.DWORD)]

    def _identity(path):
        # The service reads GetFileInformationByHandle; os.stat may report wider values from
        # another query on newer Pythons, so ask the same call. NTFS keeps a sequence number in
        # the file index, so nothing is added to it.
        kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
        kernel32.CreateFileW.restype = wintypes.HANDLE
        handle = kernel32.CreateFileW(path, 0, 7, None, 3, 0x02000000, None)  # share all, open existing, backup semantics
        if handle == wintypes.HANDLE(-1).value:
            raise ctypes.WinError(ctypes.get_last_error())
        try:
            info = _FileInformation()
            if not kernel32.GetFileInformationByHandle(wintypes.HANDLE(handle), ctypes.byref(info)):
                raise ctypes.WinError(ctypes.get_last_error())
        finally:
            kernel32.CloseHandle(wintypes.HANDLE(handle))
        return info.dwVolumeSerialNumber, (info.nFileIndexHigh << 32) | info.nFileIndexLow, ""
elif sys.platform.startswith("linux"):
    import ctypes
    import errno
    import fcntl
    import struct

    # Linux gives a deleted directory's inode number to the next one made, so the service adds
    # the inode generation (FS_IOC_GETVERSION, _IOR('v', 1, long)) where the file system has
    # one, else the birth time from statx, else nothing; this asks the same, in the same order.
    _GET_VERSION = 0x80000000 | (struct.calcsize("l") << 16) | (ord("v") << 8) | 1
    _NO_SUCH_QUERY = {errno.ENOTTY, errno.EOPNOTSUPP, errno.EINVAL, errno.ENOSYS}
    _AT_EMPTY_PATH = 0x1000
    _STATX_BTIME = 0x800

    def _birth_time(fd):
        libc = ctypes.CDLL(None, use_errno=True)
        if not hasattr(libc, "statx"):
            return ""
        libc.statx.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_int, ctypes.c_uint, ctypes.c_void_p]
        buffer = ctypes.create_string_buffer(256)  # struct statx
        if libc.statx(fd, b"", _AT_EMPTY_PATH, _STATX_BTIME, buffer) != 0:
            code = ctypes.get_errno()
            raise OSError(code, os.strerror(code))
        (mask,) = struct.unpack_from("=I", buffer, 0)
        if not mask & _STATX_BTIME:
            return ""
        seconds, nanoseconds = struct.unpack_from("=qI", buffer, 80)  # stx_btime
        return f"{seconds}.{nanoseconds:09d}"

    def _identity(path):
        try:
            fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        except OSError:
            # Not a directory that may be read: init will refuse it, as it would refuse this.
            st = os.stat(path)
            return st.st_dev, st.st_ino, ""
        try:
            st = os.fstat(fd)
            try:
                (generation,) = struct.unpack_from("=I", fcntl.ioctl(fd, _GET_VERSION, bytes(8)))
                return st.st_dev, st.st_ino, str(generation)
            except OSError as e:
                if e.errno not in _NO_SUCH_QUERY:
                    raise
            return st.st_dev, st.st_ino, _birth_time(fd)
        finally:
            os.close(fd)
else:
    def _identity(path):
        st = os.stat(path)
        return st.st_dev, st.st_ino, ""


# Results ---------------------------------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Entry:
    name: str
    type: str  # "directory", "file" or "other"


def spellable(name):
    """Whether a name the service listed can be sent back to name the same object. The service
    writes each byte of a name that is not UTF-8 as U+FFFD, so a name holding U+FFFD may stand for
    another name, and a request that sends it back reaches the object truly named with U+FFFD, or
    nothing."""
    return "\ufffd" not in name


@dataclasses.dataclass(frozen=True)
class Listing:
    entries: list  # the entries whose names can be sent back
    truncated: bool  # the directory holds more than the 1000 entries returned
    unspellable: list = dataclasses.field(default_factory=list)  # entries whose name holds U+FFFD

    @property
    def complete(self):
        return not (self.truncated or self.unspellable)

    def __iter__(self):
        return iter(self.entries)

    def __len__(self):
        return len(self.entries)


@dataclasses.dataclass(frozen=True)
class Data:
    data: bytes
    has_unread: bool  # the file holds more than was returned


@dataclasses.dataclass(frozen=True)
class Text:
    text: str
    has_unread: bool  # the file holds more than was returned


@dataclasses.dataclass(frozen=True)
class WalkEntry:
    path: str  # relative to where the walk began, elements joined with "/"
    type: str


@dataclasses.dataclass(frozen=True)
class WalkError:
    """A directory whose listing failed. Unpacks as (path, error), as it always has."""

    path: str
    error: ResultError

    def __iter__(self):
        return iter((self.path, self.error))


@dataclasses.dataclass(frozen=True)
class WalkProgress:
    listed: int  # directories listed so far
    queued: int  # directories found and not yet listed
    entries: int  # entries found so far, unspellable ones included


@dataclasses.dataclass
class Walk:
    """Everything a walk found, and every place where it could not see everything."""

    entries: list = dataclasses.field(default_factory=list)
    truncated: list = dataclasses.field(default_factory=list)  # directories with more than 1000 entries
    unvisited: list = dataclasses.field(default_factory=list)  # directories not entered (depth, path length)
    errors: list = dataclasses.field(default_factory=list)  # WalkError (path, error) for listings that failed
    unspellable: list = dataclasses.field(default_factory=list)  # WalkEntry whose name holds U+FFFD: never read through

    @property
    def complete(self):
        return not (self.truncated or self.unvisited or self.errors or self.unspellable)


# Requests and responses ------------------------------------------------------------------------

@dataclasses.dataclass
class Request:
    operation: str
    fields: dict
    convert: object  # response dict -> result
    path: str = ""
    line: str = None  # the request line with %d for its id, when made ahead


def encode(request_id, operation, fields):
    """The request line: compact JSON that writes every character beyond ASCII as itself, the
    smallest form a JSON string allows, and so the form that fits most into one line."""
    document = {"id": request_id, "operation": operation, **fields}
    try:
        line = _dumps(document)
        data = line.encode("utf-8") + b"\n"
    except UnicodeEncodeError as e:
        raise NotText(f"{operation}: a string holds a lone surrogate, which is not text "
                      "(the service would store U+FFFD in its place)") from e
    if len(data) > LINE_LIMIT:
        raise LineTooLong(operation, len(data), LINE_LIMIT)
    return data


_dumps = json.JSONEncoder(ensure_ascii=False, separators=(",", ":"), allow_nan=False).encode


def request_path(operation, path):
    """path as the service takes it: text, relative, without NUL, at most 4096 bytes in UTF-8.
    Accepts os.PathLike values (a pathlib.PurePosixPath, say)."""
    if type(path) is not str:
        path = os.fspath(path)
        if not isinstance(path, str):
            raise InvalidPath(operation, path, "a path is text, not bytes")
    if "\x00" in path:
        raise InvalidPath(operation, path, "a path holds no NUL")
    if path[:1] in ("/", "\\") or (len(path) > 1 and path[1] == ":" and path[0].isascii()):
        raise InvalidPath(operation, path, "the path is not relative (it names a drive or begins "
                                           "with a separator)")
    if len(path) > PATH_LIMIT // 4:
        size = len(path.encode("utf-8", "surrogatepass"))
        if size > PATH_LIMIT:
            raise PathTooLong(operation, size, PATH_LIMIT)
    return path


class Core:
    """Request ids, the requests in flight in the order they were written, and what each
    response means. The service answers strictly in order, so a response belongs to the oldest
    request not yet answered; its id must agree."""

    def __init__(self, on_response=None):
        self.next_id = 1
        self.pending = collections.deque()  # (id, Request, waiter)
        self.ended = None  # the ServiceEnded every later call raises
        self.on_response = on_response
        # Appending to pending and clearing it happen under the transport's own lock; receive()
        # only pops the entry it looked at, so it runs beside the threads that send.

    def prepare(self, request):
        if request.line is not None:
            try:
                line = (request.line % self.next_id).encode("utf-8")
            except UnicodeEncodeError:
                line = encode(self.next_id, request.operation, request.fields)  # says what is wrong
        else:
            line = encode(self.next_id, request.operation, request.fields)
        request_id = self.next_id
        self.next_id += 1
        return request_id, line

    def receive(self, raw):
        """The waiter of the oldest pending request, and its result or ResultError (None when the
        session ended meanwhile). Raises ProtocolError when raw is not the response it must be."""
        if self.on_response is not None:
            self.on_response(raw)
        try:
            entry = self.pending[0]
        except IndexError:
            raise ProtocolError(f"the program wrote a line when no request was waiting: {raw[:200]!r}") from None
        request_id, request, waiter = entry
        if request.convert is _data:
            value = _read_answer(raw, request_id)
            if value is not None:
                return self._pop(entry, waiter, value, None)
        try:
            response = _loads(raw)
            answered = response["id"]
        except (ValueError, TypeError, KeyError):
            raise ProtocolError(f"the answer to request id {request_id} is not a response: {raw[:200]!r}",
                                first_unanswered_id=request_id) from None
        if type(answered) is not int or answered != request_id:
            raise ProtocolError(f"the answer to request id {request_id} carries id {answered!r}",
                                first_unanswered_id=request_id)
        if not _has_shape(response):
            raise ProtocolError(f"the answer to request id {request_id} is not a response: {raw[:200]!r}",
                                first_unanswered_id=request_id)
        code = response.get("error")
        value = failure = None
        if code is not None:
            error = RESULT_ERRORS.get(code)
            if error is None:
                raise ProtocolError(f"request id {request_id} was answered with the unknown code {code!r}",
                                    first_unanswered_id=request_id)
            failure = error(request_id, request.operation, request.path)
            failure.response = response
        else:
            try:
                value = request.convert(response)
            except (KeyError, TypeError, ValueError) as e:
                raise ProtocolError(f"the answer to request id {request_id} does not hold what "
                                    f"{request.operation} returns: {raw[:200]!r}",
                                    first_unanswered_id=request_id) from e
        return self._pop(entry, waiter, value, failure)

    def _pop(self, entry, waiter, value, failure):
        try:
            if self.pending[0] is entry:
                self.pending.popleft()
                return waiter, value, failure
        except IndexError:
            pass
        return None  # the session ended meanwhile: end() gave every waiter its error

    def end(self, error):
        """Ends the session with error; returns the waiters still pending with it."""
        if self.ended is None:
            self.ended = error
        waiters = [waiter for _, _, waiter in self.pending]
        self.pending.clear()
        return waiters

    def ended_unexpectedly(self, returncode):
        """The error for a service whose output ended without the client asking it to."""
        killed = returncode is not None and returncode < 0
        if killed:
            status = f" (ended by {signal_name(-returncode)})"
        else:
            status = "" if returncode is None else f" (exit status {returncode})"
        if self.pending:
            first = self.pending[0][0]
            if killed:
                return ServiceEnded(f"the service was ended by {signal_name(-returncode)} before it "
                                    f"answered request id {first}",
                                    first_unanswered_id=first, returncode=returncode)
            return ServiceEnded(f"the service ended after request id {first} without answering it "
                                f"(a line it could not decode, or an init that failed){status}",
                                first_unanswered_id=first, returncode=returncode)
        return ServiceEnded(f"the service ended{status}", returncode=returncode)


_loads = json.loads


def _has_shape(response):
    """The four fields every response carries, with their types."""
    return (type(response.get("hasUnread")) is bool and type(response.get("truncated")) is bool
            and type(response.get("bytesWritten")) is int)


def closed_error(returncode=None):
    return ServiceEnded("the service was closed", by_client=True, returncode=returncode)


def init_failure(error, roots, command):
    """A failed init's RootChanged, naming the first root the client finds changed: gone, not a
    directory, or with another identity than the one approved."""
    hint = ""
    if command and command[-1].lower().endswith(".exe") and any(r.path.startswith("/") for r in roots):
        hint = ("; rooted.exe names roots as Windows paths: make them with rooted.wine.root, "
                "or run the Linux program")
    for index, root in enumerate(roots):
        if not os.path.isabs(root.path):
            continue  # a path of another system (under Wine, say): nothing to look at here
        try:
            now = Root.of(root.path)
        except OSError as e:
            reason = f"it cannot be opened: {e.strerror or e}"
        else:
            if (now.dev, now.ino) == (root.dev, root.ino):
                continue
            reason = f"its identity is dev {now.dev}, ino {now.ino}, not the approved {root.dev}, {root.ino}"
        failure = type(error)(error.request_id, "init", root.path, f"root {index} {root.path!r}: {reason}{hint}")
        break
    else:
        paths = ", ".join(repr(r.path) for r in roots)
        failure = type(error)(error.request_id, "init", roots[0].path if roots else "",
                              f"a root could not be opened or has another identity ({paths}){hint}")
        index = None
    failure.response = getattr(error, "response", None)
    failure.root = index
    return failure


# Plans: each operation as a generator that yields batches of requests and receives, for each
# request, its result or its ResultError. The transports run them, sending a batch at once.

def single(request):
    (outcome,) = yield [request]
    if isinstance(outcome, ResultError):
        raise outcome
    return outcome


def batch(requests):
    outcomes = yield requests
    return outcomes


def _listing(response):
    entries, unspellable = [], []
    for e in response.get("entries", ()):
        entry = Entry(e["name"], e["type"])
        if type(entry.name) is not str or type(entry.type) is not str:
            raise TypeError("an entry's name and type are strings")
        (entries if "\ufffd" not in entry.name else unspellable).append(entry)
    return Listing(entries, bool(response["truncated"]), unspellable)


_b64decode = base64.b64decode


def _data(response):
    return Data(_b64decode(response.get("bytes", ""), validate=True), response["hasUnread"])


# A successful read's answer, byte for byte as the service writes it, is taken apart here without
# the JSON decoder (the bulk of a small read's cost); any other line goes the general way.
_READ_TAILS = {b'","hasUnread":false,"bytesWritten":0,"truncated":false}\n': False,
               b'","hasUnread":true,"bytesWritten":0,"truncated":false}\n': True}


def _read_answer(raw, request_id):
    head = b'{"id":%d,"bytes":"' % request_id
    if not raw.startswith(head):
        return None
    end = raw.find(b'"', len(head))
    unread = _READ_TAILS.get(raw[end:])
    if unread is None:
        return None
    try:
        return Data(_strict_base64(raw[len(head):end]), unread)
    except (ValueError, TypeError):
        return None  # not base64: the general way says what is wrong


try:
    binascii.a2b_base64(b"", strict_mode=True)

    def _strict_base64(text):
        return binascii.a2b_base64(text, strict_mode=True)
except TypeError:  # before Python 3.11
    def _strict_base64(text):
        return base64.b64decode(text, validate=True)


def list_request(scope, path):
    path = request_path("list", path)
    return Request("list", {**scope, "path": path}, _listing, path)


def read_request(scope, path, max_characters):
    path = request_path("read", path)
    if type(max_characters) is not int:
        raise InvalidArgument(f"read {path!r}: max_characters is a whole number, not {max_characters!r}")
    if max_characters > READ_LIMIT:
        raise ReadTooLarge("read", max_characters, READ_LIMIT)
    if max_characters < 1:
        raise InvalidArgument(f"read {path!r}: max_characters counts from 1, not {max_characters}")
    request = Request("read", {**scope, "path": path, "maxCharacters": max_characters}, _data, path)
    if len(scope) == 1 and type(scope.get("root")) is int:
        # The line as encode() writes it, put together directly: the common request, made cheap.
        request.line = ('{"id":%%d,"operation":"read","root":%d,"path":%s,"maxCharacters":%d}\n'
                        % (scope["root"], _dumps(path), max_characters))
    return request


def text_plan(scope, path, max_characters, encoding, errors):
    data = yield from single(read_request(scope, path, max_characters))
    decoder = codecs.getincrementaldecoder(encoding)(errors)
    # When the file goes on, its last character may have been cut; that part counts as unread.
    text = decoder.decode(data.data, final=not data.has_unread)
    return Text(text[:max_characters], data.has_unread or len(text) > max_characters)


def write_request(scope, path, contents, overwrite):
    path = request_path("write", path)
    if isinstance(contents, (bytes, bytearray, memoryview)):
        try:
            size = len(contents) if isinstance(contents, (bytes, bytearray)) else memoryview(contents).nbytes
            contents = bytes(contents).decode("utf-8")
        except UnicodeDecodeError as e:
            raise NotText("write stores text: bytes that are not UTF-8 would reach the file "
                          "as U+FFFD") from e
    elif len(contents) > WRITE_LIMIT // 4:
        size = len(contents.encode("utf-8", "surrogatepass"))
    else:
        size = 0
    if size > WRITE_LIMIT:
        raise WriteTooLarge("write", size, WRITE_LIMIT)
    fields = {**scope, "path": path, "contents": contents}
    if overwrite:
        fields["overwrite"] = True
    return Request("write", fields, lambda r: r["bytesWritten"], path)


def inspect_request(scope, path):
    path = request_path("inspect", path)
    return Request("inspect", {**scope, "path": path}, lambda r: r["identity"], path)


def join(base, name):
    return name if base in ("", ".") else f"{base}/{name}"


WALK_WINDOW = 512  # listings in flight at once during a walk


class WalkState:
    """A walk breadth first: the directories still to list, and what was found. Each batch lists
    up to WALK_WINDOW of them pipelined; take() files their outcomes and returns the entries
    that can be read. Links are listed as "other" and not followed. With max_depth, entries are
    reported that many levels deep (1: those of path itself) and deeper directories are kept in
    unvisited."""

    def __init__(self, scope, path, max_depth, progress=None):
        if max_depth is not None and max_depth < 1:
            raise InvalidArgument("max_depth counts the levels of entries reported, from 1")
        self.scope = scope
        self.max_depth = max_depth
        self.progress = progress
        self.found = Walk()
        self.queue = collections.deque([(request_path("walk", path), "", 0)])  # (request path, path in the walk, depth)
        self.taken = []
        self.listed = 0
        self.count = 0

    def next_batch(self):
        n = min(len(self.queue), WALK_WINDOW)
        self.taken = [self.queue.popleft() for _ in range(n)]
        return [Request("list", {**self.scope, "path": p}, _listing, p) for p, _, _ in self.taken]

    def take(self, outcomes):
        found, readable = self.found, []
        for (request_path_, shown, depth), outcome in zip(self.taken, outcomes):
            self.listed += 1
            if isinstance(outcome, ResultError):
                found.errors.append(WalkError(shown or ".", outcome))
                continue
            if outcome.truncated:
                found.truncated.append(shown or ".")
            for entry in outcome.unspellable:
                found.unspellable.append(WalkEntry(join(shown, entry.name), entry.type))
            for entry in outcome.entries:
                child = join(shown, entry.name)
                readable.append(WalkEntry(child, entry.type))
                if entry.type != "directory":
                    continue
                child_request = join(request_path_, entry.name)
                if ((self.max_depth is not None and depth + 1 >= self.max_depth)
                        or len(child_request.encode("utf-8")) > PATH_LIMIT):
                    found.unvisited.append(child)
                else:
                    self.queue.append((child_request, child, depth + 1))
            self.count += len(outcome.entries) + len(outcome.unspellable)
        self.taken = []
        if self.progress is not None:
            self.progress(WalkProgress(self.listed, len(self.queue), self.count))
        return readable


def walk_plan(scope, path, max_depth, progress=None):
    """Lists path and every directory beneath it; see WalkState."""
    state = WalkState(scope, path, max_depth, progress)
    while state.queue:
        outcomes = yield state.next_batch()
        state.found.entries.extend(state.take(outcomes))
    return state.found


class WalkIterator:
    """A walk handed out entry by entry as its listings arrive. Iterate it once; truncated,
    unvisited, errors, unspellable and complete then say where it could not see everything."""

    def __init__(self, run, state):
        self._run = run
        self._state = state

    truncated = property(lambda self: self._state.found.truncated)
    unvisited = property(lambda self: self._state.found.unvisited)
    errors = property(lambda self: self._state.found.errors)
    unspellable = property(lambda self: self._state.found.unspellable)
    complete = property(lambda self: not self._state.queue and self._state.found.complete)

    def __iter__(self):
        state = self._state
        while state.queue:
            outcomes = self._run(batch(state.next_batch()))
            yield from state.take(outcomes)


class AsyncWalkIterator(WalkIterator):
    """The same, as an async iterator."""

    def __iter__(self):
        raise TypeError("iterate an AsyncService's walk with async for")

    async def __aiter__(self):
        state = self._state
        while state.queue:
            outcomes = await self._run(batch(state.next_batch()))
            for entry in state.take(outcomes):
                yield entry


def _elements(path):
    parts = [p for p in path.replace("\\", "/").split("/") if p not in ("", ".")]
    if not parts or ".." in parts:
        raise InvalidPath("mkdir", path, "mkdir needs a path of new directory names, without '..'")
    return parts


def mkdir_plan(scope, path, parents, exist_ok, base_identity):
    """Creates each element as the child of a directory whose identity the service has just
    reported. Without parents, a nested path's parent is inspected first."""
    parts = _elements(request_path("mkdir", path))
    fixed = {"root": scope["root"]}
    base = scope.get("projectPath", ".")
    identity = base_identity
    done = []
    if len(parts) > 1 and not parents:
        done = parts[:-1]
        identity = yield from single(inspect_request(scope, "/".join(done)))
        parts = parts[-1:]
    elif identity is None:
        # A root whose digest its client could not compute: the service reports it.
        identity = yield from single(inspect_request(scope, "."))
    for index, name in enumerate(parts):
        last = index == len(parts) - 1
        parent = "/".join(done)
        make = Request("mkdir", {**fixed, "projectPath": join(base, parent) or ".",
                                 "projectIdentity": identity, "path": name},
                       lambda r: None, join(parent, name))
        made, inspected = yield [make, inspect_request(scope, join(parent, name))]
        accepted = isinstance(made, Exists) and (exist_ok if last else parents)
        if isinstance(made, ResultError) and not accepted:
            raise made
        if isinstance(inspected, ResultError):
            if accepted:
                # What exists there is no directory: the mkdir's own answer says what failed.
                failure = Exists(made.request_id, "mkdir", made.path, "it exists and is not a directory it may enter (a file, or a link it does not follow)")
                failure.response = made.response
                raise failure from inspected
            raise inspected
        identity = inspected
        done.append(name)
    return identity


def deliver(waiters, value, failure):
    """Settles every waiter still pending, a thread's future or an asyncio one alike."""
    for waiter in waiters:
        if waiter.done():
            continue
        if failure is not None:
            waiter.set_exception(failure)
        else:
            waiter.set_result(value)
