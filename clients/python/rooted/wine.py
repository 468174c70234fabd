"""Roots and services for the Windows program run under Wine from a Linux client.

Under Wine the Windows build confines nothing against links: Wine follows a symbolic link made on
the host without ever showing it as a reparse point, so rooted.exe under Wine reads, lists,
writes and launches through such links as if they were the objects they point to, including
links that lead out of a root. On Linux, use the Linux build; this module is for testing the
Windows build.

The Windows program reads a directory's identity through Wine: `dev` is the volume serial number
Wine reports for the drive, `ino` the host file system's inode number. Wine's drive Z: maps the
host's "/", so a host path /a/b is Z:\\a\\b to the program. The serial Wine reports for a
directory on another host file system than "/" (a tmpfs, say) is not the drive's, and nothing on
the host tells it, so such roots are refused here rather than guessed.
"""

import functools
import os
import re
import subprocess

from ._core import Root

WINE = "/usr/lib/wine/wine64"


def environment(diagnostics=False, env=None):
    """The environment to run Wine in: env (default this process's), with Wine's own diagnostics
    (lines on standard error at every start) turned off unless diagnostics is true."""
    env = dict(os.environ if env is None else env)
    if not diagnostics:
        env["WINEDEBUG"] = "-all"
    return env


@functools.lru_cache(maxsize=None)
def volume_serial(wine=WINE, drive="Z:"):
    """The volume serial number Wine reports for drive, as the decimal the service writes."""
    shown = subprocess.run([wine, "cmd", "/c", "vol", drive], stdin=subprocess.DEVNULL,
                           capture_output=True, text=True, timeout=120, env=environment()).stdout
    match = re.search(r"([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})", shown)
    if match is None:
        raise OSError(f"wine did not report the volume serial number of {drive}: {shown!r}")
    return str(int(match.group(1) + match.group(2), 16))


def root(path, wine=WINE):
    """The approved root at the host path, as the Windows program under Wine names and sees it."""
    host = os.path.abspath(os.fspath(path))
    st = os.stat(host)
    if st.st_dev != os.stat("/").st_dev:
        raise OSError(f"{host} is on another file system than /, whose volume serial number under "
                      "Wine cannot be read from the host")
    # The Windows program adds nothing to dev and ino in its digest.
    return Root("Z:" + host.replace("/", "\\"), volume_serial(wine), str(st.st_ino), "")


def service(roots, program, *, wine=WINE, diagnostics=False, env=None, **options):
    """A rooted.Service running the Windows program under Wine. roots: host paths (made with
    root()) or Root objects as Wine shows them; the other options as Service takes them."""
    from .service import Service
    roots = [r if isinstance(r, Root) else root(r, wine) for r in roots]
    return Service(roots, [wine, os.fspath(program)], env=environment(diagnostics, env), **options)
