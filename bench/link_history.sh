#!/usr/bin/env bash
# -n -H against -n of the same name on the 1987-1992 archive stream indexed as
# it stands (-p), in one hyperfine run: ihnp4 (4,821 lines of 280 sites) and
# uunet (28,757 lines of 3,152 sites) over the whole archive. -n -H reads what
# -n reads, each posting back to its file directive and its head once, and
# where a posting has no date the entry each line stands in. Then the peak RSS
# of -n and -n -H of names of a generated 29 MB map: one entry of 10 MB of
# statements of one site, one of 10 MB of statements of as many sites, and one
# site giving 300,000 costs.
#
# usage: bench/link_history.sh [SITECARD]
# Without SITECARD, builds the program with the release preset and measures
# build-release/sitecard. SITECARD_CORPUS_DIR names the directory holding the archive
# stream (default: ../shared/corpus); it is unpacked once into build-bench/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build-bench
corpus=${SITECARD_CORPUS_DIR:-$root/../shared/corpus}
. "$root/bench/collections.sh"
sitecard=$(given_or_release "$@")
mkdir -p "$work/bin"
indexed_archive link_history
hyperfine -N -w 5 -r 100 --style basic \
    -n "sitecard -n ihnp4" "$sitecard -d $index -n ihnp4" \
    -n "sitecard -n -H ihnp4" "$sitecard -d $index -n -H ihnp4" \
    -n "sitecard -n uunet" "$sitecard -d $index -n uunet" \
    -n "sitecard -n -H uunet" "$sitecard -d $index -n -H uunet"

[ -x "$work/bin/peak_rss" ] || cc -O2 -o "$work/bin/peak_rss" "$root/bench/peak_rss.c"
map=$dir/hostile.map
if [ ! -f "$map" ]; then
    awk 'BEGIN {
        printf "#N\tbig\n#W\tb@big; Mon Mar  2 1987\n"
        for (n = 0; n < 10485760; n += 16) print "big\tnamed(DAILY)"
        printf "#N\tother\nother\tnamed\n"
        for (n = 0; n < 10485760; n += 19) printf "s%06d\tmany(DAILY)\n", n / 19
        printf "#N\tcostly\n"
        for (i = 0; i < 300000; i++) printf "costly\tpriced(DAILY+%d)\n", i
    }' >"$map.new"
    mv "$map.new" "$map"
fi
"$sitecard" -d "$dir/hostile.index" -i "$map"
for name in named many priced; do
    for mode in -n "-n -H"; do
        # shellcheck disable=SC2086
        kib=$("$work/bin/peak_rss" "$sitecard" -d "$dir/hostile.index" $mode $name 2>&1 >/dev/null |
            tail -1)
        # shellcheck disable=SC2086
        bytes=$("$sitecard" -d "$dir/hostile.index" $mode $name | wc -c)
        printf '%-8s %-6s peak RSS %8s KiB, output %10s bytes\n' "$mode" "$name" "$kib" "$bytes"
    done
done
