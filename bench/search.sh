#!/usr/bin/env bash
# -s over the 1987-1992 archive stream indexed as it stands (-p) against
# grep -E -c of the same pattern over the stream itself, in one hyperfine run;
# then patterns that cost some matchers the square of a line's length, on map
# files of long lines in entries: the same bytes in lines 4 times as long
# should take about as long where the matching is linear.
#
# usage: bench/search.sh [SITECARD [OLD]]
# Without SITECARD, builds the program with the release preset and measures
# build-release/sitecard. With OLD, another build of the program, each -s is
# measured with OLD too, in the same run. SITECARD_CORPUS_DIR names the directory holding the archive
# stream (default: ../shared/corpus); it is unpacked once into build-bench/.
# Output goes to a pipe: GNU grep stops at the first match when it writes to
# /dev/null.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build-bench
corpus=${SITECARD_CORPUS_DIR:-$root/../shared/corpus}
. "$root/bench/collections.sh"
sitecard=$(given_or_release "$@")
old=${2:-}
indexed_archive search

commands=()
for pattern in '^#C.*Piet Beertema' '^#O.*Bell Lab' 'seismo' '^#U'; do
    commands+=(-n "sitecard -s '$pattern'" "$sitecard -d $index -s '$pattern'")
    if [ -n "$old" ]; then
        commands+=(-n "old -s '$pattern'" "$old -d $index -s '$pattern'")
    fi
    commands+=(-n "grep -E -c '$pattern'" "grep -E -c '$pattern' $stream")
done
commands+=(-n "sitecard -fs '^#p.*houston'" "$sitecard -d $index -fs '^#p.*houston'")
if [ -n "$old" ]; then
    commands+=(-n "old -fs '^#p.*houston'" "$old -d $index -fs '^#p.*houston'")
fi
commands+=(-n "grep -i -E -c '^#p.*houston'" "grep -i -E -c '^#p.*houston' $stream")
hyperfine -w 3 -r 20 --output=pipe --style basic "${commands[@]}"

# 8 MB of entries whose lines are 500 or 2,000 bytes of 'a' and a 'b', each
# line its own entry's remark: every line holds the literal of each pattern.
for length in 500 2000; do
    map=$dir/long.$length
    if [ ! -f "$map" ]; then
        awk -v n="$length" 'BEGIN {
            line = sprintf("%*s", n, ""); gsub(/ /, "a", line)
            for (i = 0; i < 8000000 / n; i++) printf "#N\ts%d\n#R\t%sb\n", i, line
        }' >"$map"
    fi
    "$sitecard" -d "$dir/long.$length.index" -i "$map"
done
commands=()
for pattern in '(a*)*b' 'a(a|aa)*c' '(a+)+$b' 'a(.*a){12}c'; do
    for length in 500 2000; do
        commands+=(-n "sitecard -s '$pattern', lines of $length" \
            "$sitecard -d $dir/long.$length.index -s '$pattern'")
        if [ -n "$old" ]; then
            commands+=(-n "old -s '$pattern', lines of $length" \
                "$old -d $dir/long.$length.index -s '$pattern'")
        fi
        commands+=(-n "grep -E -c '$pattern', lines of $length" \
            "grep -E -c '$pattern' $dir/long.$length")
    done
done
hyperfine -w 1 -r 3 -i --output=pipe --style basic "${commands[@]}"
