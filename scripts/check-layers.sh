#!/usr/bin/env bash
# Fails when a source file under src/ includes a unit of a folder whose library
# its own library does not link. The links come from target_link_libraries:
# the configure step writes them to layers.txt (src/CMakeLists.txt), one line
# per folder, the folder and then every folder it may include.
#
#   scripts/check-layers.sh [LAYERS_FILE [SRC_DIR]]
#       (default: build/layers.txt and src, next to this script's folder)
set -euo pipefail
root="$(dirname "$0")/.."
layers="${1:-$root/build/layers.txt}"
src="${2:-$root/src}"

if [ ! -f "$layers" ]; then
  echo "check-layers: $layers is missing: configure first (cmake -S . -B build)" >&2
  exit 2
fi

folders=()
declare -A may # folder -> " itself and the folders it may include "
while read -r folder below; do
  if [ -z "$folder" ] || [[ "$folder" == \#* ]]; then continue; fi
  folders+=("$folder")
  may[$folder]=" $folder $below "
done <"$layers"

# The library folder that holds a path: the longest folder it lies in.
folder_of() {
  local best="" f
  for f in "${folders[@]}"; do
    if [[ "$1" == "$f"/* && ${#f} -gt ${#best} ]]; then best="$f"; fi
  done
  echo "$best"
}

bad=0
while IFS= read -r file; do
  rel="${file#"$src"/}"
  own=$(folder_of "$rel")
  if [ -z "$own" ]; then
    echo "$rel: lies in no library's folder" >&2
    bad=1
    continue
  fi
  while IFS= read -r hit; do
    line="${hit%%:*}"
    target=$(sed -E 's/^[^"]*"([^"]+)".*/\1/' <<<"${hit#*:}")
    theirs=$(folder_of "$target")
    if [ -z "$theirs" ]; then continue; fi # not a unit of src/
    if [[ "${may[$own]}" != *" $theirs "* ]]; then
      echo "$rel:$line: includes $target from $theirs, a layer $own does not link" >&2
      bad=1
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)

if [ "$bad" -ne 0 ]; then
  echo "check-layers: an include goes against the layers" >&2
  exit 1
fi
echo "check-layers: every include stays in its layer or goes to one it links"
