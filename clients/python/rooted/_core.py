"""What the synchronous and the asyncio clients share: identities, request encoding, the matching
of responses to requests, and every operation written once as a plan of request batches."""

import base64
import codecs
import collections
import dataclasses
import hashlib
import json
import os
import sys

from .errors import (RESULT_ERRORS, LineTooLong, ProtocolError, ResultError, ServiceEnded)

LINE_LIMIT = 4_194_304  # bytes per request line, its line feed included
PATH_LIMIT = 4096  # bytes per path
LIST_LIMIT = 1000  # entries per listing
READ_LIMIT = 200_000  # characters per read
WRITE_LIMIT = 2_000_000  # bytes per write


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


@dataclasses.dataclass(frozen=True)
class Listing:
    entries: list
    truncated: bool  # the directory holds more than the 1000 entries returned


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


@dataclasses.dataclass
class Walk:
    """Everything a walk found, and every place where it could not see everything."""

    entries: list = dataclasses.field(default_factory=list)
    truncated: list = dataclasses.field(default_factory=list)  # directories with more than 1000 entries
    unvisited: list = dataclasses.field(default_factory=list)  # directories not entered (depth, path length, unspellable name)
    errors: list = dataclasses.field(default_factory=list)  # (directory, ResultError) for listings that failed

    @property
    def complete(self):
        return not (self.truncated or self.unvisited or self.errors)


# Requests and responses ------------------------------------------------------------------------

@dataclasses.dataclass
class Request:
    operation: str
    fields: dict
    convert: object  # response dict -> result
    path: str = ""


def encode(request_id, operation, fields):
    """The request line: compact JSON that writes every character beyond ASCII as itself, the
    smallest form a JSON string allows, and so the form that fits most into one line."""
    document = {"id": request_id, "operation": operation, **fields}
    try:
        line = json.dumps(document, ensure_ascii=False, separators=(",", ":"), allow_nan=False)
        data = line.encode("utf-8") + b"\n"
    except UnicodeEncodeError as e:
        raise ValueError(f"{operation}: a string holds a lone surrogate, which is not text "
                         "(the service would store U+FFFD in its place)") from e
    if len(data) > LINE_LIMIT:
        raise LineTooLong(operation, len(data), LINE_LIMIT)
    return data


class Core:
    """Request ids, the requests in flight in the order they were written, and what each
    response means. The service answers strictly in order, so a response belongs to the oldest
    request not yet answered; its id must agree."""

    def __init__(self, on_response=None):
        self.next_id = 1
        self.pending = collections.deque()  # (id, Request, waiter)
        self.ended = None  # the ServiceEnded every later call raises
        self.on_response = on_response

    def prepare(self, request):
        line = encode(self.next_id, request.operation, request.fields)
        request_id = self.next_id
        self.next_id += 1
        return request_id, line

    def receive(self, raw):
        """The waiter of the oldest pending request, and its result or ResultError.
        Raises ProtocolError when raw is not the response it must be."""
        if self.on_response is not None:
            self.on_response(raw)
        if not self.pending:
            raise ProtocolError(f"the program wrote a line when no request was waiting: {raw[:200]!r}")
        request_id, request, waiter = self.pending[0]
        try:
            response = json.loads(raw)
            answered = response["id"]
        except (ValueError, TypeError, KeyError):
            raise ProtocolError(f"the answer to request id {request_id} is not a response: {raw[:200]!r}",
                                last_request_id=request_id) from None
        if type(answered) is not int or answered != request_id:
            raise ProtocolError(f"the answer to request id {request_id} carries id {answered!r}",
                                last_request_id=request_id)
        if not _has_shape(response):
            raise ProtocolError(f"the answer to request id {request_id} is not a response: {raw[:200]!r}",
                                last_request_id=request_id)
        code = response.get("error")
        if code is not None:
            error = RESULT_ERRORS.get(code)
            if error is None:
                raise ProtocolError(f"request id {request_id} was answered with the unknown code {code!r}",
                                    last_request_id=request_id)
            failure = error(request_id, request.operation, request.path)
            failure.response = response
            self.pending.popleft()
            return waiter, None, failure
        try:
            value = request.convert(response)
        except (KeyError, TypeError, ValueError) as e:
            raise ProtocolError(f"the answer to request id {request_id} does not hold what "
                                f"{request.operation} returns: {raw[:200]!r}", last_request_id=request_id) from e
        self.pending.popleft()
        return waiter, value, None

    def end(self, error):
        """Ends the session with error; returns the waiters still pending with it."""
        if self.ended is None:
            self.ended = error
        waiters = [waiter for _, _, waiter in self.pending]
        self.pending.clear()
        return waiters

    def ended_unexpectedly(self, returncode):
        """The error for a service whose output ended without the client asking it to."""
        status = "" if returncode is None else f" (exit status {returncode})"
        if self.pending:
            first = self.pending[0][0]
            return ServiceEnded(f"the service ended after request id {first} without answering it "
                                f"(a line it could not decode, or an init that failed){status}",
                                last_request_id=first, returncode=returncode)
        return ServiceEnded(f"the service ended{status}", returncode=returncode)


def _has_shape(response):
    """The four fields every response carries, with their types."""
    return (type(response.get("hasUnread")) is bool and type(response.get("truncated")) is bool
            and type(response.get("bytesWritten")) is int)


def closed_error(returncode=None):
    return ServiceEnded("the service was closed", by_client=True, returncode=returncode)


# Plans: each operation as a generator that yields batches of requests and receives, for each
# request, its result or its ResultError. The transports run them, sending a batch at once.

def single(request):
    (outcome,) = yield [request]
    if isinstance(outcome, ResultError):
        raise outcome
    return outcome


def _listing(response):
    return Listing([Entry(e["name"], e["type"]) for e in response.get("entries", ())],
                   bool(response["truncated"]))


def _data(response):
    return Data(base64.b64decode(response.get("bytes", ""), validate=True), bool(response["hasUnread"]))


def list_request(scope, path):
    return Request("list", {**scope, "path": path}, _listing, path)


def read_request(scope, path, max_characters):
    return Request("read", {**scope, "path": path, "maxCharacters": max_characters}, _data, path)


def text_plan(scope, path, max_characters, encoding, errors):
    data = yield from single(read_request(scope, path, max_characters))
    decoder = codecs.getincrementaldecoder(encoding)(errors)
    # When the file goes on, its last character may have been cut; that part counts as unread.
    text = decoder.decode(data.data, final=not data.has_unread)
    return Text(text[:max_characters], data.has_unread or len(text) > max_characters)


def write_request(scope, path, contents, overwrite):
    if isinstance(contents, (bytes, bytearray, memoryview)):
        try:
            contents = bytes(contents).decode("utf-8")
        except UnicodeDecodeError as e:
            raise ValueError("write stores text: bytes that are not UTF-8 would reach the file "
                             "as U+FFFD") from e
    fields = {**scope, "path": path, "contents": contents}
    if overwrite:
        fields["overwrite"] = True
    return Request("write", fields, lambda r: r["bytesWritten"], path)


def inspect_request(scope, path):
    return Request("inspect", {**scope, "path": path}, lambda r: r["identity"], path)


def join(base, name):
    return name if base in ("", ".") else f"{base}/{name}"


def walk_plan(scope, path, max_depth):
    """Lists path and every directory beneath it, one level at a time, each level's listings
    pipelined. Links are listed as "other" and not followed. With max_depth, entries are
    reported that many levels deep (1: those of path itself) and deeper directories are kept
    in unvisited."""
    if max_depth is not None and max_depth < 1:
        raise ValueError("max_depth counts the levels of entries reported, from 1")
    found = Walk()
    level = [(path, "", 0)]  # (request path, path relative to the walk, depth)
    while level:
        outcomes = yield [list_request(scope, request_path) for request_path, _, _ in level]
        deeper = []
        for (request_path, shown, depth), outcome in zip(level, outcomes):
            if isinstance(outcome, ResultError):
                found.errors.append((shown or ".", outcome))
                continue
            if outcome.truncated:
                found.truncated.append(shown or ".")
            for entry in outcome.entries:
                child = join(shown, entry.name)
                found.entries.append(WalkEntry(child, entry.type))
                if entry.type != "directory":
                    continue
                child_request = join(request_path, entry.name)
                if ((max_depth is not None and depth + 1 >= max_depth)
                        or len(child_request.encode("utf-8")) > PATH_LIMIT
                        or "\ufffd" in entry.name):  # a name the listing could not spell names another object
                    found.unvisited.append(child)
                else:
                    deeper.append((child_request, child, depth + 1))
        level = deeper
    return found


def _elements(path):
    parts = [p for p in path.replace("\\", "/").split("/") if p not in ("", ".")]
    if not parts or ".." in parts:
        raise ValueError(f"mkdir needs a path of new directory names, without '..': {path!r}")
    return parts


def mkdir_plan(scope, path, parents, exist_ok, base_identity):
    """Creates path one element at a time, each as the child of a directory whose identity
    digest the service has just reported. Returns the new directory's digest."""
    parts = _elements(path)
    if len(parts) > 1 and not parents:
        outcome = yield [inspect_request(scope, "/".join(parts[:-1]))]
        if isinstance(outcome[0], ResultError):
            raise outcome[0]
        base_identity = outcome[0]
        done, parts = parts[:-1], parts[-1:]
    else:
        done = []
    if base_identity is None:
        # A root whose digest its client could not compute: the service reports it.
        outcome = yield [inspect_request(scope, ".")]
        if isinstance(outcome[0], ResultError):
            raise outcome[0]
        base_identity = outcome[0]
    base = scope.get("projectPath", ".")
    fixed = {"root": scope["root"]}
    identity = base_identity
    for index, name in enumerate(parts):
        last = index == len(parts) - 1
        parent = "/".join(done)
        make = Request("mkdir", {**fixed, "projectPath": join(base, parent) or ".",
                                 "projectIdentity": identity, "path": name},
                       lambda r: None, join(parent, name))
        made, inspected = yield [make, inspect_request(scope, join(parent, name))]
        if isinstance(made, ResultError) and not (made.code == "ROOTED_FILESYSTEM_EXISTS"
                                                  and (exist_ok if last else parents)):
            raise made
        if isinstance(inspected, ResultError):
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
