#!/usr/bin/env bash
# The lookup options against their peers, on the 1M-site collection that
# bench/run.sh generates, and the real 1992 maps when they are beside the
# checkout. Prints medians and ratios.
# usage: bench/options.sh          (after bench/run.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build-bench
d=$work/1000000
sitecard=$work/build/sitecard
corpus=${SITECARD_CORPUS_DIR:-$root/../shared/corpus}/uucp-maps-1992
results=$work/results/options
mkdir -p "$results"
[ -f "$d/index" ] || { echo "run bench/run.sh first" >&2; exit 1; }
cmake --build --preset bench --target sitecard >/dev/null

name=$(sed -n "$(($(wc -l <"$d/index") / 2))p" "$d/index" | cut -f1)
upper=$(tr '[:lower:]' '[:upper:]' <<<"$name")
prefix=${name:0:3}
measure() { # name runs command...
    local out=$1 runs=$2
    shift 2
    hyperfine --style none -N --warmup 20 --runs "$runs" --export-json "$results/$out.json" "$@" \
        >/dev/null 2>&1 || { echo "failed: $out" >&2; exit 1; }
}
median() { python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$results/$1.json"; }
ratio() { python3 -c 'import sys; print("%.2fx" % (float(sys.argv[1]) / float(sys.argv[2])))' "$(median "$1")" "$(median "$2")"; }
ms() { python3 -c 'import sys; print("%.2f ms" % (float(sys.argv[1]) * 1000))' "$(median "$1")"; }

measure list-sitecard 500 "$sitecard -d $d/index -l $prefix"
measure list-look 500 "look $prefix $d/index"
measure fold-1m 500 "$sitecard -d $d/index -f $upper"
measure plain-1m 500 "$sitecard -d $d/index $name"
measure where-1m 500 "$sitecard -d $d/index -w $name"
measure all-sitecard 10 "$sitecard -d $d/index -l"
hyperfine --style none --warmup 2 --runs 10 --export-json "$results/all-cut.json" \
    "cut -f1 $d/index | uniq" >/dev/null 2>&1

echo "1M sites, $name:"
echo "  -l $prefix          $(ms list-sitecard)   look: $(ms list-look)   $(ratio list-sitecard list-look)  (target <= 1.1x)"
echo "  -f $upper  $(ms fold-1m)   (target <= 30 ms); without -f: $(ms plain-1m)"
echo "  -w                 $(ms where-1m)   $(ratio where-1m plain-1m) of the lookup without it (target <= 1.2x)"
echo "  -l every name      $(ms all-sitecard)   cut -f1 | uniq: $(ms all-cut)   $(ratio all-sitecard all-cut)  (target <= 1.2x)"

if [ -d "$corpus" ]; then
    "$sitecard" -d "$d/i92" -i "$corpus"/u.* "$corpus"/d.*
    measure fold-92 1000 "$sitecard -d $d/i92 -f UUNET"
    measure plain-92 1000 "$sitecard -d $d/i92 uunet"
    echo "1992 maps: -f UUNET $(ms fold-92), uunet $(ms plain-92): $(ratio fold-92 plain-92)  (target <= 1.1x)"
fi
