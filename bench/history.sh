#!/usr/bin/env bash
# -H against -a of the same names on the 1987-1992 archive stream indexed as
# it stands (-p), in one hyperfine run: seismo (34 entries over 2.5M lines of
# the archive, 8 versions) and mcvax (38 entries, 20 versions). -H reads what
# -a reads, the lines back from each entry to its posting's file directive
# (each byte once a run), each posting's head for its date, and the line
# number of each version's first entry.
#
# usage: bench/history.sh [SITECARD [OTHER]]
# Without SITECARD, builds the program with the release preset and measures
# build-release/sitecard; OTHER, a second build, is measured on the same
# index in the same run. SITECARD_CORPUS_DIR names the directory holding the archive
# stream (default: ../shared/corpus); it is unpacked once into build-bench/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build-bench
corpus=${SITECARD_CORPUS_DIR:-$root/../shared/corpus}
. "$root/bench/collections.sh"
sitecard=$(given_or_release "$@")
other=${2:-}
indexed_archive history

commands=()
for name in seismo mcvax; do
    commands+=(-n "sitecard -a $name" "$sitecard -d $index -a $name")
    commands+=(-n "sitecard -H $name" "$sitecard -d $index -H $name")
    if [ -n "$other" ]; then
        commands+=(-n "$other -H $name" "$other -d $index -H $name")
    fi
done
hyperfine -N -w 5 -r 100 --style basic "${commands[@]}"
