"""Launch mode: one program started by `rooted --exec` in a verified directory."""

import asyncio
import dataclasses
import json
import os
import signal
import subprocess

from . import _core
from .errors import (InvalidArgument, LaunchTimeout, LineTooLong, ProgramNotFound,
                     TooManyArguments)
from .service import program_command

REFUSAL_STATUS = 126
REFUSALS = {
    b"ROOTED_PROGRAM_UNAVAILABLE: program could not be found on this machine\n": "ROOTED_PROGRAM_UNAVAILABLE",
    b"ROOTED_CWD_REFUSED: could not start in the approved directory\n": "ROOTED_CWD_REFUSED",
}
OUTPUTS = ("collect", "inherit")


@dataclasses.dataclass(frozen=True)
class Launched:
    returncode: int  # the program's exit status (126 with refusal set when nothing was started)
    stdout: bytes  # None when the output was passed through
    stderr: bytes
    refusal: object  # None, "ROOTED_PROGRAM_UNAVAILABLE" or "ROOTED_CWD_REFUSED"


def request_document(root, path, program, args, project_identity):
    path = _core.request_path("launch", path)
    if len(args) > _core.ARGUMENT_LIMIT:
        raise TooManyArguments("launch", len(args), _core.ARGUMENT_LIMIT)
    document = {"roots": [root.wire()], "path": path, "program": program, "args": list(args)}
    if project_identity:
        document["projectIdentity"] = project_identity
    data = json.dumps(document, ensure_ascii=False, separators=(",", ":")).encode("utf-8") + b"\n"
    if len(data) > _core.LINE_LIMIT:
        raise LineTooLong("launch", len(data), _core.LINE_LIMIT)
    return data


def _prepare(program, args, root, path, project_identity, rooted, output):
    if output not in OUTPUTS:
        raise InvalidArgument(f"launch: output is one of {OUTPUTS}, not {output!r}")
    root = _core.as_root(root)
    data = request_document(root, path, os.fspath(program), [os.fspath(a) for a in args],
                            project_identity)
    return data, program_command(rooted) + ["--exec"], None if output == "inherit" else subprocess.PIPE


def _launched(returncode, stdout, stderr):
    refusal = REFUSALS.get(stderr) if returncode == REFUSAL_STATUS and stderr is not None else None
    return Launched(returncode, stdout, stderr, refusal)


def launch(program, args=(), *, root, path=".", project_identity=None, timeout=None, grace=2.0,
           rooted="rooted", env=None, output="collect"):
    """Starts program with args in the directory path beneath root and waits for it.

    root: the approved root, as a path (its identity is read now) or a Root. With timeout
    (seconds), a program still running then is ended: rooted is asked to end it (SIGTERM,
    which it passes on), then after grace seconds it and everything left in its process group
    are killed, and LaunchTimeout is raised with the output read so far. output "inherit"
    passes the program's output through to this process's own instead of collecting it (a
    refusal then shows only as status 126 and its line on standard error).
    """
    data, command, pipe = _prepare(program, args, root, path, project_identity, rooted, output)
    posix = os.name != "nt"
    try:
        # Its own session and process group on POSIX, so that what the program leaves behind can
        # be ended too.
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=pipe, stderr=pipe, env=env,
                                   start_new_session=posix)
    except OSError as e:
        raise ProgramNotFound(f"the rooted program could not be started: {e}") from e
    try:
        stdout, stderr = process.communicate(data, timeout=timeout)
    except subprocess.TimeoutExpired:
        stdout, stderr = _end(process, grace, posix)
        raise LaunchTimeout(timeout, stdout, stderr, process.returncode) from None
    except BaseException:
        _end(process, grace, posix)
        raise
    return _launched(process.returncode, stdout, stderr)


async def launch_async(program, args=(), *, root, path=".", project_identity=None, timeout=None,
                       grace=2.0, rooted="rooted", env=None, output="collect"):
    """launch as a coroutine, with the same arguments and results."""
    data, command, pipe = _prepare(program, args, root, path, project_identity, rooted, output)
    posix = os.name != "nt"
    try:
        process = await asyncio.create_subprocess_exec(*command, stdin=subprocess.PIPE, stdout=pipe,
                                                       stderr=pipe, env=env, start_new_session=posix)
    except OSError as e:
        raise ProgramNotFound(f"the rooted program could not be started: {e}") from e
    communicating = asyncio.ensure_future(process.communicate(data))
    try:
        stdout, stderr = await asyncio.wait_for(asyncio.shield(communicating), timeout)
    except asyncio.TimeoutError:
        _signal(process, posix)
        try:
            stdout, stderr = await asyncio.wait_for(asyncio.shield(communicating), grace)
        except asyncio.TimeoutError:
            _kill_group(process, posix)
            stdout, stderr = await communicating
        _kill_group(process, posix)
        raise LaunchTimeout(timeout, stdout, stderr, process.returncode) from None
    except BaseException:
        _kill_group(process, posix)
        await process.wait()
        raise
    return _launched(process.returncode, stdout, stderr)


def _signal(process, posix):
    if process.returncode is None:
        try:
            if posix:
                process.send_signal(signal.SIGTERM)
            else:
                process.terminate()
        except ProcessLookupError:
            pass


def _kill_group(process, posix):
    try:
        if posix:
            os.killpg(process.pid, signal.SIGKILL)
        elif process.returncode is None:
            process.kill()
    except (ProcessLookupError, PermissionError):
        pass


def _end(process, grace, posix):
    """Ends rooted and its program: rooted first, so it ends the program itself (on Windows its
    job object does), then by force whatever is left in the group."""
    if process.poll() is None:
        _signal(process, posix)
    try:
        return process.communicate(timeout=grace)
    except subprocess.TimeoutExpired:
        pass
    finally:
        if posix:
            _kill_group(process, posix)
    process.kill()
    return process.communicate()
