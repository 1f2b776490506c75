#!/usr/bin/env bash
# Installs the build into a staging directory and checks what lands where.
# usage: install_test.sh BUILD_DIR SCRATCH
set -eu
build=$1 stage=$2/install-$$
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
for file in usr/bin/sitecard usr/share/man/man1/sitecard.1.gz \
    usr/share/bash-completion/completions/sitecard usr/share/doc/sitecard/copyright \
    usr/share/doc/sitecard/changelog.gz; do
    [ -f "$stage/$file" ] || { echo "missing: /$file"; exit 1; }
done
# The fixed directories, as this build has them, are created empty.
config=$(sed -n 's/^SITECARD_CONFIG_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
maps=$(sed -n 's/^SITECARD_MAPS_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
for dir in "$config" "$maps"; do
    [ -d "$stage$dir" ] || { echo "missing directory: $dir"; exit 1; }
done
# Into a prefix, not staged, nothing is written outside it unless asked.
if [ ! -e "$config" ] && [ ! -e "$maps" ] &&
    ! grep -q '^SITECARD_INSTALL_FIXED_DIRS:BOOL=ON' "$build/CMakeCache.txt"; then
    cmake --install "$build" --prefix "$stage/prefix" >/dev/null
    for dir in "$config" "$maps"; do
        [ ! -e "$dir" ] || { echo "an install into $stage/prefix created $dir"; exit 1; }
    done
fi
[ -x "$stage/usr/bin/sitecard" ] || { echo "not executable: /usr/bin/sitecard"; exit 1; }
status=0
"$stage/usr/bin/sitecard" -i 2>/dev/null || status=$?
[ "$status" -eq 255 ] || { echo "installed program gave status $status for -i alone"; exit 1; }
gzip -dc "$stage/usr/share/man/man1/sitecard.1.gz" | grep -q '^\.TH SITECARD 1' ||
    { echo "manual page is not the sitecard page"; exit 1; }
echo "installed: $(cd "$stage" && find . -type f | sort | tr '\n' ' ')"
