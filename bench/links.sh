#!/usr/bin/env bash
# The links index and -n against their peers, pinned to cores: -n of a name
# against a plain lookup of the same name, the peak memory of each, and the
# rebuild, which now feeds two sort commands, against the two sorts alone on
# the same lines from files, run side by side as the rebuild runs them, on
# two cores and on every core.
#
# usage: bench/links.sh [CORE CORE]   (default: cores 2 and 3)
# Run bench/run.sh first: it builds the program and generates the collection.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build-bench
one=${1:-2}
two=${2:-3}
sitecard=$work/build/sitecard
d=$work/1000000
maps=("$work/maps/1000000"/u.gen.*)
[ -x "$sitecard" ] && [ -d "$work/maps/1000000" ] || { echo "run bench/run.sh first" >&2; exit 1; }
run() { hyperfine --style basic "$@" 2>&1 | grep -E '^Benchmark|Time \(|± .* times'; }

# The lines as the rebuild hands them to sort, caught by a sort of our own
# first on the PATH that keeps its input before sorting it.
if [ ! -f "$d/links.lines" ] || [ "$sitecard" -nt "$d/links.lines" ]; then
    fake=$(mktemp -d)
    real_sort=$(command -v sort)
    cat >"$fake/sort" <<SCRIPT
#!/bin/sh
tee "$fake/in.\$\$" | "$real_sort" "\$@"
SCRIPT
    chmod +x "$fake/sort"
    PATH=$fake:$PATH "$sitecard" -d "$d/links.idx" -i "${maps[@]}"
    for f in "$fake"/in.*; do
        if cmp -s <(LC_ALL=C sort -s -k1,1 "$f") "$d/links.idx.links"; then
            mv "$f" "$d/links.lines"
        elif cmp -s <(LC_ALL=C sort -s -k1,1 "$f") "$d/links.idx"; then
            mv "$f" "$d/index.lines"
        fi
    done
    rm -rf "$fake"
fi
[ -f "$d/links.lines" ] && [ -f "$d/index.lines" ] || { echo "sort input not caught" >&2; exit 1; }
echo "$(wc -l <"$d/index.lines") index lines, $(wc -l <"$d/links.lines") link lines"

# A name with an entry of its own that three statements name: the middle one
# of such names, so that both lookups find what they look for.
name=$(cut -f1 "$d/links.idx.links" | uniq -c | awk '$1 == 3 { print $2 }' |
    LC_ALL=C join - <(cut -f1 "$d/links.idx" | uniq) | sed -n '1000p')
echo "name: $name, on $(grep -c "^$name	" "$d/links.idx.links") link lines"

echo "== -n NAME against a plain lookup of NAME, one core"
run -N --warmup 20 --runs 300 -n "sitecard -n $name" -n "sitecard $name" \
    "taskset -c $one $sitecard -d $d/links.idx -n $name" \
    "taskset -c $one $sitecard -d $d/links.idx $name"

echo "== peak RSS (KiB), five runs each: -n, plain lookup"
for args in "-n $name" "$name"; do
    for _ in 1 2 3 4 5; do
        /usr/bin/time -f %M "$sitecard" -d "$d/links.idx" $args 2>&1 >/dev/null | tail -1
    done | sort -n | sed -n 3p | sed "s/^/$args: /"
done

both_sorts="sort -s -k1,1 $d/index.lines >$d/sorted.index & sort -s -k1,1 $d/links.lines >$d/sorted.links; wait"
echo "== rebuild of 1M sites, two cores each"
run --warmup 1 --runs 10 -n "sitecard -i" -n "the two sorts alone, side by side" \
    -n "the two sorts alone, one after the other" \
    "taskset -c $one,$two $sitecard -d $d/links.idx -i ${maps[*]}" \
    "LC_ALL=C taskset -c $one,$two sh -c '$both_sorts'" \
    "LC_ALL=C taskset -c $one,$two sh -c 'sort -s -k1,1 $d/index.lines >$d/sorted.index; sort -s -k1,1 $d/links.lines >$d/sorted.links'"
cmp "$d/links.idx" "$d/sorted.index"
cmp "$d/links.idx.links" "$d/sorted.links"

echo "== rebuild of 1M sites, every core"
run --warmup 1 --runs 10 -n "sitecard -i" -n "the two sorts alone, side by side" \
    -n "the two sorts alone, one after the other" \
    "$sitecard -d $d/links.idx -i ${maps[*]}" \
    "LC_ALL=C sh -c '$both_sorts'" \
    "LC_ALL=C sh -c 'sort -s -k1,1 $d/index.lines >$d/sorted.index; sort -s -k1,1 $d/links.lines >$d/sorted.links'"
