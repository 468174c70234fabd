#!/usr/bin/env python3
"""Exchanges two names atomically (renameat2 RENAME_EXCHANGE): swap.py A B once, or
swap.py --loop N A B for N exchanges as fast as they go, after a line "ready" on standard output;
an even N leaves both as they were."""
import ctypes
import os
import sys

libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD = -100
RENAME_EXCHANGE = 2


def exchange(a, b):
    if libc.renameat2(AT_FDCWD, a.encode(), AT_FDCWD, b.encode(), RENAME_EXCHANGE) != 0:
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err), a)


args = sys.argv[1:]
count = 1
if args[:1] == ["--loop"]:
    count, args = int(args[1]), args[2:]
a, b = args
if count > 1:
    print("ready", flush=True)
for _ in range(count):
    exchange(a, b)
