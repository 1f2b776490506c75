#!/usr/bin/env bash
# Builds the Debian package as the package preset does, in a scratch directory,
# and checks it as the distribution would: lintian and hardening-check clean,
# dependencies computed, the licence, changelog and fixed directories shipped.
# usage: package_test.sh SOURCE_DIR SCRATCH
set -eu
for tool in dpkg-deb dpkg-shlibdeps lintian hardening-check; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is missing"; exit 77; }
done
source=$1 out=$2/package-$$
trap 'rm -rf "$out"' EXIT
mkdir -p "$out"
{
    cmake --preset package -S "$source" -B "$out/build" &&
        cmake --build "$out/build" -j 4 &&
        (cd "$out/build" && cpack -G DEB -B "$out")
} >"$out/log" 2>&1 || { cat "$out/log"; exit 1; }
deb=$(ls "$out"/*.deb)

info=$(dpkg-deb --info "$deb")
for field in 'Package: sitecard' 'Depends: libc6 ' 'Section: utils' 'Maintainer: ' \
    'Description: '; do
    grep -q "^ $field" <<<"$info" || { echo "control lacks $field"; echo "$info"; exit 1; }
done
# Completion asks the program for site names; look(1) is no longer wanted.
if grep -q '^ Recommends:.*bsdextrautils' <<<"$info"; then
    echo "recommends bsdextrautils"; echo "$info"; exit 1
fi
if grep -q '^ Depends:.*coreutils' <<<"$info"; then
    echo "depends on an essential package"; echo "$info"; exit 1
fi
contents=$(dpkg-deb --contents "$deb")
for file in ./usr/bin/sitecard ./usr/share/man/man1/sitecard.1.gz \
    ./usr/share/bash-completion/completions/sitecard ./usr/share/doc/sitecard/copyright \
    ./usr/share/doc/sitecard/changelog.gz ./etc/velmor/ ./var/spool/uumaps/; do
    grep -q " $file\$" <<<"$contents" || { echo "package lacks $file"; echo "$contents"; exit 1; }
done
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -q '^./postrm$' || { echo "no postrm"; exit 1; }

# Purge removes the index, its links index, its line checkpoints, its lock and the program's own
# temporary files, and keeps what an administrator put beside them; the directory goes only
# when empty.
mkdir -p "$out/control" "$out/etc/velmor"
dpkg-deb --ctrl-tarfile "$deb" | tar -x -C "$out/control" ./postrm
sed "s|/etc/velmor|$out/etc/velmor|g" "$out/control/postrm" >"$out/postrm"
purge() { sh "$out/postrm" purge || { echo "postrm purge failed"; exit 1; }; }
for f in sitecard sitecard.sitecard-new-a1B2c3 sitecard.sitecard-lock sitecard.links \
    sitecard.links.sitecard-new-x9Y8z7 sitecard.lines sitecard.lines.sitecard-new-q4W5e6 \
    sitecard.lines.old sitecard.backup sitecard.201612 sitecard.bak \
    sitecard.old123 sitecard.links.old; do
    : >"$out/etc/velmor/$f"
done
purge
left=$(cd "$out/etc/velmor" && ls | tr '\n' ' ')
[ "$left" = "sitecard.201612 sitecard.backup sitecard.bak sitecard.lines.old sitecard.links.old sitecard.old123 " ] ||
    { echo "purge left: $left"; exit 1; }
rm -f "$out/etc/velmor"/*
purge
[ ! -e "$out/etc/velmor" ] || { echo "purge kept the empty directory"; exit 1; }

# Lintian refuses nothing here; as root it says so on standard error.
tags=$(lintian --fail-on error,warning "$deb" 2>/dev/null) || {
    echo "lintian:"; printf '%s\n' "$tags"; exit 1
}
dpkg-deb -x "$deb" "$out/root"
# Control flow protection needs start files built for it, which this
# distribution does not ship; every other check must pass.
hardening-check --nocfprotection "$out/root/usr/bin/sitecard" || exit 1
echo "$deb: $(wc -l <<<"$contents") entries, lintian and hardening-check clean"
