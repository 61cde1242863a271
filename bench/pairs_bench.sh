#!/usr/bin/env bash
# Times building the pair list of two trees of N files each (default 100000), warm cache.
# Usage: bench/pairs_bench.sh [N] [TREE_DIR] [RUNS]. The tree is made once and kept.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
n=${1:-100000}
tree=${2:-/tmp/tandemir-pairs-tree-$n}
runs=${3:-5}
build=${BUILD_DIR:-$root/build-bench}

if [ ! -d "$tree/one" ]; then
  bash "$root/bench/make_tree.sh" "$n" "$tree"
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANDEMIR_GUI=OFF \
  -DTANDEMIR_TESTS=OFF > /dev/null
cmake --build "$build" --target pairs_bench > /dev/null
"$build/bench/pairs_bench" "$tree/one" "$tree/two" "$runs"
