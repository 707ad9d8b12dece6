#!/bin/sh
# check-layers on a small tree: quiet for includes the table allows, a failure naming the
# file for an include upwards, into a folder the row does not name, or of a header beside
# the one a row allows, and a table that lets two folders include each other.
#   check_layers_test.sh SOURCE_DIR
set -eu
check=$1/scripts/check-layers
tree=$(mktemp -d /tmp/lmxq-layers-XXXXXX)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/lib/low" "$tree/lib/mid" "$tree/top" "$tree/docs"
cat > "$tree/docs/DEVELOPING.md" <<'TABLE'
## Layout

| folder | what | may include |
|---|---|---|
| `lib/low/` | bottom | — |
| `lib/mid/` | middle | `lib/low/Clock.h` |
| `top/` | program | `lib/` |
| `tests/` | tests | anything |

## Next
TABLE
printf '#include "Local.h"\n' > "$tree/lib/low/A.cpp"
printf '#include "lib/low/Clock.h"\n#include "lib/mid/B.h"\n' > "$tree/lib/mid/B.cpp"
printf '#include "lib/mid/B.h"\n#include "lib/low/A.h"\n#include "Local.h"\n' > "$tree/top/main.cpp"
"$check" "$tree" || { echo "a tree that follows its table fails"; exit 1; }
status=0
for bad in "lib/low/Up.cpp:lib/mid/B.h" "lib/mid/Up.cpp:top/main.h" "lib/mid/Beside.cpp:lib/low/A.h"; do
  file=${bad%%:*} target=${bad#*:}
  printf '#include "%s"\n' "$target" > "$tree/$file"
  if out=$("$check" "$tree" 2>/dev/null); then
    echo "$file including $target passes"; status=1
  elif ! echo "$out" | grep -q "^$file: includes $target"; then
    echo "$file including $target: not named: $out"; status=1
  fi
  rm "$tree/$file"
done
# A table whose rows let two folders include each other is refused, whatever the code does.
sed -i 's#| `lib/low/` | bottom | — |#| `lib/low/` | bottom | `lib/mid/` |#' "$tree/docs/DEVELOPING.md"
if out=$("$check" "$tree" 2>&1); then
  echo "a two-way table passes"; status=1
elif ! echo "$out" | grep -q "may include each other"; then
  echo "a two-way table: not named: $out"; status=1
fi
exit $status
