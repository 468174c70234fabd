#!/usr/bin/env bash
# Median time of starting /bin/true directly and through `rooted --exec`, and their ratio.
# Usage: bench/launch_bench.sh [path/to/rooted] [runs]   (default: the release build, 400 runs)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
binary="${1:-$here/build/release/rooted}"
runs="${2:-400}"
if [ ! -x "$binary" ]; then
    echo "build it first: cmake --preset release && cmake --build build/release --target rooted" >&2
    exit 1
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root"

python3 - "$binary" "$runs" "$work/root" <<'PY'
import json, os, statistics, subprocess, sys, time

binary, runs, root = sys.argv[1], int(sys.argv[2]), os.path.realpath(sys.argv[3])
st = os.stat(root)
request = json.dumps({"roots": [{"path": root, "dev": str(st.st_dev), "ino": str(st.st_ino)}],
                      "path": ".", "program": "/bin/true", "args": []}).encode()

def once(argv, data):
    start = time.perf_counter()
    done = subprocess.run(argv, input=data, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"{argv} failed with {done.returncode}: {done.stderr.decode(errors='replace')}")
    return elapsed

direct, launched = [], []
for _ in range(20):  # warm the caches
    once(["/bin/true"], b"")
    once([binary, "--exec"], request)
for _ in range(runs):  # interleaved, so drift affects both alike
    direct.append(once(["/bin/true"], b""))
    launched.append(once([binary, "--exec"], request))

d, l = statistics.median(direct), statistics.median(launched)
print(f"runs:                 {runs}")
print(f"/bin/true directly:   {d * 1e6:8.0f} us (median)")
print(f"through rooted --exec:{l * 1e6:8.0f} us (median)")
print(f"ratio:                {l / d:8.2f}  (goal: at most 3.00)")
PY
