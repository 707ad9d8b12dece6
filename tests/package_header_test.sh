#!/bin/sh
# The .run's header (scripts/package): an archive that fails its check exits with an
# error and leaves no temporary folder; an intact one runs its start script.
#   package_header_test.sh SOURCE_DIR
set -eu
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$root/scripts/package" "$work/header.sh" <<'PY'
import runpy, sys
runpy.run_path(sys.argv[1])["makeself_header"](sys.argv[2])
PY
mkdir "$work/bundle"
printf '#!/bin/sh\necho started "$@"\n' > "$work/bundle/start.sh"
head -c 200000 /dev/urandom > "$work/bundle/payload"
chmod +x "$work/bundle/start.sh"
makeself --xz --nox11 --quiet --header "$work/header.sh" --tar-quietly "$work/bundle" "$work/good.run" test ./start.sh \
  > /dev/null
mkdir "$work/tmp"
out=$(TMPDIR="$work/tmp" sh "$work/good.run" --hide -r 0)
case "$out" in *"started --hide -r 0"*) ;; *) echo "intact archive did not run: $out"; exit 1 ;; esac
[ -z "$(ls -A "$work/tmp")" ] || { echo "intact archive left: $(ls "$work/tmp")"; exit 1; }
# One byte of the payload changed.
cp "$work/good.run" "$work/bad.run"
size=$(wc -c < "$work/bad.run")
printf 'X' | dd of="$work/bad.run" bs=1 seek=$((size - 1000)) conv=notrunc 2>/dev/null
if TMPDIR="$work/tmp" sh "$work/bad.run" --hide > "$work/bad.log" 2>&1; then
  echo "damaged archive ran"; exit 1
fi
[ -z "$(ls -A "$work/tmp")" ] || { echo "damaged archive left: $(ls "$work/tmp")"; exit 1; }
echo ok
