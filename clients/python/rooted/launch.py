"""Launch mode: one program started by `rooted --exec` in a verified directory."""

import dataclasses
import json
import os
import signal
import subprocess

from . import _core
from .errors import LaunchTimeout, LineTooLong, ProgramNotFound
from .service import program_command

REFUSAL_STATUS = 126
REFUSALS = {
    b"ROOTED_PROGRAM_UNAVAILABLE: program could not be found on this machine\n": "ROOTED_PROGRAM_UNAVAILABLE",
    b"ROOTED_CWD_REFUSED: could not start in the approved directory\n": "ROOTED_CWD_REFUSED",
}


@dataclasses.dataclass(frozen=True)
class Launched:
    returncode: int  # the program's exit status (126 with refusal set when nothing was started)
    stdout: bytes
    stderr: bytes
    refusal: object  # None, "ROOTED_PROGRAM_UNAVAILABLE" or "ROOTED_CWD_REFUSED"


def request_document(root, path, program, args, project_identity):
    document = {"roots": [root.wire()], "path": path, "program": program, "args": list(args)}
    if project_identity:
        document["projectIdentity"] = project_identity
    data = json.dumps(document, ensure_ascii=False, separators=(",", ":")).encode("utf-8") + b"\n"
    if len(data) > _core.LINE_LIMIT:
        raise LineTooLong("launch", len(data), _core.LINE_LIMIT)
    return data


def launch(program, args=(), *, root, path=".", project_identity=None, timeout=None, grace=2.0,
           rooted="rooted", env=None):
    """Starts program with args in the directory path beneath root and waits for it.

    root: the approved root, as a path (its identity is read now) or a Root. With timeout
    (seconds), a program still running then is ended: rooted is asked to end it (SIGTERM,
    which it passes on), then after grace seconds it and everything left in its process group
    are killed, and LaunchTimeout is raised with the output read so far.
    """
    root = _core.as_root(root)
    data = request_document(root, path, os.fspath(program), [os.fspath(a) for a in args],
                            project_identity)
    command = program_command(rooted) + ["--exec"]
    posix = os.name != "nt"
    try:
        # Its own session and process group on POSIX, so that what the program leaves behind can
        # be ended too.
        process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=env,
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
    refusal = REFUSALS.get(stderr) if process.returncode == REFUSAL_STATUS else None
    return Launched(process.returncode, stdout, stderr, refusal)


def _end(process, grace, posix):
    """Ends rooted and its program: rooted first, so it ends the program itself (on Windows its
    job object does), then by force whatever is left in the group."""
    if process.poll() is None:
        if posix:
            process.send_signal(signal.SIGTERM)
        else:
            process.terminate()
    try:
        return process.communicate(timeout=grace)
    except subprocess.TimeoutExpired:
        pass
    finally:
        if posix:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except (ProcessLookupError, PermissionError):
                pass
    process.kill()
    return process.communicate()
