"""Client for rooted: filesystem requests strictly inside approved directories, and programs
started in a verified directory. See docs/clients.md in the rooted repository."""

from ._core import (ARGUMENT_LIMIT, LINE_LIMIT, LIST_LIMIT, PATH_LIMIT, READ_LIMIT, ROOT_LIMIT,
                    WRITE_LIMIT, AsyncWalkIterator, Data, Entry, Listing, Root, Text, Walk,
                    WalkEntry, WalkError, WalkIterator, WalkProgress, digest,
                    directory_digest)
from ._version import __version__
from .aio import AsyncProject, AsyncService
from .errors import (Exists, InvalidArgument, InvalidPath, LaunchTimeout, LimitExceeded, LineTooLong,
                     NotFound, NotText, PathTooLong, ProgramNotFound, ProjectChanged, ProtocolError,
                     ReadTooLarge, Refused, ResultError, RootChanged, RootedError, ServiceEnded,
                     ServiceTimeout, TooManyArguments, TooManyRoots, WriteTooLarge)
from .launch import Launched, launch, launch_async
from .service import Pipeline, Project, Service

__all__ = [
    "ARGUMENT_LIMIT", "AsyncProject", "AsyncService", "AsyncWalkIterator", "Data", "Entry", "Exists",
    "InvalidArgument", "InvalidPath", "LINE_LIMIT", "LIST_LIMIT", "LaunchTimeout", "Launched",
    "LimitExceeded", "LineTooLong", "Listing", "NotFound", "NotText", "PATH_LIMIT", "PathTooLong",
    "Pipeline", "ProgramNotFound", "Project", "ProjectChanged", "ProtocolError", "READ_LIMIT",
    "ROOT_LIMIT", "ReadTooLarge", "Refused", "ResultError", "Root", "RootChanged", "RootedError",
    "Service", "ServiceEnded", "ServiceTimeout", "Text", "TooManyArguments", "TooManyRoots",
    "WRITE_LIMIT", "Walk", "WalkEntry", "WalkError", "WalkIterator", "WalkProgress",
    "WriteTooLarge", "__version__", "digest", "directory_digest", "launch", "launch_async",
]
