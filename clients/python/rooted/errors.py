"""The errors a client raises: one class per result code, and the client's own failures."""


class RootedError(Exception):
    """Base of every error this package raises."""


class ResultError(RootedError):
    """The service answered a request with a result code."""

    code = ""

    def __init__(self, request_id, operation, path):
        self.request_id = request_id
        self.operation = operation
        self.path = path
        super().__init__(f"{self.code}: {operation} {path!r} (request id {request_id})")


class RootChanged(ResultError):
    """init could not open an approved root, or its identity no longer matches."""

    code = "ROOTED_FILESYSTEM_ROOT_CHANGED"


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


class LineTooLong(RootedError, ValueError):
    """A request would not fit in one request line; it was not sent and the service goes on."""

    def __init__(self, operation, size, limit):
        self.operation = operation
        self.size = size
        self.limit = limit
        super().__init__(f"{operation} request would take {size} bytes with its line feed; "
                         f"a request line holds at most {limit}; nothing was sent")


class ServiceEnded(RootedError):
    """The service can answer no more requests.

    by_client is true when close() ended it. Otherwise the process ended on its own:
    last_request_id is the id of the first request it left unanswered (None when there was
    none), returncode its exit status when known.
    """

    def __init__(self, message, *, by_client=False, last_request_id=None, returncode=None):
        self.by_client = by_client
        self.last_request_id = last_request_id
        self.returncode = returncode
        super().__init__(message)


class ProtocolError(ServiceEnded):
    """The program wrote something that is not a response to the request it was due to answer.
    The client ends the service, since no later answer could be trusted."""


class ProgramNotFound(RootedError, FileNotFoundError):
    """The rooted program could not be started."""


class ServiceTimeout(ServiceEnded):
    """No answer came within the service's timeout; the client ended the service."""


class LaunchTimeout(RootedError, TimeoutError):
    """A launched program did not end in time; it was ended. Output read until then is kept."""

    def __init__(self, timeout, stdout, stderr, returncode):
        self.timeout = timeout
        self.stdout = stdout
        self.stderr = stderr
        self.returncode = returncode
        super().__init__(f"the launched program did not end within {timeout} seconds and was ended")
