#!/bin/sh
# THIRD-PARTY-NOTICES as scripts/package writes them: one entry per bundled file with its
# Debian package, that package's licence text, and a refusal when a file has no notice.
set -eu
root=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/lmxq-notices-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
lib=/usr/lib/x86_64-linux-gnu

# liblzma as the loader resolves it: dpkg knows it under /lib only (/usr merged).
lzma=$(realpath /lib/x86_64-linux-gnu/liblzma.so.5)
python3 "$root/scripts/package" --notices "$work/notices" "$lib/libjsoncpp.so.25" "$lib/libQt6Core.so.6" \
  "$lib/libcares.so.2" "$lzma" > "$work/out"
[ "$(grep -c '^  lib.*\.so\.[0-9.]*  .*  \[[0-9]*\]$' "$work/notices")" = 4 ] || fail "entries: $(head -12 "$work/notices")"
grep -q '^  libjsoncpp.so.25 .* libjsoncpp25 ' "$work/notices" || fail "jsoncpp's package not named"
grep -qF "$(sed -n 2p /usr/share/doc/libc-ares2/copyright)" "$work/notices" || fail "c-ares' licence text is missing"
grep -q '^Qt: relinking' "$work/notices" || fail "no relinking note for Qt"
grep -q '^Appendix: /usr/share/common-licenses/LGPL-3' "$work/notices" || fail "the LGPL-3 text Qt's notice refers to is missing"

# A library no package installed has no notice: the bundle is refused.
cp "$lib/libjsoncpp.so.25" "$work/libunknown.so.1"
if python3 "$root/scripts/package" --notices "$work/refused" "$work/libunknown.so.1" 2> "$work/err"; then
  fail "a file without a notice was accepted"
fi
grep -q "no licence notice for:" "$work/err" && grep -q "libunknown.so.1" "$work/err" || fail "$(cat "$work/err")"
echo "notices: entries, licence texts, relinking note and refusal as they should be"
