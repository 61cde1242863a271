#!/usr/bin/env bash
# Takes a picture of the Windows build's window after a check and a copy (docs/windows-log-page.png):
# the shipped folder run under wine on Xvfb, with a project in a registry key of its own over a
# generated tree with pairs of every kind and one target that cannot be replaced. Then, with the
# Windows build of the picture program beside the shipped programs, the log page after a check
# with the review filter on, in the style's palette and a dark one
# (docs/windows-review-page.png, docs/windows-review-page-dark.png).
#   scripts/screenshot-windows.sh [OUT.png [REVIEW.png REVIEW-DARK.png]]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ROOT/scripts/windows.sh"
OUT=${1:-$ROOT/docs/windows-log-page.png}
REVIEW_OUT=${2:-$ROOT/docs/windows-review-page.png}
DARK_OUT=${3:-$ROOT/docs/windows-review-page-dark.png}
install_packages  # Xvfb and ImageMagick

bash "$ROOT/scripts/package-windows.sh" >/dev/null
folder=$(ls -d "$ROOT"/dist/tandemir-*-windows-x86_64 | head -1)
configure_windows_build "$(windows_qt_prefix)" window_shot >/dev/null

WORK=$(mktemp -d /tmp/td.XXXX)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -f "$folder/window_shot.exe"; rm -rf "$WORK"' EXIT
cp "$WIN_BUILD_DIR/window_shot.exe" "$folder/"
A=$WORK/Документы
B=$WORK/Копия
source "$ROOT/scripts/picture-tree.sh"
make_picture_tree "$A" "$B"
# The review pictures check a tree of their own: the first run copies its tree.
make_picture_tree "$WORK/review/Документы" "$WORK/review/Копия"

# A prefix of its own with wine's usual display driver: the test prefix has none.
export WINEPREFIX=$WORK/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
export LANG=ru_RU.UTF-8 TZ=Europe/Berlin
export TANDEMIR_REGISTRY='HKEY_CURRENT_USER\Software\Brenvik\Tandemir Picture'
xvfb-run -a -s '-screen 0 1024x768x24' bash -c '
  set -e
  wineboot -i >/dev/null 2>&1 || true
  wine "$1/tandemir-cli.exe" add Документы "$(winepath -w "$2")\\" "$(winepath -w "$3")\\" --subdirs >/dev/null
  wine "$1/tandemir.exe" Документы /auto &
  sleep "${SHOT_WAIT:-25}"
  import -window root -trim +repage "$4"
  kill %1 2>/dev/null || true
  wait 2>/dev/null || true
  w() { winepath -w "$1"; }
  TANDEMIR_REGISTRY="$TANDEMIR_REGISTRY Review" wine "$1/window_shot.exe" Документы \
    "$(w "$5/Документы")\\" "$(w "$5/Копия")\\" "$(w "$5/log.png")" "$(w "$5/settings.png")" \
    "$(w "$6")" "$(w "$7")" >/dev/null
' shot "$folder" "$A" "$B" "$OUT" "$WORK/review" "$REVIEW_OUT" "$DARK_OUT"
echo "$OUT" "$REVIEW_OUT" "$DARK_OUT"
