#!/usr/bin/env bash
# Fails when a source file under src/ includes a unit of a higher layer.
#   platform <- util <- serial <- protocol <- app
# The widget units (util/widgets/, util/export/ListViewExport) are for app
# alone among the layers above util: serial and protocol build no widgets.
#
#   scripts/check-layers.sh [SRC_DIR]      (default: src next to this script)
set -euo pipefail
src="${1:-$(dirname "$0")/../src}"

rank() {
  case "$1" in
  platform) echo 0 ;;
  util) echo 1 ;;
  serial) echo 2 ;;
  protocol) echo 3 ;;
  app) echo 4 ;;
  *) echo -1 ;;
  esac
}

is_widget_unit() {
  case "$1" in
  util/widgets/* | util/export/ListViewExport.*) return 0 ;;
  *) return 1 ;;
  esac
}

bad=0
while IFS= read -r file; do
  rel="${file#"$src"/}"
  layer="${rel%%/*}"
  own=$(rank "$layer")
  while IFS= read -r hit; do
    line="${hit%%:*}"
    target=$(sed -E 's/^[^"]*"([^"]+)".*/\1/' <<<"${hit#*:}")
    tlayer="${target%%/*}"
    theirs=$(rank "$tlayer")
    if [ "$theirs" -lt 0 ]; then continue; fi # not a unit of src/
    if [ "$theirs" -gt "$own" ]; then
      echo "$rel:$line: includes $target from the higher layer $tlayer" >&2
      bad=1
    elif is_widget_unit "$target" && ! is_widget_unit "$rel" && [ "$layer" != app ]; then
      echo "$rel:$line: includes the widget unit $target" >&2
      bad=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

if [ "$bad" -ne 0 ]; then
  echo "check-layers: an include goes against the layers" >&2
  exit 1
fi
echo "check-layers: every include goes down or stays in its layer"
