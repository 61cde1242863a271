#!/usr/bin/env bash
# Times `tandemir-cli sync` of 20,000 small files (1 to 8 KiB in 100 folders) into an empty target:
# the Linux build, and the Windows build under wine on the same data, each into a fresh target;
# each run's seconds and milliseconds a copied file. bench/wine_requests.sh counts the wine
# server's requests a copied file.
# Usage: bench/wine_sync.sh [WORK_DIR] [RUNS]. The data is made once and kept in WORK_DIR.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"
source "$ROOT/scripts/windows.sh"
work=${1:-/tmp/tandemir-wine-bench}
runs=${2:-3}
build=${LINUX_BENCH_DIR:-$ROOT/build-copy-bench}

cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANDEMIR_GUI=OFF \
  -DTANDEMIR_TESTS=OFF >/dev/null
cmake --build "$build" --target copy_bench tandemir-cli >/dev/null
qt=$(windows_qt_prefix)
configure_windows_build "$qt" tandemir-cli >/dev/null
setup_wine "$qt"
linux_cli=$build/src/cli/tandemir-cli
windows_cli=$WIN_BUILD_DIR/tandemir-cli.exe

data=$work/data
files=20000
if [ ! -d "$data" ]; then
  mkdir -p "$data"
  "$build/bench/copy_bench" make-files "$data" "$files" 100
fi
find "$data" -type f -exec cat {} + >/dev/null
out=$work/out

seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
# Each run starts from an empty target and no record of an earlier complete sync (which would
# have every file reported as probably deleted on side II, a line each).
export XDG_STATE_HOME=$work/state
fresh() {
  rm -rf "$out" "$XDG_STATE_HOME" "$WINEPREFIX"/drive_c/users/*/AppData/Local/Tandemir/synced
  mkdir -p "$out"
  sync
}
key='HKEY_CURRENT_USER\Software\Brenvik\Tandemir Bench'
wine "$windows_cli" --store "$key" delete bench >/dev/null 2>&1 || true
wine "$windows_cli" --store "$key" add bench "$(winepath -w "$data")\\" "$(winepath -w "$out")\\" \
  --subdirs >/dev/null
rm -f "$work/store.db"
"$linux_cli" --store "$work/store.db" add bench "$data/" "$out/" --subdirs >/dev/null

report() {
  local took=$2
  printf '%-6s %8.2f s %7.3f ms a file\n' "$1" "$took" "$(echo "$took * 1000 / $files" | bc -l)"
}
for run in $(seq "$runs"); do
  fresh
  report linux "$(seconds "$linux_cli" --store "$work/store.db" sync --create-roots bench)"
  fresh
  report wine "$(seconds wine "$windows_cli" --store "$key" sync --create-roots bench)"
done
