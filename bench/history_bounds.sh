#!/usr/bin/env bash
# What -H and --json -H hold and read where maps are hostile, against -a of
# the same:
#  - peak RSS and time (/usr/bin/time) for an entry followed by 10 MB of short
#    lines, as field lines, as a statement's continuation lines and as news
#    lines of a name each, and for two such entries that differ, one version
#    after the other (of field lines, of a statement's lines, and of a
#    statement's lines that name nobody, and of field lines that all differ),
#    with the size of -H's output, and for an entry after one directive
#    repeated 2M times;
#  - time for 300 names of the archive stream with its file directives taken
#    out, indexed with -p: every name's entries in one file without a
#    directive, which the directive search reads back once a run.
#
# usage: bench/history_bounds.sh [SITECARD [OTHER]]
# Without SITECARD, builds the program with the release preset; OTHER, a
# second build, is measured on the same files. SITECARD_CORPUS_DIR as in history.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build-bench
corpus=${SITECARD_CORPUS_DIR:-$root/../shared/corpus}
. "$root/bench/collections.sh"
sitecard=$(given_or_release "$@")
other=${2:-}
dir=$work/history_bounds
mkdir -p "$dir"
head='#N\thostile\n#S\tVAX\n#W\tann; Mon Mar  2 1987\nhostile\tbeta(DAILY)\n'
awk -v head="$head" 'BEGIN { printf "%s", head; for (i = 0; n < 10485760; i++) { l = "#R " i "\n"; printf "%s", l; n += length(l) } }' >"$dir/fields"
awk -v head="$head" 'BEGIN { printf "%s", head; for (i = 0; n < 10485760; i++) { l = "\tb" i "\n"; printf "%s", l; n += length(l) } }' >"$dir/statement"
awk -v head="$head" 'BEGIN { printf "%s", head; for (i = 0; n < 10485760; i++) { l = "#U n" i "\n"; printf "%s", l; n += length(l) } }' >"$dir/news"
{ cat "$dir/fields"; sed '2s/VAX/Sun/' "$dir/fields"; } >"$dir/two_versions"
{ cat "$dir/statement"; sed '2s/VAX/Sun/' "$dir/statement"; } >"$dir/two_statements"
awk 'BEGIN { printf "#N\thostile\n#S\tVAX\ndead {x}\n"; for (i = 0; n < 10485760; i++) { l = "\tb" i "\n"; printf "%s", l; n += length(l) } }' >"$dir/nobody"
{ cat "$dir/nobody"; sed '2s/VAX/Sun/' "$dir/nobody"; } >"$dir/two_nobody"
{ cat "$dir/fields"; sed 's/^#R /#R x/' "$dir/fields"; } >"$dir/every_line"
rss() { /usr/bin/time -f '%M KiB %e s' "$@" 2>&1 >/dev/null | tail -1; }
for f in fields statement news two_versions two_statements two_nobody every_line; do
    "$sitecard" -d "$dir/$f.idx" -i "$dir/$f"
    for bin in "$sitecard" $other; do
        echo "$f: $bin -a $(rss "$bin" -d "$dir/$f.idx" -a hostile), -H $(rss "$bin" -d "$dir/$f.idx" -H hostile), --json -H $(rss "$bin" -d "$dir/$f.idx" --json -H hostile)"
    done
    # What -H may hold beyond the entries: its output, which its changes are.
    echo "$f: -H output $("$sitecard" -d "$dir/$f.idx" -H hostile | wc -c) bytes"
done
# A head of 18 MB of one directive repeated, before one entry.
awk -v head="$head" 'BEGIN { for (i = 0; i < 2000000; i++) print "file {u.a.1}"; printf "%s", head }' >"$dir/repeats"
"$sitecard" -d "$dir/repeats.idx" -p -i "$dir/repeats"
for bin in "$sitecard" $other; do
    echo "repeats: $bin -a $(rss "$bin" -d "$dir/repeats.idx" -a hostile), -H $(rss "$bin" -d "$dir/repeats.idx" -H hostile), --json -H $(rss "$bin" -d "$dir/repeats.idx" --json -H hostile)"
done
stream=$(archive_stream)
[ -n "$stream" ] || { echo "no archive stream in $corpus" >&2; exit 1; }
grep -v '^file[[:blank:]]*{' "$stream" >"$dir/no_directives"
"$sitecard" -d "$dir/no_directives.idx" -p -i "$dir/no_directives"
"$sitecard" -d "$dir/no_directives.idx" -l | awk 'NR % 89 == 0' | head -300 >"$dir/names"
for bin in "$sitecard" $other; do
    for mode in "-a -w" -H; do
        /usr/bin/time -f "300 names without directives: $bin $mode %e s" \
            xargs -a "$dir/names" -d '\n' "$bin" -d "$dir/no_directives.idx" $mode -- >/dev/null
    done
done
