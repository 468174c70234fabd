"""Client for rooted: filesystem requests strictly inside approved directories, and programs
started in a verified directory. See docs/clients.md in the rooted repository."""

from ._core import (LINE_LIMIT, LIST_LIMIT, PATH_LIMIT, READ_LIMIT, WRITE_LIMIT, Data, Entry,
                    Listing, Root, Text, Walk, WalkEntry, digest, directory_digest)
from ._version import __version__
from .aio import AsyncProject, AsyncService
from .errors import (Exists, LaunchTimeout, LineTooLong, NotFound, ProgramNotFound, ProjectChanged,
                     ProtocolError, Refused, ResultError, RootChanged, RootedError, ServiceEnded,
                     ServiceTimeout)
from .launch import Launched, launch
from .service import Pipeline, Project, Service

__all__ = [
    "AsyncProject", "AsyncService", "Data", "Entry", "Exists", "LINE_LIMIT", "LIST_LIMIT",
    "LaunchTimeout", "Launched", "LineTooLong", "Listing", "NotFound", "PATH_LIMIT", "Pipeline",
    "ProgramNotFound", "Project", "ProjectChanged", "ProtocolError", "READ_LIMIT", "Refused",
    "ResultError", "Root", "RootChanged", "RootedError", "Service", "ServiceEnded",
    "ServiceTimeout", "Text", "WRITE_LIMIT", "Walk", "WalkEntry", "__version__", "digest",
    "directory_digest", "launch",
]
