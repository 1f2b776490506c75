#!/usr/bin/env bash
# -C against a rebuild of the same index, on the 1987-1992 archive stream
# indexed as it stands (-p), in one hyperfine run; then the peak resident set
# of each. -C reads every entry the index records and each posting's head
# for its date; the rebuild reads the stream and sorts two indexes.
#
# usage: bench/census.sh [SITECARD]
# Without SITECARD, builds the program with the release preset and measures
# build-release/sitecard. SITECARD_CORPUS_DIR names the directory holding the
# archive stream (default: ../shared/corpus); it is unpacked once into
# build-bench/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build-bench
corpus=${SITECARD_CORPUS_DIR:-$root/../shared/corpus}
. "$root/bench/collections.sh"
sitecard=$(given_or_release "$@")
mkdir -p "$work/bin"
cc -O2 -o "$work/bin/peak_rss" "$root/bench/peak_rss.c"
indexed_archive census

hyperfine -N -w 2 -r 10 --style basic \
    -n "sitecard -p -i (rebuild)" "$sitecard -d $dir/rebuilt.index -p -i $stream" \
    -n "sitecard -C" "$sitecard -d $index -C"
printf 'peak RSS of the rebuild (KiB): '
"$work/bin/peak_rss" "$sitecard" -d "$dir/rebuilt.index" -p -i "$stream" 2>&1 >/dev/null | tail -1
printf 'peak RSS of -C (KiB): '
"$work/bin/peak_rss" "$sitecard" -d "$index" -C 2>&1 >/dev/null | tail -1
