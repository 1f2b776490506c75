#!/usr/bin/env bash
# The rebuild against its peers, pinned to cores so that the figures do not
# depend on how many the machine has: the scan on one core against grep -c on
# one core; the build of 1M sites, which feeds two sort commands (the index and
# the links index), on two cores and on all of them against the same two sorts
# alone on the same lines from files, side by side as the build runs them and
# one after the other; and the 1992 maps of the corpus against their two sorts.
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

# catch DIR OPERANDS...: DIR/index.lines and DIR/links.lines, the lines a
# rebuild of OPERANDS hands its two sorts, caught by a sort of our own first
# on the PATH, which keeps its input before sorting it. DIR/new.index and
# DIR/new.index.links are that rebuild's.
catch() {
    local dir=$1 fake real_sort f
    shift
    fake=$(mktemp -d)
    real_sort=$(command -v sort)
    printf '#!/bin/sh\ntee "%s/in.$$" | "%s" "$@"\n' "$fake" "$real_sort" >"$fake/sort"
    chmod +x "$fake/sort"
    PATH=$fake:$PATH "$sitecard" -d "$dir/new.index" -i "$@"
    for f in "$fake"/in.*; do
        if cmp -s <(LC_ALL=C sort -s -k1,1 "$f") "$dir/new.index.links"; then
            mv "$f" "$dir/links.lines"
        elif cmp -s <(LC_ALL=C sort -s -k1,1 "$f") "$dir/new.index"; then
            mv "$f" "$dir/index.lines"
        fi
    done
    rm -rf "$fake"
    [ -f "$dir/links.lines" ] && [ -f "$dir/index.lines" ] || { echo "sort input not caught" >&2; exit 1; }
    echo "$(wc -l <"$dir/index.lines") index lines, $(wc -l <"$dir/links.lines") link lines"
}

# The two sorts of DIR's lines alone, side by side and one after the other.
side_by_side() {
    echo "sort -s -k1,1 $1/index.lines >$1/sorted & sort -s -k1,1 $1/links.lines >$1/sorted.links; wait"
}
one_after_other() {
    echo "sort -s -k1,1 $1/index.lines >$1/sorted; sort -s -k1,1 $1/links.lines >$1/sorted.links"
}

echo "== scan, one core each: the collection without its name lines"
# With no name to index, -i stops after the scan with status 1.
run --warmup 2 --runs 15 -i -n "sitecard -i, core $one" -n "grep -c, core $two" \
    "taskset -c $one $sitecard -d $d/stripped.index -i $d/stripped/u.gen.*" \
    "taskset -c $two grep -c '^#N[ $tab]' $d/stripped/u.gen.*"

catch "$d" "${maps[@]}"
echo "== build of 1M sites, two cores each"
run --warmup 1 --runs 10 -n "sitecard -i" -n "the two sorts alone, side by side" \
    -n "the two sorts alone, one after the other" \
    "taskset -c $one,$two $sitecard -d $d/new.index -i ${maps[*]}" \
    "LC_ALL=C taskset -c $one,$two sh -c '$(side_by_side "$d")'" \
    "LC_ALL=C taskset -c $one,$two sh -c '$(one_after_other "$d")'"
cmp "$d/new.index" "$d/sorted"
cmp "$d/new.index.links" "$d/sorted.links"

echo "== build of 1M sites, every core"
run --warmup 1 --runs 10 -n "sitecard -i" -n "the two sorts alone, side by side" \
    -n "the two sorts alone, one after the other" \
    "$sitecard -d $d/new.index -i ${maps[*]}" \
    "LC_ALL=C sh -c '$(side_by_side "$d")'" \
    "LC_ALL=C sh -c '$(one_after_other "$d")'"

if [ -d "$corpus" ]; then
    m92=$work/m92
    mkdir -p "$m92"
    catch "$m92" "$corpus"/*
    echo "== build of the 1992 maps, every core"
    run -N --warmup 3 --runs 40 -n "sitecard -i, 344 files" \
        -n "the two sorts alone, side by side" \
        "$sitecard -d $m92/new.index -i $(echo "$corpus"/*)" \
        "env LC_ALL=C sh -c '$(side_by_side "$m92")'"
fi
