#!/usr/bin/env bash
# Takes pictures of both pages after a check and a copy (docs/log-page.png, docs/settings-page.png),
# and of the log page after the check with the review filter on, in the style's palette and in a
# dark one (docs/review-page.png, docs/review-page-dark.png): a project in a temporary store over
# a generated tree with pairs of every kind and one target that cannot be replaced, under Xvfb.
#   scripts/screenshot.sh [LOG.png [SETTINGS.png [REVIEW.png [REVIEW-DARK.png]]]]
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
OUT=${1:-$ROOT/docs/log-page.png}
SETTINGS_OUT=${2:-$ROOT/docs/settings-page.png}
REVIEW_OUT=${3:-$ROOT/docs/review-page.png}
DARK_OUT=${4:-$ROOT/docs/review-page-dark.png}

cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja >/dev/null
cmake --build "$BUILD_DIR" --target window_shot >/dev/null

WORK=$(mktemp -d /tmp/td.XXXX)
trap 'rm -rf "$WORK"' EXIT
A=$WORK/Документы/
B=$WORK/Копия/
source "$ROOT/scripts/picture-tree.sh"
make_picture_tree "$A" "$B"

mkdir -p "$(dirname "$OUT")"
export TANDEMIR_REGISTRY=$WORK/registry.db
export XDG_RUNTIME_DIR=$WORK/xdg
mkdir -m 0700 "$XDG_RUNTIME_DIR"
# Dates in the comment column follow the locale: a Russian one shows them as users see them.
# It is made here when missing and we may (Debian's locales package, root).
SHOT_LOCALE=${SHOT_LOCALE:-ru_RU.UTF-8}
if ! locale -a 2>/dev/null | grep -qix "$(echo "$SHOT_LOCALE" | sed 's/UTF-8/utf8/I')"; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    command -v localedef >/dev/null || apt-get install -y -qq locales >/dev/null
    localedef -i "${SHOT_LOCALE%%.*}" -c -f UTF-8 "$SHOT_LOCALE" || SHOT_LOCALE=C.UTF-8
  else
    SHOT_LOCALE=C.UTF-8
  fi
fi
export LC_ALL=$SHOT_LOCALE
QT_QPA_PLATFORM=xcb xvfb-run -a -s '-screen 0 1024x768x24' \
  "$BUILD_DIR/bench/window_shot" Документы "$A" "$B" "$OUT" "$SETTINGS_OUT" "$REVIEW_OUT" "$DARK_OUT"
