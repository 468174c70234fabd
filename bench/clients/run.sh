#!/usr/bin/env bash
# Each client's pipelined rate of small reads (1 KiB, maxCharacters 1024) beside the program's own
# rate for the same request from the throughput driver, in one run: "bench/clients/run.sh BUILD"
# with BUILD holding rooted and rooted_throughput (the release preset's, for figures). Figures
# and the goal only: nothing here fails because a machine is slow.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/release}
program=$(realpath "$build/rooted")
dir=/dev/shm
[ -d "$dir" ] || dir=${TMPDIR:-/tmp}
work=$(mktemp -d "$dir/rooted-client-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c 1024 /dev/zero | tr '\0' 'a' > "$work/small.txt"
count=20000
repeats=5

own=$("$build/rooted_throughput" --program "$program" --dir "$dir" --mix "read 1 KiB" |
      awk '$1 == "read" && $2 == "1" && $3 == "KiB" { print $5 }')
node_rate=$(node bench/clients/pipelined.mjs "$program" "$work" "$count" "$repeats" | awk '{ print $2 }')
python_rate=$(python3 bench/clients/pipelined.py "$program" "$work" "$count" "$repeats" | awk '{ print $2 }')
python3 - "$own" "$node_rate" "$python_rate" <<'PY'
import sys
own, node, python = (float(v) for v in sys.argv[1:])
print(f"{'read 1 KiB, pipelined':<28} {'reads/s':>9} {'of the program':>15}")
print(f"{'program (rooted_throughput)':<28} {own:9.0f} {1:15.2f}")
for name, rate in (("Node client", node), ("Python client", python)):
    print(f"{name:<28} {rate:9.0f} {rate / own:15.2f}")
for name, rate in (("Node", node), ("Python", python)):
    ok = rate >= own / 2
    print(f"goal {name + ' client at least half the program rate':<52} {'met' if ok else 'MISSED':<6} ({rate / own:.2f})")
PY
