#!/bin/sh
# Follows the staging walk-through of docs/OPERATORS.md word for word: every ```sh block
# between its <!-- walkthrough --> markers runs, in order, in an empty folder inside a
# network namespace of its own (the walk-through's fixed ports then meet no other test),
# with the build's programs on PATH. It must end with the launcher installed by a hidden
# run. A guide change that breaks the path fails here.
#   operator_guide_test.sh SOURCE_DIR BUILD_DIR
set -eu
root=$1
build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/lmxq-guide-test.XXXXXX")
chmod 755 "$work"  # nginx's workers read the served folder
trap 'test -s "$work/staging/nginx/nginx.pid" && kill "$(cat "$work/staging/nginx/nginx.pid")" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

python3 - "$root/docs/OPERATORS.md" "$work/walkthrough.sh" <<'PY'
import re, sys
guide = open(sys.argv[1], encoding="utf-8").read()
part = re.search(r"<!-- walkthrough -->(.*?)<!-- /walkthrough -->", guide, re.S)
if not part:
    sys.exit("docs/OPERATORS.md has no <!-- walkthrough --> part")
blocks = re.findall(r"^```sh\n(.*?)^```$", part.group(1), re.S | re.M)
if len(blocks) < 5:
    sys.exit("the walk-through has only %d sh blocks" % len(blocks))
with open(sys.argv[2], "w", encoding="utf-8") as out:
    out.write("set -eux\n" + "\n".join(blocks))
PY

mkdir -p "$work/staging" "$work/bin" "$work/run"
chmod 700 "$work/run"
for program in "$build/app/lmxq-setup" "$build/tools/lmxq-check/lmxq-check" "$root/tools/lmxq-publish/lmxq-publish"; do
  [ -x "$program" ] || fail "$program is not built"
  ln -s "$program" "$work/bin/"
done
cd "$work/staging"
status=0
LMXQ="$root" PATH="$work/bin:$PATH" LMXQ_IN_NETNS= XDG_RUNTIME_DIR="$work/run" \
  "$root/scripts/netns-run" sh "$work/walkthrough.sh" > "$work/out.log" 2>&1 || status=$?
[ "$status" = 0 ] || { cat "$work/out.log" >&2; [ -f lmxq.log ] && tail -40 lmxq.log >&2; fail "the walk-through stopped (status $status)"; }
grep -q "lmxq-check: the deployment is ready" "$work/out.log" || { cat "$work/out.log" >&2; fail "lmxq-check did not find the deployment ready"; }
[ -x "player/岚禾星桥/LumioLauncher.exe" ] || fail "no launcher installed"
grep -qx "/launch=off" "player/岚禾星桥/installer-args.txt" || fail "installer arguments: $(cat player/岚禾星桥/installer-args.txt)"
echo "guide: the staging walk-through installs"
