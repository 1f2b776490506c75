#!/usr/bin/env bash
# The rebuild of the 1987-1992 archive stream, one operand, with -p (its file
# directives lines of it, every line recorded under the archive's path) against
# without (each directive followed to the file it names), in one hyperfine run,
# on every core. Both give the same number of index and link lines. With -p
# every line carries the archive's absolute path, so it is measured twice: from
# a path as short as a user's ~/postings, and from build-bench/, whose longer
# path makes the files sort writes 2.6 times as large.
#
# usage: bench/postings.sh [SITECARD]
# Without SITECARD, builds the program with the release preset and measures
# build-release/sitecard. SITECARD_CORPUS_DIR names the directory holding the archive
# stream (default: ../shared/corpus); it is unpacked once into build-bench/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build-bench
corpus=${SITECARD_CORPUS_DIR:-$root/../shared/corpus}
. "$root/bench/collections.sh"
sitecard=$(given_or_release "$@")
stream=$(archive_stream)
[ -n "$stream" ] || { echo "no archive stream in $corpus" >&2; exit 1; }
dir=$work/postings
mkdir -p "$dir"
short_dir=$(mktemp -d /tmp/p.XXXXXX)
trap 'rm -rf "$short_dir"' EXIT
short=$short_dir/a
ln "$stream" "$short" 2>/dev/null || cp "$stream" "$short"

hyperfine -N -w 2 -r 10 --style basic \
    -n "without -p: directives followed" "$sitecard -d $dir/followed.index -i $short" \
    -n "with -p, from $short" "$sitecard -d $dir/standing.index -p -i $short" \
    -n "with -p, from $stream" "$sitecard -d $dir/long.index -p -i $stream"
for index in followed standing long; do
    echo "$index: $(wc -l <"$dir/$index.index") index lines, $(wc -l <"$dir/$index.index.links") link lines," \
        "$(cat "$dir/$index.index" "$dir/$index.index.links" | wc -c) bytes"
done
