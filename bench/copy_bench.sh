#!/usr/bin/env bash
# Times copying one 1 GiB file and 20,000 small files (1 to 8 KiB, in 100 folders) with our copy
# against cp -p and cp -rp of the same data, each into a fresh target, all in one run on the
# same machine. Ours lists, checks and copies (copy_bench copy), and also runs through
# `tandemir-cli sync` when that program builds. Ours flushes every file to disk before it
# renames it; cp does not, so "cp, then sync" is also timed, the same work made durable.
# Usage: bench/copy_bench.sh [WORK_DIR] [RUNS]. The data is made once and kept in WORK_DIR.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${1:-/tmp/tandemir-copy-bench}
runs=${2:-1}
build=${BUILD_DIR:-$root/build-copy-bench}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANDEMIR_GUI=OFF \
  -DTANDEMIR_TESTS=OFF > /dev/null
cmake --build "$build" --target copy_bench > /dev/null
cli=""
if cmake --build "$build" --target tandemir-cli > /dev/null 2>&1; then
  cli=$(find "$build" -name tandemir-cli -type f -perm -u+x | head -n 1)
fi

data=$work/data
mkdir -p "$data"
if [ ! -f "$data/big/big.bin" ]; then
  mkdir -p "$data/big"
  head -c 1G /dev/urandom > "$data/big/big.bin"
fi
if [ ! -d "$data/small" ]; then
  "$build/bench/copy_bench" make-files "$data/small" 20000 100
fi
# Read everything once, so every contender starts from a warm cache.
cat "$data/big/big.bin" > /dev/null
find "$data/small" -type f -exec cat {} + > /dev/null

out=$work/out
fresh() {
  rm -rf "$out"
  mkdir -p "$out"
  sync
}
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" > /dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
report() { printf '%-8s %-26s %8.2f s\n' "$1" "$2" "$3"; }

for run in $(seq "$runs"); do
  for what in big small; do
    fresh
    report "$what" "ours (copy_bench)" "$(seconds "$build/bench/copy_bench" copy "$data/$what" "$out/$what")"
    if [ -n "$cli" ]; then
      fresh
      store=$work/store.db
      rm -f "$store"
      "$cli" --store "$store" add bench "$data/$what/" "$out/$what/" --subdirs > /dev/null
      report "$what" "ours (tandemir-cli sync)" "$(seconds "$cli" --store "$store" sync --create-roots bench)"
    fi
    fresh
    if [ "$what" = big ]; then
      mkdir -p "$out/big"
      report "$what" "cp -p" "$(seconds cp -p "$data/big/big.bin" "$out/big/")"
      fresh
      mkdir -p "$out/big"
      report "$what" "cp -p, then sync" "$(seconds sh -c "cp -p '$data/big/big.bin' '$out/big/' && sync")"
    else
      report "$what" "cp -rp" "$(seconds cp -rp "$data/small" "$out/small")"
      fresh
      report "$what" "cp -rp, then sync" "$(seconds sh -c "cp -rp '$data/small' '$out/small' && sync")"
    fi
  done
done
rm -rf "$out"
