"""The synchronous client: one rooted service process, its requests pipelined over its pipes."""

import concurrent.futures
import os
import queue
import selectors
import shutil
import subprocess
import threading

from . import _core, _ops
from .errors import (ProgramNotFound, ProtocolError, ResultError, RootChanged, RootedError,
                     ServiceEnded, ServiceTimeout, TooManyRoots)


def program_command(program):
    """The command line that starts program: a path or a name found on PATH, or a whole
    command as a list (an emulator and the program, say)."""
    if isinstance(program, (list, tuple)):
        command = [os.fspath(p) for p in program]
    else:
        command = [os.fspath(program)]
    found = shutil.which(command[0]) if os.path.dirname(command[0]) == "" else command[0]
    if found is None or not os.path.isfile(found):
        raise ProgramNotFound(f"the rooted program was not found: {command[0]}")
    command[0] = found
    return command


class Service(_ops.CompositeOperations):
    """A running service with its roots approved. Use it as a context manager, or call close().

    roots: paths (their identity is read now) or Root objects. timeout: seconds to wait for any
    one answer before the service is ended (None waits as long as the service lives).
    on_response: called with each response line as it arrives, before it is looked at.
    stderr and env: for the program's process, as subprocess takes them.
    """

    def __init__(self, roots, program="rooted", *, timeout=None, on_response=None, stderr=None,
                 env=None):
        self.roots = roots_of(roots)
        self.timeout = timeout
        # Taken to append to the pending queue (with the line for the writer, so lines go out in
        # its order) and to end the session; the reader pops without it.
        self._state_lock = threading.Lock()
        self._core = _core.Core(on_response)
        self._outbox = queue.SimpleQueue()  # lines for the writer thread; None: close the input
        command = program_command(program)
        try:
            self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            stderr=stderr, env=env)
        except OSError as e:
            raise ProgramNotFound(f"the rooted program could not be started: {e}") from e
        _widen(self.process.stdin)
        _widen(self.process.stdout)
        if _PUMP:
            # One thread writes and reads both pipes: fewer threads to hand the interpreter lock
            # between, which is what many small requests in flight pay for.
            self._lines = []
            self._pump_asleep = False
            self._pump_closing = False
            self._wake_read, self._wake_write = os.pipe()
            for fd in (self._wake_read, self._wake_write, self.process.stdin.fileno(),
                       self.process.stdout.fileno()):
                os.set_blocking(fd, False)
            self._threads = [threading.Thread(target=self._pump, name="rooted-pipes", daemon=True)]
        else:
            self._threads = [threading.Thread(target=self._read, name="rooted-reader", daemon=True),
                             threading.Thread(target=self._write, name="rooted-writer", daemon=True)]
        for thread in self._threads:
            thread.start()
        try:
            self._run(_core.single(_core.Request("init", {"roots": [r.wire() for r in self.roots]},
                                                 lambda r: None)))
        except RootedError as e:
            self._stop()
            for thread in self._threads:
                thread.join()
            self.process.stdout.close()
            if isinstance(e, RootChanged):
                raise _core.init_failure(e, self.roots, command) from None
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def project(self, path, *, identity=None, root=0):
        """A project directory beneath a root. Its identity digest is asked for now unless given;
        every request through the project then proves it again."""
        path = _core.request_path("project", path)
        if identity is None:
            identity = self.inspect(path, root=root)
        return Project(self, root, path, identity)

    def pipeline(self):
        """The same operations (without walk and mkdir), each sending its request at once and
        returning a concurrent.futures.Future of its result."""
        return Pipeline(self)

    def request(self, operation, *, root=None, **fields):
        """Sends any request as given, for what the named operations do not cover; returns the
        response as a dict (result codes still raise)."""
        if root is not None:
            fields["root"] = root
        return self._run(_core.single(_core.Request(operation, fields, lambda r: r, fields.get("path", ""))))

    def close(self, timeout=10):
        """Ends the service after it has answered every request already sent; a service still
        running timeout seconds later is killed (None waits as long as it runs)."""
        with self._state_lock:
            if self._core.ended is None:
                self._core.ended = _core.closed_error()
        self._close_input()  # after the line of every request that got in before the end
        try:
            self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        for thread in self._threads:
            thread.join()
        self.process.stdout.close()

    # The operations' seam.

    def _scope(self, root):
        return {"root": 0 if root is None else root}

    def _identity(self, scope):
        return self.roots[scope["root"]].digest if 0 <= scope["root"] < len(self.roots) else ""

    def _walk_iterator(self, state):
        return _core.WalkIterator(self._run, state)

    def _one(self, request):
        return self._wait(self._submit(request))

    def _run(self, plan):
        try:
            batch = next(plan)
        except StopIteration as done:
            return done.value
        while True:
            futures = [self._submit(request) for request in batch]
            outcomes = []
            for future in futures:
                try:
                    outcomes.append(self._wait(future))
                except ResultError as e:
                    outcomes.append(e)
            try:
                batch = plan.send(outcomes)
            except StopIteration as done:
                return done.value

    def _wait(self, future):
        try:
            return future.result(self.timeout)
        except concurrent.futures.TimeoutError:
            error = ServiceTimeout(f"no answer came within {self.timeout} seconds; the service was ended")
            self._fail(error)
            raise error from None

    def _submit(self, request):
        future = concurrent.futures.Future()
        with self._state_lock:
            if self._core.ended is not None:
                raise self._core.ended.with_traceback(None)
            request_id, line = self._core.prepare(request)
            self._core.pending.append((request_id, request, future))
            if not _PUMP:
                self._outbox.put(line)
                return future
            self._lines.append(line)
            wake = self._pump_asleep
            self._pump_asleep = False
        if wake:
            self._wake()
        return future

    def _wake(self):
        try:
            os.write(self._wake_write, b"\0")
        except (BlockingIOError, OSError):
            pass  # already woken, or ended

    def _close_input(self):
        """Has the writing thread close standard input once all that was submitted is written."""
        if not _PUMP:
            self._outbox.put(None)
            return
        with self._state_lock:
            self._pump_closing = True
        self._wake()

    def _pump(self):
        """Writes what was submitted as the pipe takes it and reads every answer there is, one
        select at a time; ends with the service's output."""
        stdin, out = self.process.stdin.fileno(), self.process.stdout.fileno()
        selector = selectors.DefaultSelector()
        selector.register(out, selectors.EVENT_READ)
        selector.register(self._wake_read, selectors.EVENT_READ)
        waiting = bytearray()  # submitted, not yet taken by the pipe
        writing = False  # stdin registered for writing
        input_open = True
        rest = b""
        try:
            while True:
                with self._state_lock:
                    if self._lines:
                        waiting += b"".join(self._lines)
                        self._lines = []
                    closing = self._pump_closing
                if input_open and waiting:
                    try:
                        written = os.write(stdin, waiting[:_PIPE_SIZE])
                        del waiting[:written]
                    except BlockingIOError:
                        pass
                    except OSError:
                        waiting.clear()  # the service has ended; its output's end says so
                if input_open and closing and not waiting:
                    if writing:
                        selector.unregister(stdin)
                        writing = False
                    input_open = False
                    self._close_stdin()
                if input_open and bool(waiting) != writing:
                    if waiting:
                        selector.register(stdin, selectors.EVENT_WRITE)
                    else:
                        selector.unregister(stdin)
                    writing = bool(waiting)
                with self._state_lock:
                    self._pump_asleep = not self._lines
                    if self._lines or (closing != self._pump_closing):
                        self._pump_asleep = False
                        continue
                ready = selector.select()
                with self._state_lock:
                    self._pump_asleep = False
                for key, _ in ready:
                    if key.fd == self._wake_read:
                        try:
                            os.read(self._wake_read, 4096)
                        except BlockingIOError:
                            pass
                    elif key.fd == out:
                        while True:
                            try:
                                chunk = os.read(out, _PIPE_SIZE)
                            except BlockingIOError:
                                break
                            if not chunk:
                                self._ended_output(rest)
                                return
                            rest = self._lines_of(rest + chunk if rest else chunk)
                            if rest is None:
                                return
        finally:
            selector.close()
            os.close(self._wake_read)
            os.close(self._wake_write)
            self._close_stdin()

    def _close_stdin(self):
        try:
            self.process.stdin.close()
        except (OSError, ValueError):
            pass

    def _lines_of(self, chunk):
        """Settles the request of every whole line in chunk; returns what follows the last line, or
        None when a line was not what the protocol allows (the service is then ended)."""
        start = 0
        while True:
            newline = chunk.find(b"\n", start)
            if newline < 0:
                return chunk[start:]
            line = chunk[start:newline + 1]
            start = newline + 1
            try:
                settled = self._core.receive(line)
            except ProtocolError as e:
                with self._state_lock:
                    waiters = self._core.end(e)
                self._stop()
                _core.deliver(waiters, None, e)
                return None
            if settled is not None:
                waiter, value, error = settled
                if not waiter.done():
                    if error is None:
                        waiter.set_result(value)
                    else:
                        waiter.set_exception(error)

    def _ended_output(self, rest):
        try:
            returncode = self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            returncode = None
        with self._state_lock:
            if rest:
                error = ProtocolError(f"the service's output ended inside a line: {rest[:200]!r}")
            elif self._core.ended is not None and self._core.ended.by_client:
                error = _core.closed_error(returncode)
            else:
                error = self._core.ended_unexpectedly(returncode)
            waiters = self._core.end(error)
        _core.deliver(waiters, None, error)

    def _write(self):
        """Writes the lines submitted so far in one go each time, so that many requests in
        flight cost few system calls; closes standard input when the service is closed."""
        stdin = self.process.stdin
        outbox = self._outbox
        broken = False
        closing = False
        while not closing:
            lines = [outbox.get()]
            while True:
                try:
                    lines.append(outbox.get_nowait())
                except queue.Empty:
                    break
            if None in lines:
                closing = True
                lines = lines[:lines.index(None)]
            if broken or not lines:
                continue
            try:
                stdin.write(b"".join(lines))
                stdin.flush()
            except (OSError, ValueError):
                broken = True  # the service has ended; the reader says so
        try:
            stdin.close()
        except (OSError, ValueError):
            pass

    def _read(self):
        out = self.process.stdout
        rest = b""
        while True:
            chunk = out.read1(1 << 20)
            if not chunk:
                break
            if rest:
                chunk = rest + chunk
            rest = self._lines_of(chunk)
            if rest is None:
                return
        self._ended_output(rest)

    def _fail(self, error):
        with self._state_lock:
            waiters = self._core.end(error)
        self._stop()
        _core.deliver(waiters, None, error)

    def _stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self._close_input()
        self.process.wait()


_PIPE_SIZE = 1 << 20
_PUMP = os.name == "posix"  # select() on pipes; Windows has it for sockets only


def _widen(pipe):
    """Gives a pipe room for many responses (Linux: 64 KiB by default). The reader thread takes the
    interpreter lock once for all it finds there, so the room sets how many answers one turn of it
    handles; with the default, the client would spend its time handing that lock back and forth."""
    try:
        import fcntl
        fcntl.fcntl(pipe.fileno(), getattr(fcntl, "F_SETPIPE_SZ", 1031), _PIPE_SIZE)
    except (ImportError, OSError, ValueError):
        pass  # not Linux, or above what this system lets a user ask for: the default then


def roots_of(roots):
    roots = [_core.as_root(r) for r in roots]
    if len(roots) > _core.ROOT_LIMIT:
        raise TooManyRoots("init", len(roots), _core.ROOT_LIMIT)
    return roots


class Pipeline(_ops.Operations):
    """The service's operations returning futures: many requests in flight at once."""

    def __init__(self, service, scope=None):
        self._service = service
        self._fixed = scope

    def _scope(self, root):
        return self._fixed if self._fixed is not None else self._service._scope(root)

    def _one(self, request):
        return self._service._submit(request)

    def _run(self, plan):
        (request,) = next(plan)
        outer = concurrent.futures.Future()
        inner = self._service._submit(request)

        def finish(done):
            try:
                value = done.result()
            except ResultError as e:
                value = e
            except BaseException as e:  # ServiceEnded and its kin
                outer.set_exception(e)
                return
            try:
                plan.send([value])
            except StopIteration as stop:
                outer.set_result(stop.value)
            except BaseException as e:
                outer.set_exception(e)
        inner.add_done_callback(finish)
        return outer


class Project(_ops.ProjectOperations):
    """A verified project directory: every request names it with its cached identity digest."""

    def pipeline(self):
        return Pipeline(self.service, self._scope(None))
