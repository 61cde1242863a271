#!/usr/bin/env bash
# Times importing a registry editor's file of N entries (default 300000) spread over PROJECTS
# projects (default 1), with two --map prefixes applied to every path, into a fresh store.
# Usage: bench/import_bench.sh [N] [PROJECTS] [RUNS]. CLI=path/to/tandemir-cli times that
# program instead of a Release build of this tree.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
n=${1:-300000}
projects=${2:-1}
runs=${3:-3}
build=${BUILD_DIR:-$root/build-bench}
scratch=$(mktemp -d /tmp/tandemir-import-bench.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

if [ -z "${CLI:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANDEMIR_GUI=OFF \
    -DTANDEMIR_TESTS=OFF > /dev/null
  cmake --build "$build" --target tandemir-cli > /dev/null
  CLI=$build/src/cli/tandemir-cli
  [ -x "$CLI" ] || CLI=$(find "$build" -name tandemir-cli -type f -perm -u+x | head -1)
fi

file=$scratch/big.reg
awk -v n="$n" -v p="$projects" 'BEGIN {
  printf "Windows Registry Editor Version 5.00\r\n\r\n";
  per = int((n + p - 1) / p);
  for (i = 0; i < n; i++) {
    if (i % per == 0) printf "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Brenvik\\Tandemir\\P%d]\r\n", i / per;
    printf "\"%d\"=\"C:\\\\Data\\\\d%d\\\\!E:\\\\Backup\\\\d%d\\\\!Да\"\r\n", i % per, i, i;
  }
}' > "$file"
echo "$n entries in $projects project(s), $(du -h "$file" | cut -f1) file; $CLI"

for run in $(seq "$runs"); do
  rm -f "$scratch/store.db"
  start=$(date +%s.%N)
  "$CLI" --store "$scratch/store.db" import "$file" --map 'C:\Data\=/srv/data/' \
    --map 'E:\Backup\=/mnt/backup/' > /dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" -v r="$run" 'BEGIN { printf "run %d: %.2f s\n", r, b - a }'
done
