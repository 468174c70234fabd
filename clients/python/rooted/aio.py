"""The asyncio client: the same operations as Service, as coroutines. Requests sent from
concurrent tasks (asyncio.gather, say) are pipelined: each line is written as soon as its task
runs, without waiting for earlier answers."""

import asyncio
import subprocess

from . import _core, _ops
from .errors import (ProgramNotFound, ProtocolError, ResultError, RootChanged, RootedError,
                     ServiceTimeout)
from .service import program_command, roots_of

_READ_LIMIT = 8 * 1024 * 1024  # above the longest response line (a read of 800,004 bytes in base64)


class AsyncService(_ops.CompositeOperations):
    """Start with `await AsyncService.start(roots, program)`; use `async with`, or await close()."""

    def __init__(self, roots, timeout, on_response):
        self.roots = roots
        self.timeout = timeout
        self._core = _core.Core(on_response)
        self.process = None
        self._reader = None

    @classmethod
    async def start(cls, roots, program="rooted", *, timeout=None, on_response=None, stderr=None,
                    env=None):
        service = cls(roots_of(roots), timeout, on_response)
        command = program_command(program)
        try:
            service.process = await asyncio.create_subprocess_exec(
                *command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=stderr, env=env,
                limit=_READ_LIMIT)
        except OSError as e:
            raise ProgramNotFound(f"the rooted program could not be started: {e}") from e
        service._reader = asyncio.get_running_loop().create_task(service._read())
        try:
            await service._run(_core.single(_core.Request(
                "init", {"roots": [r.wire() for r in service.roots]}, lambda r: None)))
        except RootedError as e:
            await service._stop()
            await service._reader
            if isinstance(e, RootChanged):
                raise _core.init_failure(e, service.roots, command) from None
            raise
        return service

    async def __aenter__(self):
        return self

    async def __aexit__(self, *exc):
        await self.close()

    async def project(self, path, *, identity=None, root=0):
        path = _core.request_path("project", path)
        if identity is None:
            identity = await self.inspect(path, root=root)
        return AsyncProject(self, root, path, identity)

    async def request(self, operation, *, root=None, **fields):
        if root is not None:
            fields["root"] = root
        return await self._run(_core.single(_core.Request(operation, fields, lambda r: r,
                                                          fields.get("path", ""))))

    async def close(self, timeout=10):
        """Ends the service after it has answered every request already sent; a service still
        running timeout seconds later is killed (None waits as long as it runs)."""
        if self._core.ended is None:
            self._core.ended = _core.closed_error()
            self.process.stdin.close()
        try:
            await asyncio.wait_for(self.process.wait(), timeout)
        except asyncio.TimeoutError:
            self.process.kill()
            await self.process.wait()
        await self._reader

    def _scope(self, root):
        return {"root": 0 if root is None else root}

    def _identity(self, scope):
        return self.roots[scope["root"]].digest if 0 <= scope["root"] < len(self.roots) else ""

    def _walk_iterator(self, state):
        return _core.AsyncWalkIterator(self._run, state)

    def _one(self, request):
        return self._run(_core.single(request))

    async def _run(self, plan):
        try:
            batch = next(plan)
        except StopIteration as done:
            return done.value
        while True:
            futures = [self._submit(request) for request in batch]
            outcomes = []
            for future in futures:
                try:
                    outcomes.append(await self._wait(future))
                except ResultError as e:
                    outcomes.append(e)
            try:
                batch = plan.send(outcomes)
            except StopIteration as done:
                return done.value

    async def _wait(self, future):
        task = asyncio.ensure_future(future)
        try:
            return await asyncio.wait_for(asyncio.shield(task), self.timeout)
        except asyncio.TimeoutError:
            task.add_done_callback(lambda t: t.cancelled() or t.exception())  # ends with the service's error
            error = ServiceTimeout(f"no answer came within {self.timeout} seconds; the service was ended")
            await self._fail(error)
            raise error from None

    def _submit(self, request):
        # No await between taking the id and writing the line, so lines go out in pending order.
        if self._core.ended is not None:
            raise self._core.ended.with_traceback(None)
        future = asyncio.get_running_loop().create_future()
        request_id, line = self._core.prepare(request)
        self._core.pending.append((request_id, request, future))
        try:
            self.process.stdin.write(line)
        except (OSError, RuntimeError):
            pass  # the service has ended; the reader finds its output closed and says so
        return _drained(self.process.stdin, future)

    async def _read(self):
        out = self.process.stdout
        while True:
            try:
                line = await out.readline()
            except ValueError:  # longer than any response can be
                line = b"?"
                break
            if not line.endswith(b"\n"):
                break
            try:
                waiter, value, failure = self._core.receive(line)
            except ProtocolError as e:
                _core.deliver(self._core.end(e), None, e)
                self._kill()
                return
            _core.deliver([waiter], value, failure)
        try:
            returncode = await asyncio.wait_for(self.process.wait(), 5)
        except asyncio.TimeoutError:
            returncode = None
        if line:
            error = ProtocolError(f"the service's output ended inside a line: {line[:200]!r}")
        elif self._core.ended is not None and self._core.ended.by_client:
            error = _core.closed_error(returncode)
        else:
            error = self._core.ended_unexpectedly(returncode)
        _core.deliver(self._core.end(error), None, error)

    async def _fail(self, error):
        _core.deliver(self._core.end(error), None, error)
        await self._stop()

    def _kill(self):
        if self.process.returncode is None:
            try:
                self.process.kill()
            except ProcessLookupError:
                pass
        self.process.stdin.close()

    async def _stop(self):
        self._kill()
        await self.process.wait()


async def _drained(stdin, future):
    try:
        await stdin.drain()
    except (OSError, RuntimeError):
        pass
    return await future


class AsyncProject(_ops.ProjectOperations):
    """A verified project directory of an AsyncService."""
