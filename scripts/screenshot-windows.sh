#!/usr/bin/env bash
# Takes a picture of the Windows build's window after a check and a copy (docs/windows-log-page.png):
# the shipped folder run under wine on Xvfb, with a project in a registry key of its own over a
# generated tree with pairs of every kind.
#   scripts/screenshot-windows.sh [OUT.png]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ROOT/scripts/windows.sh"
OUT=${1:-$ROOT/docs/windows-log-page.png}

bash "$ROOT/scripts/package-windows.sh" >/dev/null
folder=$(ls -d "$ROOT"/dist/tandemir-*-windows-x86_64 | head -1)

WORK=$(mktemp -d /tmp/td.XXXX)
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WORK"' EXIT
A=$WORK/Документы
B=$WORK/Копия
mkdir -p "$A/Отчёты" "$B/Отчёты" "$B/Архив"
put() {  # put FILE 'DATE'
  mkdir -p "$(dirname "$1")"
  echo "$1" >"$1"
  touch -d "$2" "$1"
}
put "$A/план.txt" '2005-03-12 10:14:22'
put "$B/план.txt" '2005-03-01 09:00:00'
put "$A/Отчёты/март.doc" '2005-02-01 08:30:00'
put "$B/Отчёты/март.doc" '2005-03-02 00:00:00'
put "$A/readme.txt" '2004-05-01 12:00:00'
put "$B/readme.txt" '2004-05-01 12:00:01'
put "$A/Отчёты/итоги.xls" '2005-01-15 17:45:10'
put "$B/Отчёты/итоги.xls" '2005-01-15 17:45:10'
put "$A/новое.txt" '2005-03-12 11:00:00'
put "$B/Архив/старое.zip" '2003-11-20 16:20:00'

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
' shot "$folder" "$A" "$B" "$OUT"
echo "$OUT"
