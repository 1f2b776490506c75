#!/usr/bin/env bash
# A miss with its hints, standard error a pseudo-terminal, against the same
# miss with standard error a file, both through the same wrapper (on_tty.c),
# which opens and drains the terminal either way; on the 1992 maps and on the
# 1M-site index. BEFORE, a build without the hints, is measured on the
# terminal in the same run: what the terminal itself costs a miss.
# usage: bench/hints.sh [BEFORE]          (after bench/run.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build-bench
d=$work/1000000
sitecard=$work/build/sitecard
corpus=${SITECARD_CORPUS_DIR:-$root/../shared/corpus}/uucp-maps-1992
results=$work/results/hints
mkdir -p "$results" "$work/bin"
[ -f "$d/index" ] || { echo "run bench/run.sh first" >&2; exit 1; }
cmake --build --preset bench --target sitecard >/dev/null
cc -O2 -o "$work/bin/on_tty" "$root/bench/on_tty.c"
on_tty=$work/bin/on_tty
before=${1:-}

median() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print(" ".join("%.2f" % (x["median"] * 1000) for x in r))' "$results/$1.json"; }
# pair NAME RUNS INDEX MISS: the miss on the terminal and in a file, and
# BEFORE's on the terminal, in one run.
pair() {
    local others=()
    [ -z "$before" ] || others=("$on_tty tty $before -d $3 $4")
    hyperfine --style none -N --warmup 20 --runs "$2" --export-json "$results/$1.json" \
        "$on_tty tty $sitecard -d $3 $4" "$on_tty file $sitecard -d $3 $4" "${others[@]}" \
        >/dev/null 2>&1 || { echo "failed: $1" >&2; exit 1; }
    python3 -c 'import sys
t, f, *b = map(float, sys.argv[2:])
line = "  %-16s on a terminal %6.2f ms, in a file %5.2f ms: %+6.2f ms" % (sys.argv[1], t, f, t - f)
if b:
    line += "; BEFORE on the terminal %5.2f ms: %+6.2f ms" % (b[0], t - b[0])
print(line)' "$4" $(median "$1")
}

if [ -d "$corpus" ]; then
    [ -f "$d/i92.links" ] || "$sitecard" -d "$d/i92" -i "$corpus"/u.* "$corpus"/d.*
    echo "1992 maps (target: at most 2 ms more):"
    for miss in UUNET ihnp4 mcvax.nl; do
        pair "92-$miss" 500 "$d/i92" "$miss"
    done
fi

# The middle name with its last letter changed, and a name of the most usual
# length (twelve letters), which the quick tests rule out least often.
name=$(sed -n "$(($(wc -l <"$d/index") / 2))p" "$d/index" | cut -f1)
short=$(awk -F'\t' 'length($1) == 12 { print $1; exit }' "$d/index")
echo "1M sites (target: at most 50 ms more):"
for miss in "${name%?}q" "${short%?}q"; do
    pair "1m-$miss" 30 "$d/index" "$miss"
done
