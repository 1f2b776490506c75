#!/usr/bin/env bash
# -w on the comp.mail.maps archive stream (93 MB) indexed where it stands, its
# file directives made comments so that every line is recorded under the
# stream itself: `-a -w seismo` (34 entries, the last near the end) through
# the line checkpoints, against `-a seismo`, and against `-a -w seismo` with
# the checkpoints file removed, which counts through the file as -w did
# before there were checkpoints. Then the rebuild of the stream, which writes
# the checkpoints. OTHERS, "NAME=PROGRAM ...", adds other builds of sitecard
# to each comparison, measured in the same run (a build without checkpoints,
# for one).
#
# usage: bench/line_numbers.sh
# Builds the program with the bench preset. SITECARD_CORPUS_DIR names the directory
# holding the archive stream (default: ../shared/corpus).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build-bench
corpus=${SITECARD_CORPUS_DIR:-$root/../shared/corpus}
sitecard=$work/build/sitecard
cmake --preset bench >/dev/null
cmake --build --preset bench --target sitecard >/dev/null

dir=$work/archive
flat=$dir/archive.flat
if [ ! -f "$flat" ]; then
    mkdir -p "$dir"
    xz -dc "$corpus/comp-mail-maps-1987-1992.stream.xz" | sed 's/^file/#ile/' >"$flat.new"
    # A file written in the last seconds gets no checkpoints.
    touch -d 1992-12-31 "$flat.new"
    mv "$flat.new" "$flat"
fi
"$sitecard" -d "$dir/lines.idx" -i "$flat"
"$sitecard" -d "$dir/counted.idx" -i "$flat"
rm "$dir/counted.idx.lines"
for other in ${OTHERS:-}; do
    "${other#*=}" -d "$dir/other.idx" -i "$flat"
done
echo "$(grep -c '^file' "$dir/lines.idx.lines") file, $(($(wc -l <"$dir/lines.idx.lines") - 2)) checkpoints"

run() { hyperfine -N --style basic "$@" 2>&1 | grep -E '^Benchmark|Time \(|± .* times'; }

echo "== -a -w seismo through the checkpoints, against -a seismo and the count"
commands=(-n "sitecard -a -w seismo" "$sitecard -d $dir/lines.idx -a -w seismo"
    -n "sitecard -a seismo" "$sitecard -d $dir/lines.idx -a seismo"
    -n "sitecard -a -w seismo, no checkpoints" "$sitecard -d $dir/counted.idx -a -w seismo")
for other in ${OTHERS:-}; do
    commands+=(-n "${other%%=*} -a -w seismo" "${other#*=} -d $dir/other.idx -a -w seismo")
done
run --warmup 20 --runs 300 "${commands[@]}"

echo "== the rebuild of the stream"
commands=(-n "sitecard -i" "$sitecard -d $dir/rebuilt.idx -i $flat")
for other in ${OTHERS:-}; do
    commands+=(-n "${other%%=*} -i" "${other#*=} -d $dir/other.idx -i $flat")
done
run --warmup 2 --runs 20 "${commands[@]}"
