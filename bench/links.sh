#!/usr/bin/env bash
# -n against a plain lookup on the 1M collection: the time of each for one
# name (unpinned: taskset's own start would be most of what is timed), and
# the peak memory of each; then the peak memory of -n and -a for a name on a
# million lines of each index, against a plain lookup of it.
#
# usage: bench/links.sh
# Run bench/run.sh first: it builds the program and generates the collection.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build-bench
sitecard=$work/build/sitecard
index=$work/1000000/links.idx
[ -x "$sitecard" ] && [ -d "$work/maps/1000000" ] || { echo "run bench/run.sh first" >&2; exit 1; }
if [ ! -f "$index.links" ] || [ "$sitecard" -nt "$index.links" ]; then
    "$sitecard" -d "$index" -i "$work/maps/1000000"/u.gen.*
fi

# A name with an entry of its own that three statements name: the 1000th of
# such names, so that both lookups find what they look for.
name=$(cut -f1 "$index.links" | uniq -c | awk '$1 == 3 { print $2 }' |
    LC_ALL=C join - <(cut -f1 "$index" | uniq) | sed -n '1000p')
echo "name: $name, on $(grep -c "^$name	" "$index.links") link lines"

echo "== -n NAME against a plain lookup of NAME"
hyperfine --style basic -N --warmup 50 --runs 1000 -n "sitecard -n $name" -n "sitecard $name" \
    "$sitecard -d $index -n $name" "$sitecard -d $index $name" 2>&1 |
    grep -E '^Benchmark|Time \(|± .* times'

echo "== peak RSS (KiB), the median of five runs: -n, plain lookup"
for args in "-n $name" "$name"; do
    for _ in 1 2 3 4 5; do
        # shellcheck disable=SC2086
        /usr/bin/time -f %M "$sitecard" -d "$index" $args 2>&1 >/dev/null | tail -1
    done | sort -n | sed -n 3p | sed "s/^/$args: /"
done

# A million entries of "hub", each with a statement naming it, in a map file
# of its own: a million lines of hub in each index, in offset order.
hub=$work/maps/hub
if [ ! -f "$hub/done" ]; then
    mkdir -p "$hub"
    awk 'BEGIN { for (i = 0; i < 1000000; i++) printf "#N\thub\n#S\tentry %d\nh%d\thub(DAILY)\n", i, i }' \
        >"$hub/u.hub"
    touch "$hub/done"
fi
if [ ! -f "$work/hub.idx.links" ] || [ "$sitecard" -nt "$work/hub.idx.links" ]; then
    "$sitecard" -d "$work/hub.idx" -i "$hub/u.hub"
fi
echo "== peak RSS (KiB), the least of three runs, hub on 1,000,000 lines of each index"
for args in "-n hub" "-a hub" "hub"; do
    for _ in 1 2 3; do
        # shellcheck disable=SC2086
        "$work/bin/peak_rss" "$sitecard" -d "$work/hub.idx" $args 2>&1 >/dev/null | tail -1
    done | sort -n | sed -n 1p | sed "s/^/$args: /"
done
