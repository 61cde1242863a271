#!/usr/bin/env bash
# Counts the requests the Windows build makes of the wine server for each copied file: syncs
# SMALL and then 2 x SMALL small files (in 10 folders) into empty targets with the server's trace
# on (WINEDEBUG=+server), and prints, by request, the difference divided by SMALL. What a run
# costs once (start-up, the store, the folders) cancels out; what is left is per file.
# Usage: bench/wine_requests.sh [WORK_DIR] [SMALL]. The data is made once and kept in WORK_DIR.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
source "$ROOT/scripts/windows.sh"
work=${1:-/tmp/tandemir-wine-requests}
small=${2:-500}
build=${LINUX_BENCH_DIR:-$ROOT/build-copy-bench}

cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANDEMIR_GUI=OFF \
  -DTANDEMIR_TESTS=OFF >/dev/null
cmake --build "$build" --target copy_bench >/dev/null
qt=$(windows_qt_prefix)
configure_windows_build "$qt" tandemir-cli >/dev/null
setup_wine "$qt"
windows_cli=$WIN_BUILD_DIR/tandemir-cli.exe
key='HKEY_CURRENT_USER\Software\Brenvik\Tandemir Requests'

# count FILES: the requests of one sync of FILES files, one line a request name, "N name".
count() {
  local files=$1 dir=$work/$1
  if [ ! -d "$dir/data" ]; then
    mkdir -p "$dir/data"
    "$build/bench/copy_bench" make-files "$dir/data" "$files" 10
  fi
  rm -rf "$dir/out" "$WINEPREFIX"/drive_c/users/*/AppData/Local/Tandemir/synced
  mkdir -p "$dir/out"
  wine "$windows_cli" --store "$key" delete bench >/dev/null 2>&1 || true
  wine "$windows_cli" --store "$key" add bench "$(winepath -w "$dir/data")\\" \
    "$(winepath -w "$dir/out")\\" --subdirs >/dev/null
  # The trace is the server's own: it starts afresh for the run, and is complete once it ends.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w || true
  WINEDEBUG=+server wine "$windows_cli" --store "$key" sync --create-roots bench \
    >/dev/null 2>"$dir/trace" || true
  wineserver -w || true
  # A request is "TID: name( args )"; its reply, "TID: name() = STATUS {...}", is not counted.
  grep -E '^[0-9a-f]{4}: [a-z_]+\(' "$dir/trace" | grep -v ') = ' |
    sed -E 's/^[0-9a-f]{4}: ([a-z_]+)\(.*/\1/' | sort | uniq -c >"$dir/requests"
  rm -f "$dir/trace"
}
count "$small"
count "$((2 * small))"
wineserver -p >/dev/null 2>&1 || true
join -1 2 -2 2 -a 1 -a 2 -e 0 -o 0,1.1,2.1 <(sort -k2 "$work/$small/requests") \
  <(sort -k2 "$work/$((2 * small))/requests") |
  awk -v n="$small" '{ d = ($3 - $2) / n; total += d; if (d >= 0.05 || d <= -0.05) printf "%8.2f  %s\n", d, $1 }
    END { printf "%8.2f  requests a copied file\n", total }' | sort -rn
