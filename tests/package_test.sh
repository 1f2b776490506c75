#!/usr/bin/env bash
# Builds the Debian package and checks its metadata and contents.
# usage: package_test.sh BUILD_DIR SCRATCH
set -eu
build=$1 out=$2/package-$$
trap 'rm -rf "$out"' EXIT
mkdir -p "$out"
cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake" >/dev/null
deb=$(ls "$out"/*.deb)
info=$(dpkg-deb --info "$deb")
contents=$(dpkg-deb --contents "$deb")
for field in 'Package: sitecard' 'Depends: .*coreutils' 'Section: utils' 'Maintainer: ' \
    'Description: '; do
    grep -q "^ $field" <<<"$info" || { echo "control lacks $field"; echo "$info"; exit 1; }
done
for file in ./usr/bin/sitecard ./usr/share/man/man1/sitecard.1.gz \
    ./usr/share/bash-completion/completions/sitecard; do
    grep -q " $file\$" <<<"$contents" || { echo "package lacks $file"; echo "$contents"; exit 1; }
done
echo "$deb: $(wc -l <<<"$contents") entries"
