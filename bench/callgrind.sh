#!/usr/bin/env bash
# Instruction counts, which unlike timings repeat exactly for the same binary and
# inputs: one lookup in the 1M-site index of bench/run.sh, and indexing the real
# map collection (the sort command, a child process, is not counted).
#
# usage: bench/callgrind.sh        (after bench/run.sh has made the 1M index)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build-bench
sitecard=$work/build/sitecard
corpus=${SITECARD_CORPUS_DIR:-$root/../shared/corpus}/uucp-maps-1992
index=$work/1000000/index
cmake --build --preset bench --target sitecard >/dev/null

count() { # label command...
    local label=$1
    shift
    local total
    total=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : //p')
    printf '%-52s %14s instructions\n' "$label" "$total"
}

name=$(sed -n "$(($(wc -l <"$index") / 2 + 1))p" "$index" | cut -f1)
count "one lookup, 1M-site index ($name)" "$sitecard" -d "$index" "$name"
count "indexing uucp-maps-1992 (344 files, 7.2 MB)" \
    "$sitecard" -d "$work/corpus.index" -i "$corpus"/*
