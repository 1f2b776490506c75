#!/usr/bin/env bash
# One long connection statement against the same names in statements of 500:
# -n of every name in one run at 5,000, 10,000 and 20,000 names; the rebuild's
# time and peak memory for a 20 MB statement of 2M names; and -n of its last
# name against a plain lookup.
#
# usage: bench/long_statement.sh [SITECARD [BEFORE]]
# SITECARD is the program measured (default: build/sitecard). BEFORE, when
# given, is another build of it measured in the same run on the same files.
# RUNS is how many runs give each median (default 3). Everything goes into
# build-bench/long/.
#
# The rebuild's peak memory is its own VmHWM, read from /proc every 10 ms
# until it exits (Linux): getrusage would count the sort children, whose
# buffers are far larger. The lookups' is peak_rss.c's, as in run.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build-bench/long
runs=${RUNS:-3}
programs=("$(realpath "${1:-$root/build/sitecard}")")
[ $# -ge 2 ] && programs+=("$(realpath "$2")")
for p in "${programs[@]}"; do
    [ -x "$p" ] || { echo "no program at $p" >&2; exit 1; }
done
mkdir -p "$work"
cc -O2 -o "$work/peak_rss" "$root/bench/peak_rss.c"

# map N PER: a site, hub, and statements of PER names each naming n0 to
# n(N-1), 700 names a line.
map() {
    awk -v n="$1" -v per="$2" 'BEGIN {
        print "#N\thub"
        for (i = 0; i < n; i++) {
            if (i % per == 0) { if (i) printf "\n"; printf "hub\tn%d", i; col = 0 }
            else if (col >= 700) { printf ",\n\tn%d", i; col = 0 }
            else printf ", n%d", i
            col++
        }
        printf "\n"
    }'
}

# median COMMAND...: the median wall time in seconds of RUNS runs.
median() {
    local i start end
    for ((i = 0; i < runs; i++)); do
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s%N)
        echo $(((end - start) / 1000000))
    done | sort -n | sed -n "$(((runs + 1) / 2))p" | awk '{ printf "%.2f", $1 / 1000 }'
}

# rebuild PROGRAM INDEX MAP: "TIME s, PEAK KiB" of one rebuild; its status
# must be 0.
rebuild() {
    local pid peak=0 hwm start end status=0
    start=$(date +%s%N)
    "$1" -d "$2" -i "$3" &
    pid=$!
    while hwm=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status" 2>/dev/null) && [ -n "$hwm" ]; do
        peak=$hwm
        sleep 0.01
    done
    wait "$pid" || status=$?
    end=$(date +%s%N)
    [ "$status" -eq 0 ] || { echo "rebuild of $3 by $1: status $status" >&2; exit 1; }
    awk -v t=$(((end - start) / 1000000)) -v p="$peak" 'BEGIN { printf "%.2f s, %d KiB", t / 1000, p }'
}

# peak PROGRAM ARGS...: the least peak RSS in KiB of five runs.
peak() {
    local i
    for i in 1 2 3 4 5; do
        "$work/peak_rss" "$@" 2>&1 >/dev/null | tail -1
    done | sort -n | head -1
}

echo "== -n of every name in one run (seconds, median of $runs)"
for n in 5000 10000 20000; do
    map "$n" "$n" >"$work/one.$n"
    map "$n" 500 >"$work/split.$n"
    seq -f 'n%.0f' 0 $((n - 1)) >"$work/names.$n"
    for p in "${programs[@]}"; do
        for shape in one split; do
            "$p" -d "$work/$shape.$n.idx" -i "$work/$shape.$n"
            # One process for every name: 20,000 short names fit one argument list.
            t=$(median xargs -a "$work/names.$n" -x -s 2000000 "$p" -d "$work/$shape.$n.idx" -n)
            lines=$(xargs -a "$work/names.$n" -x -s 2000000 "$p" -d "$work/$shape.$n.idx" -n | wc -l)
            echo "$p: $n names, $shape: $t s ($lines lines)"
        done
    done
done

echo "== the rebuild of 2M names: one statement of 20 MB, statements of 500 (median of $runs)"
map 2000000 2000000 >"$work/one.2m"
map 2000000 500 >"$work/split.2m"
stat -c '%s bytes: %n' "$work/one.2m" "$work/split.2m"
for p in "${programs[@]}"; do
    for shape in one split; do
        for ((i = 0; i < runs; i++)); do
            rebuild "$p" "$work/$shape.2m.idx" "$work/$shape.2m"
            echo
        done | sort -n | sed -n "$(((runs + 1) / 2))p" | sed "s|^|$p: $shape: |"
    done
    echo "$p: under ulimit -v 100000:" \
        "$( (ulimit -v 100000; "$p" -d "$work/limited.idx" -i "$work/one.2m" 2>&1 && echo ok) | tail -1)"
done

echo "== -n of the last name of the 2M statement, and a plain lookup (median of $runs; least peak RSS of 5)"
for p in "${programs[@]}"; do
    for args in "-n n1999999" "hub"; do
        # shellcheck disable=SC2086
        echo "$p $args: $(median "$p" -d "$work/one.2m.idx" $args) s, $(peak "$p" -d "$work/one.2m.idx" $args) KiB"
    done
done
