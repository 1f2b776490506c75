# The synthetic collections the benchmarks share, sourced by them. Each is made
# once in build-bench/ and kept: $work/maps/N holds the maps of N sites and
# $work/N the rest of what is measured on them. The archive stream is unpacked
# there once too.

# collection N: the maps of N sites, generated unless they are there.
collection() {
    local n=$1 d=$work/$1
    if [ ! -f "$d/maps.done" ]; then
        mkdir -p "$work/bin"
        [ -x "$work/bin/gen_maps" ] ||
            c++ -O2 -std=c++20 -o "$work/bin/gen_maps" "$root/bench/gen_maps.cpp"
        rm -rf "$d" "$work/maps/$n"
        mkdir -p "$d" "$work/maps/$n"
        "$work/bin/gen_maps" "$n" "$work/maps/$n"
        touch "$d/maps.done"
    fi
}

# stripped N: $work/N/stripped, the maps of N sites without their name lines,
# so that a rebuild of them is its scan alone.
stripped() {
    local n=$1 d=$work/$1 f
    collection "$n"
    if [ ! -f "$d/stripped.done" ]; then
        mkdir -p "$d/stripped"
        for f in "$work/maps/$n"/u.gen.*; do
            grep -v "^#N[ $(printf '\t')]" "$f" >"$d/stripped/${f##*/}" || true
        done
        touch "$d/stripped.done"
    fi
}

# archive_stream: the path of the 1987-1992 archive stream, unpacked from
# $corpus into $work/archive unless it is there; nothing when $corpus lacks it.
archive_stream() {
    local stream=$work/archive/archive.stream
    if [ -f "$corpus/comp-mail-maps-1987-1992.stream.xz" ] && [ ! -f "$stream" ]; then
        mkdir -p "$work/archive"
        xz -dc "$corpus/comp-mail-maps-1987-1992.stream.xz" >"$stream.new"
        mv "$stream.new" "$stream"
    fi
    if [ -f "$stream" ]; then
        printf '%s\n' "$stream"
    fi
}

# indexed_archive NAME: the archive stream indexed as it stands by $sitecard
# in $work/NAME; sets stream, dir and index, or ends the script without the
# stream.
indexed_archive() {
    stream=$(archive_stream)
    [ -n "$stream" ] || { echo "no archive stream in $corpus" >&2; exit 1; }
    dir=$work/$1
    mkdir -p "$dir"
    index=$dir/archive.index
    "$sitecard" -d "$index" -p -i "$stream"
}

# given_or_release [SITECARD]: SITECARD, or else the program built with the
# release preset.
given_or_release() {
    if [ $# -ge 1 ]; then
        printf '%s\n' "$1"
    else
        cmake --preset release >/dev/null
        cmake --build --preset release --target sitecard >/dev/null
        printf '%s\n' "$root/build-release/sitecard"
    fi
}
