#!/bin/sh
# Every text the windows show has its English translation: a fresh lupdate of a copy of
# the translation source finds no text without one.
#   sh tests/translations_test.sh SOURCE_DIR
set -eu
root=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for ts in "$root"/app/translations/*.ts; do
  cp "$ts" "$tmp/"
  "$root/scripts/update-translations" "$tmp/$(basename "$ts")"
  if grep -B3 'type="unfinished"' "$tmp/$(basename "$ts")"; then
    echo "$(basename "$ts"): the texts above have no translation (scripts/update-translations, then translate them)" >&2
    exit 1
  fi
done
echo "every text translated"
