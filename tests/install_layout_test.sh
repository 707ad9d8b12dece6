#!/bin/sh
# Installs the build into a temporary prefix and checks what lands where; each man page
# must render with groff without a warning and name its program.
#   install_layout_test.sh BUILD_DIR
set -eu
build=$1
prefix=$(mktemp -d /tmp/lmxq-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null
status=0
for f in bin/lmxq-setup bin/lmxq-get bin/lmxq-publish share/applications/lmxq-setup.desktop \
         share/icons/hicolor/64x64/apps/lmxq-setup.png \
         share/man/man1/lmxq-setup.1 share/man/man1/lmxq-get.1 share/man/man1/lmxq-publish.1; do
  [ -s "$prefix/$f" ] || { echo "missing: $f"; status=1; }
done
for f in bin/lmxq-setup bin/lmxq-get bin/lmxq-publish; do
  [ -x "$prefix/$f" ] || { echo "not executable: $f"; status=1; }
done
for name in lmxq-setup lmxq-get lmxq-publish; do
  page="$prefix/share/man/man1/$name.1"
  [ -f "$page" ] || continue
  warnings=$(groff -man -ww -z "$page" 2>&1) || true
  [ -z "$warnings" ] || { echo "$name.1: $warnings"; status=1; }
  groff -man -Tascii -P-c -P-b -P-o -P-u "$page" 2>/dev/null | grep -q "^NAME" || { echo "$name.1 has no NAME section"; status=1; }
  groff -man -Tascii -P-c -P-b -P-o -P-u "$page" 2>/dev/null | grep -q "$name" || { echo "$name.1 does not name $name"; status=1; }
done
# The installed publishing tool knows its version.
"$prefix/bin/lmxq-publish" --version | grep -q "^lmxq-publish [0-9]" || { echo "lmxq-publish has no version"; status=1; }
exit $status
