#!/usr/bin/env bash
# -C against a rebuild of the same index, on the 1987-1992 archive stream
# indexed as it stands (-p), in one hyperfine run; then the peak resident set
# of each. -C reads every entry the index records and each posting's head
# for its date; the rebuild reads the stream and sorts two indexes. Then the
# same on a stream of FILES one-entry files, each after its directive, where
# what -C does per file outweighs what it does per byte.
#
# usage: bench/census.sh [SITECARD [OLD]]
# Without SITECARD, builds the program with the release preset and measures
# build-release/sitecard. With OLD, another build's -C runs in the same
# hyperfine runs, on the indexes SITECARD made. SITECARD_CORPUS_DIR names the
# directory holding the archive stream (default: ../shared/corpus); it is
# unpacked once into build-bench/. FILES defaults to 500000.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build-bench
corpus=${SITECARD_CORPUS_DIR:-$root/../shared/corpus}
. "$root/bench/collections.sh"
sitecard=$(given_or_release "$@")
old=${2:-}
files=${FILES:-500000}
mkdir -p "$work/bin"
cc -O2 -o "$work/bin/peak_rss" "$root/bench/peak_rss.c"

# census NAME INDEX STREAM: the runs and the peak resident sets.
census() {
    local name=$1 index=$2 stream=$3
    local runs=(-n "$name: sitecard -p -i (rebuild)" "$sitecard -d $index.rebuilt -p -i $stream"
        -n "$name: sitecard -C" "$sitecard -d $index -C")
    [ -z "$old" ] || runs+=(-n "$name: old -C" "$old -d $index -C")
    hyperfine -N -w 2 -r 10 --style basic "${runs[@]}"
    printf '%s: peak RSS of the rebuild (KiB): ' "$name"
    "$work/bin/peak_rss" "$sitecard" -d "$index.rebuilt" -p -i "$stream" 2>&1 >/dev/null |
        tail -1
    printf '%s: peak RSS of -C (KiB): ' "$name"
    "$work/bin/peak_rss" "$sitecard" -d "$index" -C 2>&1 >/dev/null | tail -1
    if [ -n "$old" ]; then
        printf '%s: peak RSS of old -C (KiB): ' "$name"
        "$work/bin/peak_rss" "$old" -d "$index" -C 2>&1 >/dev/null | tail -1
    fi
}

indexed_archive census
census archive "$index" "$stream"

small=$dir/files.stream
awk -v n="$files" 'BEGIN { for (i = 0; i < n; i++) printf "file {u.f.%d}\n#N\ts%d\n", i, i }' \
    >"$small"
"$sitecard" -d "$dir/files.index" -p -i "$small"
census "$files files" "$dir/files.index" "$small"
