#!/usr/bin/env bash
# The rebuild against its peers: the scan on one core against grep -c on one
# core; then the rebuild of three collections (and the archive scan's
# instructions, with valgrind), each against its two sort
# commands (the index's and the links index's) alone, side by side as the
# rebuild runs them, on the same lines read from files, on every core and on
# two cores. The collections: the comp.mail.maps archive stream (one operand),
# the 344 maps of 1992, and the synthetic 1M sites.
#
# usage: bench/build_scan.sh [CORE CORE]   (default: cores 2 and 3)
# Builds the program with the bench preset and generates what is missing in
# build-bench/. SITECARD_CORPUS_DIR names the directory holding the archive stream and
# uucp-maps-1992 (default: ../shared/corpus); a collection missing there is
# left out. OTHERS, "NAME=PROGRAM ...", adds other builds of sitecard to each
# comparison, measured in the same run (for a tuning tried against this one);
# one that hands its sorts other lines is measured against its own sorts too
# (a build of another preset records the 1M maps by other paths). COLLECTIONS,
# some of "archive 1992 1M" (the default, all three), leaves the others out;
# the scan against grep goes with 1M. INSTRUCTIONS=0 leaves out the archive
# scan's instruction counts, which take minutes under valgrind.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build-bench
one=${1:-2}
two=${2:-3}
corpus=${SITECARD_CORPUS_DIR:-$root/../shared/corpus}
collections=" ${COLLECTIONS:-archive 1992 1M} "
tab=$(printf '\t')
sitecard=$work/build/sitecard
cmake --preset bench >/dev/null
cmake --build --preset bench --target sitecard >/dev/null
mkdir -p "$work/bin"

d=$work/1000000
. "$root/bench/collections.sh"
stream=
[[ $collections != *" archive "* ]] || stream=$(archive_stream)

run() { hyperfine -N --style basic "$@" 2>&1 | grep -E '^Benchmark|Time \(|± .* times'; }

# catch DIR OPERANDS...: DIR/index.lines and DIR/links.lines, the lines a
# rebuild of OPERANDS (by $program, sitecard unless set) hands its two sorts,
# caught by a sort of our own first on the PATH, which keeps its input before
# sorting it. DIR/new.index and DIR/new.index.links are that rebuild's.
catch() {
    local dir=$1 fake real_sort f program=${program:-$sitecard}
    shift
    mkdir -p "$dir"
    fake=$(mktemp -d)
    real_sort=$(command -v sort)
    printf '#!/bin/sh\ntee "%s/in.$$" | "%s" "$@"\n' "$fake" "$real_sort" >"$fake/sort"
    chmod +x "$fake/sort"
    PATH=$fake:$PATH "$program" -d "$dir/new.index" -i "$@"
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

# sorts DIR: the two sorts of DIR's lines, side by side.
sorts() {
    echo "sort -s -k1,1 $1/index.lines >$1/sorted & sort -s -k1,1 $1/links.lines >$1/sorted.links; wait"
}

# compare NAME DIR RUNS OPERANDS...: the rebuild of OPERANDS (and the OTHERS)
# against DIR's two sorts side by side, on every core, then on two.
compare() {
    local name=$1 dir=$2 runs=$3 pin cores other own i
    shift 3
    local own_names=() own_dirs=()
    for other in ${OTHERS:-}; do
        own=$dir/others/${other%%=*}
        program=${other#*=} catch "$own" $* | sed "s|^|${other%%=*}: |"
        if ! cmp -s "$own/links.lines" "$dir/links.lines" || ! cmp -s "$own/index.lines" "$dir/index.lines"; then
            own_names+=("${other%%=*}")
            own_dirs+=("$own")
        fi
    done
    for cores in all "$one,$two"; do
        pin=
        [ "$cores" = all ] || pin="taskset -c $cores "
        echo "== $name, cores: $cores"
        local commands=(-n "sitecard -i" "$pin$sitecard -d $dir/new.index -i $*")
        for other in ${OTHERS:-}; do
            commands+=(-n "${other%%=*}" "$pin${other#*=} -d $dir/other.index -i $*")
        done
        commands+=(-n "the two sorts alone, side by side" "env LC_ALL=C ${pin}sh -c '$(sorts "$dir")'")
        for i in "${!own_dirs[@]}"; do
            commands+=(-n "${own_names[$i]}'s two sorts" "env LC_ALL=C ${pin}sh -c '$(sorts "${own_dirs[$i]}")'")
        done
        run --warmup 2 --runs "$runs" "${commands[@]}"
        cmp "$dir/new.index" "$dir/sorted"
        cmp "$dir/new.index.links" "$dir/sorted.links"
    done
}

if [[ $collections == *" 1M "* ]]; then
    stripped 1000000
    echo "== scan, one core each: the 1M collection without its name lines"
    # With no name to index, -i stops after the scan with status 1.
    run --warmup 2 --runs 15 -i -n "sitecard -i, core $one" -n "grep -c, core $two" \
        "taskset -c $one $sitecard -d $d/stripped.index -i $(echo "$d"/stripped/u.gen.*)" \
        "taskset -c $two grep -c '^#N[ $tab]' $(echo "$d"/stripped/u.gen.*)"
fi

# scan_instructions PROGRAM OPERANDS...: callgrind's count for the rebuild with
# sort replaced by cat >/dev/null, which is the scan alone (the run then fails
# at the size check, after the scan).
scan_instructions() {
    local program=$1 fake
    shift
    fake=$(mktemp -d)
    printf '#!/bin/sh\ncat >/dev/null\n' >"$fake/sort"
    chmod +x "$fake/sort"
    # The run's failure is expected, and must not end the script.
    { PATH=$fake:$PATH valgrind --tool=callgrind --callgrind-out-file=/dev/null \
        "$program" -d "$fake/index" -i "$@" 2>&1 || true; } | sed -n 's/.*Collected : /instructions: /p'
    rm -rf "$fake"
}

if [ -n "$stream" ]; then
    catch "$work/archive" "$stream"
    compare "the archive stream, one operand" "$work/archive" 15 "$stream"
    if [ "${INSTRUCTIONS:-1}" != 0 ] && command -v valgrind >/dev/null; then
        echo "== the scan of the archive stream, sorts as cat >/dev/null"
        for other in "sitecard=$sitecard" ${OTHERS:-}; do
            printf '%s: ' "${other%%=*}"
            scan_instructions "${other#*=}" "$stream"
        done
    fi
fi
if [[ $collections == *" 1992 "* ]] && [ -d "$corpus/uucp-maps-1992" ]; then
    catch "$work/m92" "$corpus/uucp-maps-1992"/*
    compare "the 344 maps of 1992" "$work/m92" 40 "$(echo "$corpus/uucp-maps-1992"/*)"
fi
if [[ $collections == *" 1M "* ]]; then
    catch "$d" "$work/maps/1000000"/u.gen.*
    compare "1M sites" "$d" 10 "$(echo "$work/maps/1000000"/u.gen.*)"
fi
