#!/bin/sh
# Installs the build into a temporary prefix and checks what lands where; each man page
# must render with groff without a warning, name its program and have every section a
# reader looks for; lmxq-get's man page and completions know every option of its --help;
# the bash completions keep a file name with spaces one word; the lmxq-get component
# alone installs lmxq-get, its man page and completions and nothing of Qt.
#   install_layout_test.sh BUILD_DIR
set -eu
build=$1
prefix=$(mktemp -d /tmp/lmxq-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > /dev/null
status=0
for f in bin/lmxq-setup bin/lmxq-get bin/lmxq-check bin/lmxq-publish share/applications/lmxq-setup.desktop \
         share/icons/hicolor/64x64/apps/lmxq-setup.png \
         share/man/man1/lmxq-setup.1 share/man/man1/lmxq-get.1 share/man/man1/lmxq-publish.1 \
         share/bash-completion/completions/lmxq-get share/zsh/site-functions/_lmxq-get \
         share/bash-completion/completions/lmxq-setup share/zsh/site-functions/_lmxq-setup \
         share/bash-completion/completions/lmxq-publish share/zsh/site-functions/_lmxq-publish; do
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
  for section in SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO"; do
    groff -man -Tascii -P-c -P-b -P-o -P-u "$page" 2>/dev/null | grep -q "^$section\$" ||
      { echo "$name.1 has no $section section"; status=1; }
  done
done
page_text=$(groff -man -Tascii -P-c -P-b -P-o -P-u "$prefix/share/man/man1/lmxq-get.1" 2>/dev/null | sed 's/‐/-/g')
for option in $("$prefix/bin/lmxq-get" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  printf '%s\n' "$page_text" | grep -q -- "$option" || { echo "lmxq-get.1 does not describe $option"; status=1; }
  for f in share/bash-completion/completions/lmxq-get share/zsh/site-functions/_lmxq-get; do
    grep -q -- "$option" "$prefix/$f" || { echo "$f does not complete $option"; status=1; }
  done
done
for name in lmxq-setup lmxq-get lmxq-publish; do
  bash -n "$prefix/share/bash-completion/completions/$name" || { echo "the bash completion of $name does not parse"; status=1; }
  if command -v zsh > /dev/null; then
    zsh -n "$prefix/share/zsh/site-functions/_$name" || { echo "the zsh completion of $name does not parse"; status=1; }
  fi
done
# A file name with spaces is completed as one word, after lmxq-get -o and
# lmxq-publish descriptor --package.
names=$(mktemp -d /tmp/lmxq-names-XXXXXX)
trap 'rm -rf "$prefix" "$names"' EXIT
: > "$names/my file.bin"
: > "$names/my other file.bin"
complete_words() {
  (cd "$names" && bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); "$0"; printf "%s\n" "${COMPREPLY[@]}"' \
    "$@")
}
got=$(complete_words _lmxq_get "$prefix/share/bash-completion/completions/lmxq-get" lmxq-get -o "my f")
[ "$got" = "my file.bin" ] || { echo "lmxq-get -o 'my f' completes to: $got"; status=1; }
got=$(complete_words _lmxq_publish "$prefix/share/bash-completion/completions/lmxq-publish" lmxq-publish descriptor \
  --package "my o")
[ "$got" = "my other file.bin" ] || { echo "lmxq-publish --package 'my o' completes to: $got"; status=1; }
got=$(complete_words _lmxq_setup "$prefix/share/bash-completion/completions/lmxq-setup" lmxq-setup --h)
[ "$got" = "$(printf -- '--hide\n--help')" ] || { echo "lmxq-setup --h completes to: $got"; status=1; }
# The lmxq-get component alone: its files, and a program that loads nothing of Qt.
alone=$(mktemp -d /tmp/lmxq-install-get-XXXXXX)
trap 'rm -rf "$prefix" "$names" "$alone"' EXIT
cmake --install "$build" --prefix "$alone" --component lmxq-get > /dev/null
listed=$(cd "$alone" && find . -type f | sort | tr '\n' ' ')
expected="./bin/lmxq-get ./share/bash-completion/completions/lmxq-get ./share/man/man1/lmxq-get.1 ./share/zsh/site-functions/_lmxq-get "
[ "$listed" = "$expected" ] || { echo "the lmxq-get component installs: $listed"; status=1; }
! ldd "$alone/bin/lmxq-get" | grep -E 'libQt|libicu' || { echo "the lmxq-get component loads Qt"; status=1; }
# The installed publishing tool knows its version.
"$prefix/bin/lmxq-publish" --version | grep -q "^lmxq-publish [0-9]" || { echo "lmxq-publish has no version"; status=1; }
exit $status
