#!/bin/sh
# Builds the Debian package from the build tree and unpacks it into a scratch root: the files are
# where the desktop expects them, and the package depends on the libraries the programs use.
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/tornivel_*.deb)
dpkg-deb -x "$deb" "$work/root"
for f in usr/bin/tornivel usr/bin/tornivel-cli usr/share/applications/tornivel.desktop \
         usr/share/icons/hicolor/scalable/apps/tornivel.svg usr/share/man/man1/tornivel.1.gz \
         usr/share/man/man1/tornivel-cli.1.gz usr/share/doc/tornivel/copyright \
         usr/share/doc/tornivel/changelog.gz usr/share/doc/tornivel/examples/blink.hex \
         usr/share/mime/packages/tornivel.xml; do
    [ -e "$work/root/$f" ] || { echo "missing in the package: /$f"; exit 1; }
done
grep -q '^Exec=tornivel' "$work/root/usr/share/applications/tornivel.desktop"
grep -q '^Icon=tornivel' "$work/root/usr/share/applications/tornivel.desktop"
grep -q '^MimeType=text/x-ihex;' "$work/root/usr/share/applications/tornivel.desktop"
grep -q 'pattern="\*.hex"' "$work/root/usr/share/mime/packages/tornivel.xml"
file "$work/root/usr/bin/tornivel-cli" | grep -q ', stripped' || { echo "tornivel-cli is not stripped"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
echo "$depends" | grep -q 'libqt6widgets6' || { echo "no Qt in the dependencies"; exit 1; }
echo "$depends" | grep -q 'libudev1' || { echo "no libudev in the dependencies"; exit 1; }
echo "$depends" | grep -q 'fonts-liberation' || { echo "no fonts-liberation in the dependencies"; exit 1; }
# The package as Debian's checker sees it: no error and no warning.
if command -v lintian >/dev/null 2>&1; then
    lintian --fail-on error,warning "$deb" || { echo "lintian found errors or warnings"; exit 1; }
    echo "lintian: no errors, no warnings"
else
    echo "lintian: not installed, not run"
fi
"$work/root/usr/bin/tornivel-cli" --version
