"""The errors a client raises: one class per result code, and the client's own failures. Every
error carries a code: the result code the service answered with, or the client's own kind."""

import signal as _signal


class RootedError(Exception):
    """Base of every error this package raises."""

    code = "ROOTED_CLIENT_ERROR"


class ResultError(RootedError):
    """The service answered a request with a result code."""

    code = ""

    def __init__(self, request_id, operation, path, detail=""):
        self.request_id = request_id
        self.operation = operation
        self.path = path
        super().__init__(f"{self.code}: {operation} {path!r} (request id {request_id})"
                         + (f": {detail}" if detail else ""))


class RootChanged(ResultError):
    """init could not open an approved root, or its identity no longer matches. After a failed
    init, root is the index of the first root the client found changed (None when it could not
    tell)."""

    code = "ROOTED_FILESYSTEM_ROOT_CHANGED"
    root = None


class ProjectChanged(ResultError):
    """The project directory could not be opened or has another identity, or for inspect and
    mkdir the root's path no longer leads to the approved directory."""

    code = "PROJECT_CHANGED"


class NotFound(ResultError):
    """The object, or a directory on the way to it, does not exist."""

    code = "ROOTED_FILESYSTEM_NOT_FOUND"


class Exists(ResultError):
    """Something already exists where a new object was to be created."""

    code = "ROOTED_FILESYSTEM_EXISTS"


class Refused(ResultError):
    """Anything else: a refused path, an escape through a link, a wrong object type, a limit."""

    code = "ROOTED_FILESYSTEM_REFUSED"


RESULT_ERRORS = {cls.code: cls for cls in (RootChanged, ProjectChanged, NotFound, Exists, Refused)}


class InvalidArgument(RootedError, ValueError):
    """A call's argument the client cannot send as it is; nothing was sent."""

    code = "INVALID_ARGUMENT"


class InvalidPath(InvalidArgument):
    """A path the service would refuse on sight: not relative, or holding a NUL; nothing was sent."""

    code = "INVALID_PATH"

    def __init__(self, operation, path, reason):
        self.operation = operation
        self.path = path
        self.reason = reason
        super().__init__(f"{operation} {path!r}: {reason}; nothing was sent")


class NotText(InvalidArgument):
    """A string with a lone surrogate, or bytes that are not UTF-8: the service would store
    U+FFFD in their place; nothing was sent."""

    code = "NOT_TEXT"


class LimitExceeded(RootedError, ValueError):
    """A request over one of the service's limits, found before sending; nothing was sent and the
    service goes on. what names the limit, size is the request's measure, limit the most allowed
    and over the difference."""

    code = "LIMIT_EXCEEDED"
    what = ""
    unit = ""

    def __init__(self, operation, size, limit, detail=""):
        self.operation = operation
        self.size = size
        self.limit = limit
        self.over = size - limit
        super().__init__(f"{operation}: {detail or self.what} of {size} {self.unit} is {self.over} over "
                         f"the limit of {limit}; nothing was sent")


class LineTooLong(LimitExceeded):
    """A request would not fit in one request line; it was not sent and the service goes on."""

    code = "LINE_TOO_LONG"
    what = "request line"
    unit = "bytes with its line feed"


class PathTooLong(LimitExceeded):
    """A path longer than 4096 bytes in UTF-8."""

    code = "PATH_TOO_LONG"
    what = "path"
    unit = "bytes"


class ReadTooLarge(LimitExceeded):
    """A read budget above 200,000 characters."""

    code = "READ_TOO_LARGE"
    what = "read budget"
    unit = "characters"


class WriteTooLarge(LimitExceeded):
    """Contents above 2,000,000 bytes in UTF-8."""

    code = "WRITE_TOO_LARGE"
    what = "contents"
    unit = "bytes"


class TooManyRoots(LimitExceeded):
    """More than 128 roots for one service."""

    code = "TOO_MANY_ROOTS"
    what = "roots"
    unit = "roots"


class TooManyArguments(LimitExceeded):
    """More than 100 arguments for a launched program."""

    code = "TOO_MANY_ARGUMENTS"
    what = "arguments"
    unit = "arguments"


def signal_name(number):
    try:
        return _signal.Signals(number).name
    except ValueError:
        return f"signal {number}"


class ServiceEnded(RootedError):
    """The service can answer no more requests.

    by_client is true when close() ended it. Otherwise the process ended on its own:
    first_unanswered_id is the id of the first request it left unanswered (None when there was
    none), returncode its exit status when known (negative: the signal that ended it) and signal
    that signal's name.
    """

    code = "SERVICE_ENDED"

    def __init__(self, message, *, by_client=False, first_unanswered_id=None, returncode=None,
                 last_request_id=None):
        self.by_client = by_client
        self.first_unanswered_id = first_unanswered_id if first_unanswered_id is not None else last_request_id
        self.returncode = returncode
        self.signal = signal_name(-returncode) if returncode is not None and returncode < 0 else None
        super().__init__(message)

    @property
    def last_request_id(self):
        """The former name of first_unanswered_id."""
        return self.first_unanswered_id


class ProtocolError(ServiceEnded):
    """The program wrote something that is not a response to the request it was due to answer.
    The client ends the service, since no later answer could be trusted."""

    code = "PROTOCOL_ERROR"


class ProgramNotFound(RootedError, FileNotFoundError):
    """The rooted program could not be started."""

    code = "PROGRAM_NOT_FOUND"


class ServiceTimeout(ServiceEnded):
    """No answer came within the service's timeout; the client ended the service."""

    code = "SERVICE_TIMEOUT"


class LaunchTimeout(RootedError, TimeoutError):
    """A launched program did not end in time; it was ended. Output read until then is kept."""

    code = "LAUNCH_TIMEOUT"

    def __init__(self, timeout, stdout, stderr, returncode):
        self.timeout = timeout
        self.stdout = stdout
        self.stderr = stderr
        self.returncode = returncode
        super().__init__(f"the launched program did not end within {timeout} seconds and was ended")
