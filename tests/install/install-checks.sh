#!/usr/bin/env bash
# Checks of the installed tree and of the .deb.
#   install-checks.sh install BUILD DESTDIR LIST [--with-dump]  install into DESTDIR, check it
#   install-checks.sh desktop TREE                              desktop-file-validate
#   install-checks.sh metainfo TREE                             appstreamcli validate
#   install-checks.sh user-folder TREE                          writable folder of an install
#   install-checks.sh deb BUILD OUTDIR LIST [--with-dump]       build the .deb, unpack, check
# TREE is an installed prefix (holding bin/ and share/). Exit 77 means skipped.
set -uo pipefail

kSkip=77
kStartTimeoutS=60
kGrabAfterMs=300
kNobody=65534

# Undo what a check changed, however it ends.
kCleanup=()
cleanup() { for c in "${kCleanup[@]}"; do eval "$c"; done; }
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}
skip() {
  echo "SKIPPED: $*"
  exit "$kSkip"
}

# The files the list expects, one a line, relative to the prefix.
expected_files() { # LIST WITH_DUMP
  local line path tag
  while read -r path tag; do
    case "$path" in '' | '#'*) continue ;; esac
    if [ "$tag" = "[quillmaw-dump]" ] && [ "$2" != yes ]; then continue; fi
    echo "$path"
  done <"$1"
}

# The display variables removed: the command-line programs must not need one.
run_headless() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }

check_help() { # PROGRAM
  local out
  out="$(run_headless timeout "$kStartTimeoutS" "$1" --help 2>&1)" ||
    fail "$1 --help exited $?: $out"
  grep -q -- "--help" <<<"$out" || fail "$1 --help printed no usage: $out"
}

# Every option that PROGRAM --help names must be described in its man page.
check_man_covers_help() { # PROGRAM PAGE
  local options page_text missing=()
  options="$(run_headless "$1" --help 2>&1 | grep -oE -- '--[a-z0-9][a-z0-9-]*' | sort -u)"
  page_text="$(zcat "$2" | sed 's/\\-/-/g')"
  for o in $options; do
    grep -qE -- "$o([^a-z0-9-]|\$)" <<<"$page_text" || missing+=("$o")
  done
  [ ${#missing[@]} -eq 0 ] || fail "$(basename "$2") lacks ${missing[*]}"
}

# "Key=value" of the [Desktop Entry] group.
desktop_value() { sed -n "s/^$2=//p" "$1" | head -n 1; }

check_tree() { # TREE LIST WITH_DUMP
  local tree="$1" expected actual
  expected="$(expected_files "$2" "$3" | sort)"
  actual="$(cd "$tree" && find . -type f -o -type l | sed 's|^\./||' | sort)"
  if [ "$expected" != "$actual" ]; then
    diff <(echo "$expected") <(echo "$actual") | sed 's/^</missing:/; s/^>/unexpected:/' >&2
    fail "the installed files differ from $2"
  fi
  while read -r f; do
    [ -s "$tree/$f" ] || fail "$f is empty"
  done <<<"$expected"

  for p in "$tree"/bin/*; do
    [ -x "$p" ] || fail "$p is not executable"
  done
  local man="$tree/share/man/man1"
  # Every program answers --version, and the window program --help, with no display.
  for p in "$tree"/bin/*; do
    run_headless timeout "$kStartTimeoutS" "$p" --version 2>&1 | grep -q "^$(basename "$p") " ||
      fail "$p --version printed no version"
  done
  check_help "$tree/bin/quillmaw"
  check_help "$tree/bin/quillmaw-sim"
  check_man_covers_help "$tree/bin/quillmaw-sim" "$man/quillmaw-sim.1.gz"
  if [ "$3" = yes ]; then
    check_help "$tree/bin/quillmaw-dump"
    check_man_covers_help "$tree/bin/quillmaw-dump" "$man/quillmaw-dump.1.gz"
    local completion="$tree/share/bash-completion/completions/quillmaw-dump"
    bash -n "$completion" || fail "$completion is no bash script"
    grep -q '^complete -F [_a-z]* quillmaw-dump$' "$completion" ||
      fail "$completion completes no quillmaw-dump"
  fi

  local entry="$tree/share/applications/quillmaw.desktop"
  [ "$(desktop_value "$entry" Name)" = "Quillmaw" ] || fail "desktop entry: Name"
  [ "$(desktop_value "$entry" GenericName)" = "Telescope handbox memory dump" ] ||
    fail "desktop entry: GenericName"
  [ "$(desktop_value "$entry" Categories)" = "Science;Astronomy;" ] ||
    fail "desktop entry: Categories"
  local exec icon
  exec="$(desktop_value "$entry" Exec)"
  [ -x "$tree/bin/${exec%% *}" ] || fail "desktop entry: Exec=$exec is not an installed program"
  icon="$(desktop_value "$entry" Icon)"
  for f in scalable/apps/$icon.svg 128x128/apps/$icon.png; do
    [ -s "$tree/share/icons/hicolor/$f" ] || fail "desktop entry: Icon=$icon has no $f"
  done

  # PNG header: signature, then the IHDR width and height as 32-bit big-endian numbers.
  local png="$tree/share/icons/hicolor/128x128/apps/$icon.png" size
  [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] ||
    fail "$png is not a PNG"
  size="$(od -An -tu1 -j16 -N8 "$png" | tr -s ' ' | sed 's/^ //')"
  [ "$size" = "0 0 0 128 0 0 0 128" ] || fail "$png is not 128x128 (IHDR $size)"
  grep -q '<svg' "$tree/share/icons/hicolor/scalable/apps/$icon.svg" || fail "the icon is no SVG"

  local meta="$tree/share/metainfo/io.github.quillmaw.quillmaw.metainfo.xml"
  if grep -n '@[A-Z_]*@' "$meta" >&2; then fail "metainfo: unfilled variables"; fi
  grep -q '<id>io.github.quillmaw.quillmaw</id>' "$meta" || fail "metainfo: id differs from its file name"
  grep -q '<launchable type="desktop-id">quillmaw.desktop</launchable>' "$meta" ||
    fail "metainfo: no launchable quillmaw.desktop"
  grep -q '<image>[^<]*docs/screenshot.png</image>' "$meta" || fail "metainfo: no screenshot"
  grep -q '<project_license>MIT</project_license>' "$meta" || fail "metainfo: no project_license"
  for p in "$tree"/bin/*; do
    grep -q "<binary>$(basename "$p")</binary>" "$meta" || fail "metainfo: $p not provided"
  done
  if command -v xmllint >/dev/null; then
    xmllint --noout "$meta" "$tree/share/icons/hicolor/scalable/apps/$icon.svg" ||
      fail "metainfo or icon is not well-formed XML"
  fi

  for page in "$tree"/share/man/man1/*.1.gz; do
    zcat "$page" | grep -q '^\.TH ' || fail "$page has no .TH header"
    zcat "$page" | grep -q '^\.SH NAME' || fail "$page has no NAME section"
    if command -v groff >/dev/null; then
      local warnings
      warnings="$(zcat "$page" | groff -man -Tutf8 -ww -z 2>&1)"
      [ -z "$warnings" ] || fail "$page: $warnings"
    fi
  done
  [ -x "$tree/bin/quillmaw-dump" ] || [ ! -e "$tree/share/man/man1/quillmaw-dump.1.gz" ] ||
    fail "a man page for a program that is not installed"
}

# Starts the installed window once, offscreen, in a bare environment whose home is
# HOME (its output in HOME/out.txt), behind the command PREFIX when one is given.
start_installed_window() { # HOME BIN [PREFIX...]
  local home="$1" bin="$2"
  shift 2
  "$@" env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home" \
    QT_QPA_PLATFORM=offscreen QUILLMAW_NO_SYSTEM_PORTS=1 QUILLMAW_PORTS_DIR="$home/ports" \
    QUILLMAW_GRAB="$home/window.png" QUILLMAW_GRAB_AFTER_MS="$kGrabAfterMs" QUILLMAW_GRAB_QUIT=1 \
    timeout "$kStartTimeoutS" "$bin/quillmaw" >"$home/out.txt" 2>&1
}

# An installed program may not write beside itself (the prefix belongs to root), so it must
# use ~/.local/share/Quillmaw. Start the window offscreen as a user who cannot write to bin/.
check_user_folder() { # TREE
  local bin="$1/bin" home before after as_user=() status
  home="$(mktemp -d)"
  kCleanup+=("rm -rf '$home'")
  chmod 755 "$home"
  if [ "$(id -u)" -eq 0 ]; then
    command -v setpriv >/dev/null || skip "running as root and setpriv is missing"
    chown "$kNobody:$kNobody" "$home"
    as_user=(setpriv --reuid="$kNobody" --regid="$kNobody" --clear-groups)
  else
    chmod a-w "$bin"
    kCleanup+=("chmod u+w '$bin'")
  fi
  before="$(ls -A "$bin")"
  start_installed_window "$home" "$bin" "${as_user[@]}"
  status=$?
  [ "$status" -eq 0 ] || fail "the installed quillmaw exited $status: $(cat "$home/out.txt")"
  [ -s "$home/window.png" ] || fail "the installed quillmaw showed no window"
  [ -d "$home/.local/share/Quillmaw" ] || fail "no ~/.local/share/Quillmaw after a start"
  after="$(ls -A "$bin")"
  [ "$before" = "$after" ] || fail "the program wrote into $bin"
  echo "The installed quillmaw uses ~/.local/share/Quillmaw."
  [ "$(id -u)" -eq 0 ] && check_root_keeps_out_of_bin "$1"
  return 0
}

# Root may write into bin/, and an installed program started with sudo once
# left its files there; it must use root's home as any user's.
check_root_keeps_out_of_bin() { # TREE
  local bin="$1/bin" home before after status
  home="$(mktemp -d)"
  kCleanup+=("rm -rf '$home'")
  before="$(ls -A "$bin")"
  start_installed_window "$home" "$bin"
  status=$?
  [ "$status" -eq 0 ] || fail "the installed quillmaw run as root exited $status: $(cat "$home/out.txt")"
  [ -d "$home/.local/share/Quillmaw" ] || fail "no ~/.local/share/Quillmaw after a start as root"
  after="$(ls -A "$bin")"
  [ "$before" = "$after" ] || fail "the program run as root wrote into $bin"
  echo "Run as root, the installed quillmaw uses root's ~/.local/share/Quillmaw."
}

with_dump() { if [ "${1:-}" = "--with-dump" ]; then echo yes; else echo no; fi; }

cmd="${1:-}"
shift || true
case "$cmd" in
install)
  build="$1" dest="$2" list="$3" dump="$(with_dump "${4:-}")"
  rm -rf "$dest"
  DESTDIR="$dest" cmake --install "$build" --prefix /usr/local >"$build/install-check.log" 2>&1 ||
    { cat "$build/install-check.log" >&2; fail "cmake --install"; }
  check_tree "$dest/usr/local" "$list" "$dump"
  echo "Installed and checked:"
  (cd "$dest" && find . -type f | sed 's|^\.||' | sort)
  ;;
desktop)
  command -v desktop-file-validate >/dev/null ||
    skip "desktop-file-validate is not installed (Debian package desktop-file-utils)"
  out="$(desktop-file-validate "$1/share/applications/quillmaw.desktop" 2>&1)"
  status=$?
  echo "desktop-file-validate: ${out:-no remarks}"
  [ "$status" -eq 0 ] && ! grep -qE ': (error|warning): ' <<<"$out" || fail "desktop-file-validate"
  ;;
metainfo)
  command -v appstreamcli >/dev/null ||
    skip "appstreamcli is not installed (Debian package appstream)"
  appstreamcli validate --no-net --pedantic \
    "$1/share/metainfo/io.github.quillmaw.quillmaw.metainfo.xml" || fail "appstreamcli validate"
  ;;
user-folder)
  check_user_folder "$1"
  ;;
deb)
  build="$1" out="$2" list="$3" dump="$(with_dump "${4:-}")"
  for tool in dpkg-deb dpkg-shlibdeps; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (Debian packages dpkg, dpkg-dev)"
  done
  rm -rf "$out"
  mkdir -p "$out"
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$out/cpack.log" 2>&1 ||
    { cat "$out/cpack.log" >&2; fail "cpack -G DEB"; }
  debs=("$out"/*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb in $out"
  deb="${debs[0]}"
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = quillmaw ] || fail "Package: $(field Package)"
  [ "$(field Section)" = science ] || fail "Section: $(field Section)"
  [ -n "$(field Maintainer)" ] || fail "no Maintainer"
  [ -n "$(field Description)" ] || fail "no Description"
  # Dependencies found from the programs' shared libraries, not written by hand.
  for lib in libc6 libqt6core6 libudev1; do
    field Depends | grep -q "\b$lib\b" || fail "Depends lacks $lib: $(field Depends)"
  done
  dpkg -x "$deb" "$out/root"
  check_tree "$out/root/usr" "$list" "$dump"
  check_user_folder "$out/root/usr"
  grep -q '^License: Expat' "$out/root/usr/share/doc/quillmaw/copyright" ||
    fail "the package has no machine-readable copyright file"
  if command -v lintian >/dev/null; then
    # Informational tags aside, the package is clean; lintian warns when run as root.
    findings="$(lintian --pedantic --fail-on error,warning,pedantic "$deb" 2>&1)" ||
      fail "lintian --pedantic: $(grep -v 'root privileges' <<<"$findings")"
    echo "lintian --pedantic: no findings"
  else
    echo "SKIPPED: lintian is not installed (Debian package lintian); the package was not linted"
  fi
  dpkg-deb -f "$deb" Package Version Section Maintainer Depends
  echo "Unpacked and checked: $deb"
  ;;
*)
  fail "unknown check '$cmd'"
  ;;
esac
