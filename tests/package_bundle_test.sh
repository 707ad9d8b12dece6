#!/bin/sh
# The self-extracting archive scripts/package makes, on a small bundle with the real
# start script and header: files the installation makes get the player's umask, not the
# archive's 077; --check verifies an embedded SHA-256; a flipped byte is refused before
# anything runs; --info shows no path of the machine that packed it; --help answers
# without unpacking, and with no progress lines.
set -eu
root=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/lmxq-bundle-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/bundle/bin" "$work/started here"
# Stands in for lmxq-setup: installs a folder and a file beside the folder it was started from.
cat > "$work/bundle/bin/lmxq-setup" <<'PROG'
#!/bin/sh
mkdir "$LMXQ_PROGRAM_DIR/game"
echo data > "$LMXQ_PROGRAM_DIR/game/file"
echo "ran with $*" > "$LMXQ_PROGRAM_DIR/ran"
echo "settings $LMXQ_SETTINGS" >> "$LMXQ_PROGRAM_DIR/ran"
echo "the package's own line" >&2
PROG
chmod 755 "$work/bundle/bin/lmxq-setup"
python3 - "$root" "$work" <<'PY'
import importlib.machinery, os, sys
root, work = sys.argv[1:]
package = importlib.machinery.SourceFileLoader("package", os.path.join(root, "scripts", "package")).load_module()
package.SETTINGS = os.path.join(work, "game.ini")
with open(package.SETTINGS, "w") as f:
    f.write("[strings]\ntitle = 安装某游戏\ngame_id = 17\n[endpoints]\n"
            "descriptor_urls = https://u.example/lminstall.txt;http://u.example/lminstall.txt;http://v.example/lminstall.txt\n"
            "log_server_url =\n")
assert package.run_name(package.SETTINGS) == "lmxq-setup-17-%s-x86_64.run" % package.version()
with open(os.path.join(work, "bundle", "start.sh"), "w") as f:
    f.write(package.START_SCRIPT)
os.chmod(os.path.join(work, "bundle", "start.sh"), 0o755)
package.pack(os.path.join(work, "bundle"), os.path.join(work, "started here", "t.run"),
             "Usage: lmxq-setup [options]\n  --hide   cost $5 `not run` \\n\n")
PY
run="$work/started here/t.run"

# Overlays named relative to where the player stands are read from there.
(umask 022 && cd "$work" && LMXQ_SETTINGS=staging.ini:/etc/x.ini sh "$run" --hide -r 0 2> "$work/run.err") ||
  fail "the archive did not run"
[ "$(sed -n 1p "$work/started here/ran")" = "ran with --hide -r 0" ] || fail "arguments: $(cat "$work/started here/ran")"
[ "$(sed -n 2p "$work/started here/ran")" = "settings $work/staging.ini:/etc/x.ini" ] ||
  fail "overlays: $(cat "$work/started here/ran")"
# The package's standard error starts on a line of its own.
grep -qx "the package's own line" "$work/run.err" || fail "glued to the archive's words: $(cat "$work/run.err")"
[ "$(stat -c %a "$work/started here/game")" = 755 ] || fail "folder mode $(stat -c %a "$work/started here/game")"
[ "$(stat -c %a "$work/started here/game/file")" = 644 ] || fail "file mode $(stat -c %a "$work/started here/game/file")"
rm -rf "$work/started here/game" "$work/started here/ran"

sh "$run" --check > "$work/check.out" 2>&1 || fail "--check: $(cat "$work/check.out")"
grep -q "SHA256 checksums are OK" "$work/check.out" || fail "--check: $(cat "$work/check.out")"

sh "$run" --info > "$work/info.out"
grep -q "THIRD-PARTY-NOTICES" "$work/info.out" || fail "--info names no notices: $(cat "$work/info.out")"
if grep -q "$work\|$root\|/tmp/" "$work/info.out"; then fail "--info shows a path: $(cat "$work/info.out")"; fi
grep -q "^Game: 安装某游戏 (game_id 17)" "$work/info.out" || fail "--info names no game: $(cat "$work/info.out")"
grep -q "^Descriptor URLs: https://u.example/lminstall.txt http" "$work/info.out" || fail "--info: $(cat "$work/info.out")"
grep -q "^Report: off" "$work/info.out" || fail "--info names no report: $(cat "$work/info.out")"

sh "$run" --help > "$work/help.out" 2>&1 || fail "--help failed"
grep -q '^Usage: lmxq-setup' "$work/help.out" || fail "--help: $(cat "$work/help.out")"
grep -qF -- '--hide   cost $5 `not run` \n' "$work/help.out" || fail "--help text altered: $(cat "$work/help.out")"
grep -q -- "--check" "$work/help.out" || fail "--help lacks the archive's options"
if grep -q "%\|Uncompressing\|Verifying" "$work/help.out"; then fail "--help shows progress: $(cat "$work/help.out")"; fi
[ ! -e "$work/started here/ran" ] || fail "--help ran the program"

# One flipped byte near the end of the payload.
python3 -c "import sys; p=sys.argv[1]; b=bytearray(open(p,'rb').read()); b[-100]^=0x41; open(p,'wb').write(b)" "$run"
if (cd "$work" && sh "$run" --hide) > "$work/damaged.out" 2>&1; then fail "a damaged archive ran"; fi
[ ! -e "$work/started here/ran" ] || fail "a damaged archive started the program"
grep -qi "sha256\|checksum" "$work/damaged.out" || fail "no reason given: $(cat "$work/damaged.out")"
echo "bundle: modes, checksum, refusal, info and help as they should be"
