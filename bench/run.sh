#!/usr/bin/env bash
# Generates synthetic map collections, indexes them, and measures sitecard
# against the tools a user would otherwise reach for. Prints a table of medians
# and ratios and redraws lookup.png.
#
# usage: bench/run.sh [SITES ...]        (default: 1000 100000 1000000)
#        bench/run.sh 1000 100000 1000000 10000000   (adds 10M: about 4 GB of disk)
# Everything goes to build-bench/ in the checkout. The program is built with its
# maps directory there, as an installation has its maps in /var/spool/uumaps, so
# that the index records short map names.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build-bench
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 100000 1000000)
largest=${sizes[${#sizes[@]}-1]}
# Many names, -a and scanning are measured on the 1M collection when it is run.
main=$largest
for n in "${sizes[@]}"; do [ "$n" != 1000000 ] || main=$n; done
results=$work/results
mkdir -p "$work/bin" "$results"
rm -f "$results"/*.json

cmake --preset bench >/dev/null
cmake --build --preset bench --target sitecard >/dev/null
sitecard=$work/build/sitecard
cc -O2 -o "$work/bin/one_line" "$root/bench/one_line.c"
cc -O2 -o "$work/bin/peak_rss" "$root/bench/peak_rss.c"
c++ -O2 -std=c++20 -o "$work/bin/gen_maps" "$root/bench/gen_maps.cpp"
. "$root/bench/collections.sh"
tab=$(printf '\t')

# The index lines of sitecard -i, written by awk: the peer for building.
awk_lines='FNR == 1 { off = 0; f = FILENAME
             if (index(f, maps "/") == 1) f = substr(f, length(maps) + 2) }
/^#N[ \t]/ { n = split(substr($0, 3), names, /[ \t,]+/)
             for (i = 1; i <= n; i++) if (names[i] != "") print names[i] "\t" off " " f }
{ off += length($0) + 1 }'

measure() { # name runs [hyperfine options] command
    local name=$1 runs=$2
    shift 2
    hyperfine --style none --warmup 1 --runs "$runs" --export-json "$results/$name.json" "$@" \
        >/dev/null 2>&1 || { echo "failed: $name" >&2; exit 1; }
}

for n in "${sizes[@]}"; do
    d=$work/$n
    collection "$n"
    maps=("$work/maps/$n"/u.gen.*)
    "$sitecard" -d "$d/index" -i "${maps[@]}"
    LC_ALL=C awk -v maps="$work/maps" "$awk_lines" "${maps[@]}" >"$d/lines"
    cmp -s <(LC_ALL=C sort -s -k1,1 "$d/lines") "$d/index" || { echo "awk lines differ" >&2; exit 1; }
    lines=$(wc -l <"$d/index")
    name=$(sed -n "$((lines / 2 + 1))p" "$d/index" | cut -f1)
    echo "$n sites: $(du -sh "$work/maps/$n" | cut -f1) of maps, $lines index lines," \
        "$(du -sh "$d/index" | cut -f1) of index; looking up $name" >&2

    runs=200
    [ "$n" -lt 1000000 ] || runs=500
    measure "lookup-sitecard-$n" $runs -N "$sitecard -d $d/index $name"
    # -N runs commands without a shell, which splits them at blanks and tabs: look
    # is given the bare name (site names here are no prefix of one another).
    measure "lookup-look-$n" $runs -N "look $name $d/index"
    measure "lookup-floor-$n" $runs -N "$work/bin/one_line"
    # Through the shell, which expands the names of 10,000 map files that would
    # not fit in one argument; hyperfine subtracts the shell's own start.
    measure "lookup-grep-$n" 5 "grep -h -E '^#N.*[[:space:],]$name(,|\$)' $work/maps/$n/u.gen.*"
    # Peak RSS of the same lookup varies from run to run by some 20 pages (456 to
    # 544 KiB seen, at every size), with where address randomization puts the
    # stack and heap: the least of 11 runs is what the lookup itself needs.
    for _ in $(seq 11); do
        "$work/bin/peak_rss" "$sitecard" -d "$d/index" "$name" 2>&1 >/dev/null
    done | sort -n | sed -n 1p >"$results/rss-$n.txt"

    build_runs=10
    [ "$n" -lt 1000000 ] || build_runs=5
    measure "build-sitecard-$n" $build_runs "$sitecard -d $d/index.new -i $work/maps/$n/u.gen.*"
    measure "build-sort-$n" $build_runs "LC_ALL=C sort -k1,1 $d/lines >$d/sorted"
    measure "build-sorts-$n" $build_runs "LC_ALL=C sort -s -k1,1 $d/lines >$d/sorted"
    measure "build-awk-$n" $build_runs \
        "LC_ALL=C awk -v maps=$work/maps '$awk_lines' $work/maps/$n/u.gen.* |
         LC_ALL=C sort -s -k1,1 >$d/awk.index"
done

d=$work/$main
# A name on five index lines, in a map file of its own beside the collection.
mkdir -p "$work/maps/dup"
for i in 1 2 3 4 5; do
    printf '#N\tdupsite\n#S\tentry %s\n#O\tsome organization\ndupsite\tother(DAILY)\n\n' "$i"
done >"$work/maps/dup/u.dup"
"$sitecard" -d "$d/dup.index" -i "$work/maps/$main"/u.gen.* "$work/maps/dup/u.dup"
measure "every-sitecard" 500 -N "$sitecard -d $d/dup.index -a dupsite"
measure "every-single" 500 -N "$sitecard -d $d/dup.index dupsite"
measure "every-look" 500 -N "look dupsite $d/dup.index"

# 10,000 names in one process against 10,000 look(1) processes.
awk -v step=$(($(wc -l <"$d/index") / 10000)) 'NR % step == 0 && c < 10000 { print $1; c++ }' \
    "$d/index" >"$d/names"
measure "many-sitecard" 5 "xargs -a $d/names $sitecard -d $d/index >/dev/null"
measure "many-look" 3 "xargs -a $d/names -I@ look '@$tab' $d/index >/dev/null"

# Scanning: the same maps without their name lines, so that sorting costs nothing.
stripped "$main"
# With no name to index, -i stops after the scan with status 1, keeping the index.
measure "scan-sitecard" 10 --ignore-failure "$sitecard -d $d/stripped.index -i $d/stripped/u.gen.*"
# grep -c exits 1 here, having found no line.
measure "scan-grep" 10 --ignore-failure "grep -c '^#N[ $tab]' $d/stripped/u.gen.* >/dev/null"

echo "$(du -sm "$d/stripped" | cut -f1)" >"$results/stripped-mb.txt"
python3 "$root/bench/report.py" "$results" "$main" "${sizes[@]}"
gnuplot -e "data='$results/lookup.dat'; out='$root/bench/lookup.png'" "$root/bench/lookup.gp"
