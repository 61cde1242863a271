#!/usr/bin/env bash
# Times two builds of tandemir-cli against each other on the same trees, options off (nothing
# kept, no excludes): the check of N pairs and a sync of them that finds nothing to copy, each
# figure the median of RUNS runs taken in turn (the base, then the new one). Both trees are put
# in step once by a first sync of each build. Usage:
#   bench/options_off_bench.sh BASE_CLI NEW_CLI [N] [TREE_DIR] [RUNS]
# (N 200000, TREE_DIR /tmp/tandemir-pairs-tree-N as bench/make_tree.sh makes it, RUNS 5).
# Each build gets a store and a state folder of its own in a temporary folder. Both the wall
# time and the CPU time (user and system) are given: on a machine others share, the CPU time is
# the steadier of the two.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
base=${1:?usage: options_off_bench.sh BASE_CLI NEW_CLI [N] [TREE_DIR] [RUNS]}
new=${2:?usage: options_off_bench.sh BASE_CLI NEW_CLI [N] [TREE_DIR] [RUNS]}
n=${3:-200000}
tree=${4:-/tmp/tandemir-pairs-tree-$n}
runs=${5:-5}

if [ ! -d "$tree/one" ]; then
  bash "$root/bench/make_tree.sh" "$n" "$tree"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # run WHO ARGS...: "WALL CPU" of the command, in seconds
  local who=$1
  shift
  XDG_STATE_HOME=$work/$who/state /usr/bin/time -f '%e %U %S' -o "$work/time" \
    "${!who}" --store "$work/$who/store.db" "$@" > /dev/null 2>&1 || true
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$work/time"
}

median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

for who in base new; do
  mkdir -p "$work/$who"
  XDG_STATE_HOME=$work/$who/state "${!who}" --store "$work/$who/store.db" add P "$tree/one/" \
    "$tree/two/" --subdirs
done
# One sync of the base puts the trees in step; the new one's first sync then finds nothing to
# copy and records its end, so that its checks do what they do after a complete sync.
run base sync P --no-log > /dev/null
run new sync P --no-log > /dev/null

declare -A wall cpu
for ((r = 0; r < runs; r++)); do
  for who in base new; do
    for what in check sync; do
      args=("$what" P)
      [ "$what" = sync ] && args+=(--no-log)
      read -r w c < <(run "$who" "${args[@]}")
      wall[$who-$what]+="$w "
      cpu[$who-$what]+="$c "
    done
  done
done
printf '%-6s %12s %12s %12s %12s\n' "" "base wall" "new wall" "base cpu" "new cpu"
for what in check sync; do
  printf '%-6s' "$what"
  for table in wall cpu; do
    for who in base new; do
      declare -n column=$table
      printf ' %12.3f' "$(tr ' ' '\n' <<< "${column[$who-$what]}" | grep . | median)"
    done
  done
  printf '\n'
done
