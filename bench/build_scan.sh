#!/usr/bin/env bash
# The rebuild against its peers, pinned to cores so that the figures do not
# depend on how many the machine has: the scan on one core against grep -c on
# one core, the build of 1M sites on two cores and on all of them against the
# sort it runs, alone on the same lines, and the 1992 maps of the corpus.
#
# usage: bench/build_scan.sh [CORE CORE]   (default: cores 2 and 3)
# Run bench/run.sh first: it builds the program and generates the collection.
# CORPUS names the directory holding uucp-maps-1992 (default: ../shared/corpus).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build-bench
one=${1:-2}
two=${2:-3}
sitecard=$work/build/sitecard
d=$work/1000000
maps=("$work/maps/1000000"/u.gen.*)
[ -x "$sitecard" ] && [ -f "$d/lines" ] && [ -d "$d/stripped" ] ||
    { echo "run bench/run.sh first" >&2; exit 1; }
tab=$(printf '\t')
corpus=${CORPUS:-$root/../shared/corpus}/uucp-maps-1992
run() { hyperfine --style basic "$@" 2>&1 | grep -E '^Benchmark|Time \(|± .* times'; }

echo "== scan, one core each: the collection without its name lines"
# With no name to index, -i stops after the scan with status 1.
run --warmup 2 --runs 15 -i -n "sitecard -i, core $one" -n "grep -c, core $two" \
    "taskset -c $one $sitecard -d $d/stripped.index -i $d/stripped/u.gen.*" \
    "taskset -c $two grep -c '^#N[ $tab]' $d/stripped/u.gen.*"

echo "== build of 1M sites, two cores each"
run --warmup 1 --runs 10 -n "sitecard -i" -n "sort -s -k1,1 alone" \
    "taskset -c $one,$two $sitecard -d $d/new.index -i ${maps[*]}" \
    "LC_ALL=C taskset -c $one,$two sort -s -k1,1 $d/lines >$d/sorted"
cmp "$d/new.index" "$d/sorted"

echo "== build of 1M sites, every core"
run --warmup 1 --runs 10 -n "sitecard -i" -n "sort -s -k1,1 alone" \
    "$sitecard -d $d/new.index -i ${maps[*]}" \
    "LC_ALL=C sort -s -k1,1 $d/lines >$d/sorted"

if [ -d "$corpus" ]; then
    echo "== build of the 1992 maps"
    run -N --warmup 3 --runs 40 -n "sitecard -i, 344 files" "$sitecard -d $d/m92.index -i $(echo "$corpus"/*)"
fi
