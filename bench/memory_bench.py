#!/usr/bin/env python3
# Peak resident memory of the program for one request line of each shape the limits allow, in
# service mode and in launch mode, above the program's idle peak. Figures only, no pass or fail.
# Usage: bench/memory_bench.py [path/to/rooted]   (default: the release build; needs /usr/bin/time)
import os
import subprocess
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
program = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "release", "rooted")
LINE = 4194304 - 1  # the longest line, its line feed aside
MIB = 1024 * 1024


def fill(prefix, unit, suffix, separator=""):
    """prefix + as many units as fit in one line + suffix."""
    room = LINE - len(prefix) - len(suffix)
    step = len(unit) + len(separator)
    count = max(0, (room + len(separator)) // step)
    return prefix + separator.join([unit] * count) + suffix


def shapes(root, dev, ino):
    spec = '{"path":"%s","dev":"%s","ino":"%s"}' % (root, dev, ino)
    ff = b"\xff".decode("latin-1")  # one undecodable byte; widens to U+FFFD's three when decoded
    return [
        ("roots: {} x 1.4 million", fill('{"id":1,"operation":"init","roots":[', "{}", "]}", ",")),
        ("args: \"\" x 1.4 million", fill('{"id":1,"operation":"list","args":[', '""', "]}", ",")),
        ("contents: 4 MiB, not a write", fill('{"id":1,"operation":"list","contents":"', "a", '"}')),
        ("contents: 4 MiB of 0xFF, a write", fill('{"id":1,"operation":"write","contents":"', ff, '"}')),
        ("path: 4 MiB", fill('{"id":1,"operation":"list","path":"', "a", '"}')),
        ("path: 4 MiB of 0xFF", fill('{"id":1,"operation":"list","path":"', ff, '"}')),
        ("operation: 4 MiB of 0xFF", fill('{"id":1,"operation":"', ff, '"}')),
        ("key: 4 MiB", fill('{"', "k", '":1}')),
        ("keys: \"k\":0 x 700000", fill("{", '"k":0', "}", ",")),
        ("nesting: 10000 levels around text", fill('{"x":' + "[" * 9998 + '"', "a", '"' + "]" * 9998 + "}")),
        ("escapes: \\u0041 in program", fill('{"id":1,"program":"', "\\u0041", '"}')),
        ("program: 4 MiB", fill('{"id":1,"program":"', "a", '"}')),
        ("program: 4 MiB of 0xFF", fill('{"id":1,"program":"', ff, '"}')),
        ("args: 100 of 0xFF", '{"id":1,"args":[' + ",".join(['"' + ff * (LINE // 100 - 4) + '"'] * 100) + "]}"),
        ("roots: 1 path of 4 MiB of 0xFF", fill('{"id":1,"operation":"init","roots":[{"path":"', ff, '"}]}')),
        ("roots: 128 paths of 0xFF",
         '{"id":1,"operation":"init","roots":[' +
         ",".join(['{"path":"' + ff * (LINE // 128 - 14) + '"}'] * 128) + "]}"),
        ("write: 2,000,000 bytes (the largest)", '{"id":2,"operation":"write","root":0,"path":"out.txt",'
         '"overwrite":true,"contents":"' + "a" * 2000000 + '"}'),
    ], spec


def peak(arguments, data):
    """Peak resident bytes of one run of the program with `data` on standard input. GNU time
    starts it, so the peak is the program's own, not that of a copy of this script."""
    with tempfile.TemporaryFile() as stdin, tempfile.NamedTemporaryFile("r") as report:
        stdin.write(data)
        stdin.seek(0)
        done = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", report.name, program] + arguments,
                              stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return int(report.read().split()[-1]) * 1024, done.returncode


def main():
    if not os.access(program, os.X_OK):
        sys.exit(f"build it first: cmake --preset release && cmake --build build/release --target rooted")
    work = tempfile.mkdtemp()
    st = os.stat(work)
    rows, spec = shapes(work, st.st_dev, st.st_ino)
    init = ('{"id":1,"operation":"init","roots":[%s]}\n' % spec).encode()
    service_idle, _ = min(peak([], init) for _ in range(3))
    launch_idle, _ = min(peak(["--exec"], b"{}") for _ in range(3))
    print(f"program {os.path.realpath(program)}")
    print(f"idle peak: service {service_idle / MIB:.1f} MiB, launch mode {launch_idle / MIB:.1f} MiB")
    print(f"{'line of 4,194,303 bytes':<40} {'service':>10} {'launch':>10}   (MiB above idle)")
    worst = (0, "")
    for name, line in rows:
        data = line.encode("latin-1")
        first = b"" if name.startswith("roots") else init
        service, status = peak([], first + data + b"\n")
        launch, launch_status = peak(["--exec"], data)
        s, l = (service - service_idle) / MIB, (launch - launch_idle) / MIB
        worst = max(worst, (max(s, l), name))
        died = "" if status == 0 and launch_status == 126 else f"  (exit {status} / {launch_status})"
        print(f"{name:<40} {s:>10.1f} {l:>10.1f}{died}")
    print(f"worst: {worst[1]}, {worst[0]:.1f} MiB above idle (goal: under 16)")
    subprocess.run(["rm", "-rf", work])


main()
