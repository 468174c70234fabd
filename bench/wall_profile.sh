#!/usr/bin/env bash
# Where the second wall's cost goes, from a CPU profile: each small mix is run from a file through
# the program and through the program built without the wall, pinned to one CPU, under
# `perf record -e cpu-clock`, and the samples are summed by where they fall. Figures only.
#   bench/wall_profile.sh BUILD_DIR [RUNS]
# Per request, in microseconds of CPU (medians over RUNS alternating runs of each program):
#   seccomp entry    the kernel's work on every call made under a filter (syscall_trace_enter,
#                    __seccomp_filter, populate_seccomp_data)
#   least filter     the same for the unwalled program behind the least filter there is (one that
#                    refuses only Landlock's calls): what any filter at all costs, whatever its rules
#   filter programs  samples inside a filter program itself (JIT-compiled filters have no symbol,
#                    so any kernel code without one): calls whose rules had to be run because the
#                    kernel's per-call cache could not answer them
#   Landlock         the Landlock domain's checks (is_access_to_paths_allowed, hook_file_open,
#                    find_rule, ...), less what the same hooks cost the unwalled program
#   other kernel     the rest of the kernel, walled less unwalled: noise, or an indirect cost
#   user             the program's own code, walled less unwalled: noise
set -euo pipefail
build=${1:?usage: bench/wall_profile.sh BUILD_DIR [RUNS]}
runs=${2:-3}
build=$(cd "$build" && pwd)
if ! perf record -q -e cpu-clock -o /dev/null true >/dev/null 2>&1; then
    echo "perf cannot record here; no wall profile"
    exit 0
fi
if [ "$(cat /proc/sys/net/core/bpf_jit_kallsyms 2>/dev/null || echo 0)" != 1 ]; then
    echo "note: net.core.bpf_jit_kallsyms is not 1, so samples inside filter programs show as unknown"
fi
# On tmpfs where there is one, as scripts/bench runs the mixes.
base=/dev/shm
[ -d "$base" ] || base=${TMPDIR:-/tmp}
dir=$(mktemp -d "$base/rooted-wall.XXXXXX")
trap 'rm -rf "$dir"' EXIT
for program in rooted rooted_unwalled rooted_wall_helper rooted_throughput; do
    [ -x "$build/$program" ] || { echo "no $build/$program: build the benchmarks first"; exit 1; }
done
"$build/rooted_throughput" --dir "$dir" --scale 10 --no-large-lists --emit "$dir/input" >/dev/null
cpu=$(( $(nproc) - 1 ))
enosys=$(python3 -c 'import errno; print(errno.ENOSYS)')
frequency=20000

# One run of a command on an input: prints the samples of each class.
profile() {
    local input=$1
    shift
    (cd "$dir/rooted-throughput" &&
        taskset -c "$cpu" perf record -q -e cpu-clock -F "$frequency" -o "$dir/perf.data" \
            "$@" < "$input" > /dev/null 2>&1)
    perf report -i "$dir/perf.data" --no-children --sort sym -n -q -g none 2>/dev/null | awk '
        { samples = $2; name = $4 }
        $3 == "[.]" {
            # A sample just after a system call returns lands on the C library wrapper.
            if (name ~ /^(__libc_|__GI___|syscall$|statx$|__ioctl$|openat$|__open|__read|__write|__close|__pread)/) kernel += samples
            else user += samples
            next
        }
        # JIT-compiled filters have no symbol of their own; their samples fall on bare addresses.
        name ~ /^bpf_prog_|^0x/ { programs += samples; next }
        name ~ /seccomp|^syscall_trace_enter$/ { entry += samples; next }
        name ~ /landlock|^is_access_to_paths_allowed$|^hook_file|^find_rule$|^collect_domain_accesses$/ { landlock += samples; next }
        { kernel += samples }
        END { printf "%d %d %d %d %d\n", entry + 0, programs + 0, landlock + 0, kernel + 0, user + 0 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Microseconds per request of one class of a file of runs (all classes with no class given), the
# median over the runs; $requests is the current mix's.
us() {
    awk -v c="${2:-0}" -v f="$frequency" -v n="$requests" \
        '{ s = 0; for (i = 1; i <= NF; ++i) if (c == 0 || i == c) s += $i; print s * 1e6 / f / n }' "$1" | median
}

printf '%-12s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n' mix walled unwalled seccomp "least f." programs Landlock "other k" user "wall %"
for input in "$dir"/input/{read-1-KiB,list-100,write-1-KiB,inspect}.jsonl; do
    requests=$(( $(wc -l < "$input") - 1 ))
    : > "$dir/w"
    : > "$dir/u"
    : > "$dir/l"
    for _ in $(seq "$runs"); do
        profile "$input" "$build/rooted" >> "$dir/w"
        profile "$input" "$build/rooted_unwalled" >> "$dir/u"
        profile "$input" "$build/rooted_wall_helper" --refuse-landlock="$enosys" "$build/rooted_unwalled" >> "$dir/l"
    done
    w=$(us "$dir/w") u=$(us "$dir/u")
    awk -v mix="$(basename "$input" .jsonl)" -v w="$w" -v u="$u" \
        -v se="$(us "$dir/w" 1)" -v seu="$(us "$dir/u" 1)" -v sel="$(us "$dir/l" 1)" -v pr="$(us "$dir/w" 2)" \
        -v ll="$(us "$dir/w" 3)" -v llu="$(us "$dir/u" 3)" -v k="$(us "$dir/w" 4)" -v ku="$(us "$dir/u" 4)" \
        -v us_="$(us "$dir/w" 5)" -v usu="$(us "$dir/u" 5)" 'BEGIN {
        printf "%-12s %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f %8.1f%%\n", mix, w, u, se - seu, sel - seu, pr, ll - llu,
               k - ku, us_ - usu, 100 * (se - seu + pr + ll - llu) / w }'
done
echo "(microseconds of CPU per request; \"wall %\" is seccomp entry, filter programs and Landlock over the walled total)"
