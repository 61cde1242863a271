#!/usr/bin/env bash
# Times tandemir-cli against the usual tools on the same data, in one run on one machine, each
# figure the median of R runs taken in turn (ours, then each peer, then the next run), on all
# cores and with the whole command pinned to two cores (taskset -c 0,1):
#   - the pair list and the check of two trees of N files each (bench/make_tree.sh, made once
#     and kept), warm cache, against find -printf, fdfind -u -l and rsync -a -u -n both ways;
#   - the check's peak memory per pair, and how much of it is beyond the name;
#   - 20,000 small files (0 to 8 KiB in 100 folders) and one 1 GiB file synced into an empty
#     target, against cp -rp / cp -p followed by sync (ours flushes every file itself), once with
#     the previous target moved aside and once with it just deleted;
#   - with --cold, the check of two 1,000,000-file trees from a cold cache against find;
#   - with --window, the window's start on 1,000,000 pairs (bench/window_click).
# The table goes to standard output and to DIR/compare.md. Run by hand; never part of the tests.
# shellcheck disable=SC2016  # backquotes in single quotes are Markdown, not commands
set -euo pipefail

usage() {
  cat << 'EOF'
usage: bench/compare.sh [-r RUNS] [-n FILES] [-o FILE] [--no-list] [--no-memory] [--no-copy]
                        [--no-small] [--no-big] [--no-pinned] [--no-install] [--cold]
                        [--window] [DIR]
  DIR          where the trees, the data and the targets live (default /tmp/tandemir-compare);
               what takes long to make is kept there for the next run
  -r RUNS      runs per figure, the median is shown (default 5, or $R)
  -n FILES     files per side of the warm trees (default 200000)
  -o FILE      where the table is written (default DIR/compare.md)
  --no-list    skip the pair list and check against find, fdfind and rsync
  --no-memory  skip the peak memory per pair
  --no-copy    skip both copies (--no-small, --no-big: one of them)
  --no-pinned  skip the runs pinned to two cores
  --no-install do not install missing peers (fd-find, rsync) with apt-get
  --cold       also the cold-cache check of 2 x 1,000,000 files against find (needs
               write access to /proc/sys/vm/drop_caches)
  --window     also the window's start on 1,000,000 pairs (bench/window_click, offscreen)
Environment: BUILD_DIR (default build-bench) for the Release tree this script builds;
WINDOW_CLICK to name a built window_click.
EOF
}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
args=$*
runs=${R:-5}
files=200000
dir=/tmp/tandemir-compare
table=""
do_list=1 do_memory=1 do_small=1 do_big=1 do_pinned=1 do_install=1 do_cold=0 do_window=0
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    -r | --runs) runs=${2:?-r needs a number}; shift ;;
    -n | --files) files=${2:?-n needs a number}; shift ;;
    -o | --out) table=${2:?-o needs a file}; shift ;;
    --no-list) do_list=0 ;;
    --no-memory) do_memory=0 ;;
    --no-copy) do_small=0; do_big=0 ;;
    --no-small) do_small=0 ;;
    --no-big) do_big=0 ;;
    --no-pinned) do_pinned=0 ;;
    --no-install) do_install=0 ;;
    --cold) do_cold=1 ;;
    --window) do_window=1 ;;
    -*) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
    *) dir=$1 ;;
  esac
  shift
done
case $runs in '' | *[!0-9]* | 0) echo "RUNS must be a positive number" >&2; exit 2 ;; esac
case $files in '' | *[!0-9]* | 0) echo "FILES must be a positive number" >&2; exit 2 ;; esac

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
table=${table:-$dir/compare.md}
log=$dir/compare.log
times=$dir/times
store=$dir/store.db
out=$dir/out
: > "$log"
rm -rf "$times"
mkdir -p "$times"
note() { printf '%s\n' "$*" >&2; }

# --- Tools ---------------------------------------------------------------------------------
build=${BUILD_DIR:-$root/build-bench}
note "building tandemir-cli (Release) in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANDEMIR_GUI=OFF \
  -DTANDEMIR_TESTS=OFF >> "$log" 2>&1
cmake --build "$build" --target tandemir-cli >> "$log" 2>&1
cli=$build/src/cli/tandemir-cli
[ -x "$cli" ] || cli=$(find "$build" -name tandemir-cli -type f -perm -u+x | head -n 1)
if [ -z "$cli" ] || [ ! -x "$cli" ]; then
  note "tandemir-cli did not build; see $log"
  exit 1
fi
ours() { "$cli" --store "$store" "$@"; }
rm -f "$store"

apt_install() {
  [ "$do_install" = 1 ] && command -v apt-get > /dev/null || return 1
  local sudo=()
  if [ "$(id -u)" != 0 ]; then
    sudo -n true 2> /dev/null || return 1
    sudo=(sudo -n)
  fi
  note "installing $*"
  local apt=(${sudo[@]+"${sudo[@]}"} env DEBIAN_FRONTEND=noninteractive apt-get -y -q)
  if ! "${apt[@]}" install "$@" >> "$log" 2>&1; then
    "${apt[@]}" update >> "$log" 2>&1 || return 1
    "${apt[@]}" install "$@" >> "$log" 2>&1 || return 1
  fi
}
have() { command -v "$1" > /dev/null || { apt_install "$2" && command -v "$1" > /dev/null; }; }

pin=()
core_sets=(all)
if [ "$do_pinned" = 1 ]; then
  if command -v taskset > /dev/null && taskset -c 0,1 true 2> /dev/null; then
    core_sets+=(two)
  else
    note "taskset -c 0,1 does not work here: no runs on two cores"
    do_pinned=0
  fi
fi
# shellcheck disable=SC2054  # 0,1 is one argument: the list of cores
set_cores() { if [ "$1" = two ]; then pin=(taskset -c 0,1); else pin=(); fi; }

# --- Timing --------------------------------------------------------------------------------
now() { if [ -n "${EPOCHREALTIME:-}" ]; then echo "${EPOCHREALTIME/,/.}"; else date +%s.%N; fi; }
# One timed run of a command (pinned as set_cores said); its seconds in $secs, or "fail".
secs=""
timed() {
  local start end
  start=$(now)
  if ${pin[@]+"${pin[@]}"} "$@" > /dev/null 2>> "$log"; then
    end=$(now)
    secs=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }')
  else
    echo "failed: $*" >> "$log"
    secs=fail
  fi
}
# Runs a command once, unmeasured, so the figures that follow start from a warm cache.
warm() { ${pin[@]+"${pin[@]}"} "$@" > /dev/null 2>> "$log" || true; }
record() { echo "$2" >> "$times/$1"; }
median() {
  local file=$times/$1
  if [ ! -s "$file" ]; then echo "-"; return; fi
  if grep -qx fail "$file"; then echo failed; return; fi
  sort -g "$file" | awk '{ v[NR] = $1 } END {
    if (NR % 2) m = v[(NR + 1) / 2]; else m = (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f", m }'
}
ratio() {
  case "$1$2" in *[!0-9.]*) echo "-"; return ;; esac
  awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'
}
sum() { case "$1$2" in *fail*) echo fail ;; *) awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a + b }' ;; esac; }
drop_caches() { sync; echo 3 > /proc/sys/vm/drop_caches; }
thousands() { echo "$1" | sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|,\)/\1,\2\3/' -e 'ta'; }

cores=$(nproc)
cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo 2> /dev/null || true)
started=$(date '+%Y-%m-%d %H:%M')
sections=()

# --- The pair list and the check, warm ---------------------------------------------------
tree=$dir/tree-$files
make_tree() {
  if [ ! -f "$1/.made" ]; then
    rm -rf "$1"
    note "making two trees of $2 files in $1 (kept for the next run)"
    bash "$root/bench/make_tree.sh" "$2" "$1" >&2
    touch "$1/.made"
  fi
}
if [ "$do_list" = 1 ] || [ "$do_memory" = 1 ]; then
  make_tree "$tree" "$files"
  ours add tree "$tree/one/" "$tree/two/" --subdirs > /dev/null
fi

if [ "$do_list" = 1 ]; then
  A=$tree/one
  B=$tree/two
  peers=(find)
  fd_ok=0 rsync_ok=0
  if have fdfind fd-find; then fd_ok=1; peers+=(fdfind); else note "no fdfind: its row is left out"; fi
  if have rsync rsync; then rsync_ok=1; peers+=(rsync); else note "no rsync: its row is left out"; fi
  run_peer() {
    case $1 in
      find) timed find "$A" "$B" -printf '%T@ %s %p\n' ;;
      fdfind) timed fdfind -u -l . "$A" "$B" ;;
      rsync)
        local one
        timed rsync -a -u -n "$A/" "$B/"
        one=$secs
        timed rsync -a -u -n "$B/" "$A/"
        secs=$(sum "$one" "$secs")
        ;;
    esac
  }
  for c in "${core_sets[@]}"; do
    set_cores "$c"
    warm "$cli" --store "$store" check tree
    warm "$cli" --store "$store" pairs tree
    warm find "$A" "$B" -printf '%T@ %s %p\n'
    [ "$fd_ok" = 0 ] || warm fdfind -u -l . "$A" "$B"
    [ "$rsync_ok" = 0 ] || { warm rsync -a -u -n "$A/" "$B/"; warm rsync -a -u -n "$B/" "$A/"; }
  done
  for r in $(seq "$runs"); do
    note "pair list and check: run $r of $runs"
    for c in "${core_sets[@]}"; do
      set_cores "$c"
      timed "$cli" --store "$store" check tree
      record "$c-check" "$secs"
      timed "$cli" --store "$store" pairs tree
      record "$c-pairs" "$secs"
      for p in "${peers[@]}"; do
        run_peer "$p"
        record "$c-$p" "$secs"
      done
    done
  done
  label() {
    case $1 in
      check) echo '`tandemir-cli check`' ;;
      pairs) echo '`tandemir-cli pairs`' ;;
      find) printf '%s\n' "\`find A B -printf '%T@ %s %p\\n'\`" ;;
      fdfind) echo '`fdfind -u -l . A B`' ;;
      rsync) echo '`rsync -a -u -n`, A to B plus B to A' ;;
    esac
  }
  {
    printf '### Pair list and check of two trees of %s files each, warm cache\n\n' \
      "$(thousands "$files")"
    printf 'Seconds, median of %s runs; "check/it" and "pairs/it" are ours divided by that row.\n\n' "$runs"
    if [ "$do_pinned" = 1 ]; then
      echo '| command | all cores: s | check/it | pairs/it | 2 cores: s | check/it | pairs/it |'
      echo '|---|---:|---:|---:|---:|---:|---:|'
    else
      echo '| command | all cores: s | check/it | pairs/it |'
      echo '|---|---:|---:|---:|'
    fi
    for what in check pairs "${peers[@]}"; do
      line="| $(label "$what") "
      for c in "${core_sets[@]}"; do
        m=$(median "$c-$what")
        line+="| $m | $(ratio "$(median "$c-check")" "$m") | $(ratio "$(median "$c-pairs")" "$m") "
      done
      echo "$line|"
    done
    echo
  } > "$dir/section-list.md"
  sections+=("$dir/section-list.md")
fi

# --- Peak memory per pair ------------------------------------------------------------------
if [ "$do_memory" = 1 ]; then
  note "peak memory of the check"
  mkdir -p "$dir/empty/one" "$dir/empty/two"
  ours add empty "$dir/empty/one/" "$dir/empty/two/" --subdirs > /dev/null
  peak() {
    /usr/bin/time -f %M -o "$dir/peak.txt" "$cli" --store "$store" check "$1" > /dev/null 2>> "$log"
    tail -n 1 "$dir/peak.txt"
  }
  for r in $(seq "$runs"); do
    record peak-tree "$(peak tree)"
    record peak-empty "$(peak empty)"
  done
  pairs=$(ours pairs tree | wc -l)
  name=$(ours pairs tree | LC_ALL=C awk -F'\t' -v p="$tree/one/" \
    '{ n += length($1) - length(p) } END { if (NR) printf "%.1f", n / NR; else print 0 }')
  kib_tree=$(median peak-tree)
  kib_empty=$(median peak-empty)
  {
    printf '### Peak memory of `tandemir-cli check` (`/usr/bin/time -f %%M`, median of %s)\n\n' "$runs"
    awk -v t="$kib_tree" -v e="$kib_empty" -v n="$pairs" -v p="$(thousands "$pairs")" \
      -v l="$name" 'BEGIN {
      per = (t - e) * 1024 / n
      printf "| | |\n|---|---:|\n"
      printf "| two trees, %s pairs | %.0f KiB |\n", p, t
      printf "| empty project | %.0f KiB |\n", e
      printf "| per pair | %.0f bytes |\n", per
      printf "| average relative name | %.1f bytes |\n", l
      printf "| per pair beyond the name | %.0f bytes |\n\n", per - l }'
  } > "$dir/section-memory.md"
  sections+=("$dir/section-memory.md")
fi

# --- Copies into an empty target -----------------------------------------------------------
# Two setups for the empty target. "aside": the previous target is moved into a folder that is
# emptied only after every copy, as on a machine whose old files stay; "deleted": it is removed
# just before the copy, so ext4 hands out inodes past thousands just freed, which the steady
# setup never sees. Each copy is timed in both.
setups=(aside deleted)
aside=$dir/aside
fresh() {
  if [ -e "$out" ]; then
    if [ "$1" = aside ]; then
      mkdir -p "$aside"
      mv "$out" "$(mktemp -u -p "$aside" out.XXXXXX)"
    else
      rm -rf "$out"
    fi
  fi
  mkdir -p "$out"
  sync
}
copy_row() {
  local line="| $1 " c m
  for c in "${core_sets[@]}"; do
    m=$(median "$c-$2")
    line+="| $m | $(ratio "$(median "$c-$3")" "$m") "
  done
  echo "$line|"
}
if [ "$do_small" = 1 ] || [ "$do_big" = 1 ]; then
  data=$dir/data
  mkdir -p "$data"
  if [ "$do_big" = 1 ] && [ ! -f "$data/big.made" ]; then
    note "making a 1 GiB file (kept)"
    mkdir -p "$data/big"
    head -c 1G /dev/urandom > "$data/big/big.bin"
    touch "$data/big.made"
  fi
  if [ "$do_small" = 1 ] && [ ! -f "$data/small.made" ]; then
    note "making 20,000 small files in 100 folders (kept)"
    rm -rf "$data/small"
    for ((i = 0; i < 20000; i++)); do
      folder=$data/small/d$((i % 100))
      [ "$i" -ge 100 ] || mkdir -p "$folder"
      head -c $((RANDOM % 8193)) /dev/urandom > "$folder/f$i.bin"
    done
    touch "$data/small.made"
  fi
  ours add small "$data/small/" "$out/small/" --subdirs > /dev/null
  ours add big "$data/big/" "$out/big/" --subdirs > /dev/null
  # Every contender reads a warm source.
  [ "$do_big" = 0 ] || cat "$data/big/big.bin" > /dev/null
  [ "$do_small" = 0 ] || find "$data/small" -type f -exec cat {} + > /dev/null
  check_copy() {
    if [ "$1" = small ]; then
      [ "$(find "$out/small" -type f | wc -l)" = 20000 ]
    else
      cmp -s "$data/big/big.bin" "$out/big/big.bin"
    fi || { note "the $1 copy is not whole"; echo "incomplete copy: $1" >> "$log"; }
  }
  for r in $(seq "$runs"); do
    for c in "${core_sets[@]}"; do
      set_cores "$c"
      for s in "${setups[@]}"; do
        if [ "$do_small" = 1 ]; then
          note "small files: run $r of $runs, cores: $c, old target $s"
          fresh "$s"
          timed "$cli" --store "$store" sync --create-roots small
          record "$c-$s-small-ours" "$secs"
          check_copy small
          fresh "$s"
          timed sh -c 'cp -rp "$1" "$2" && sync' sh "$data/small" "$out/small"
          record "$c-$s-small-cp" "$secs"
        fi
        if [ "$do_big" = 1 ]; then
          note "1 GiB file: run $r of $runs, cores: $c, old target $s"
          fresh "$s"
          mkdir -p "$out/big"
          sync
          timed "$cli" --store "$store" sync --create-roots big
          record "$c-$s-big-ours" "$secs"
          check_copy big
          fresh "$s"
          mkdir -p "$out/big"
          sync
          timed sh -c 'cp -p "$1" "$2" && sync' sh "$data/big/big.bin" "$out/big/"
          record "$c-$s-big-cp" "$secs"
        fi
      done
    done
  done
  rm -rf "$out" "$aside"
  {
    printf '### Copies into an empty target (seconds, median of %s; ours/it is ours divided by that row)\n\n' "$runs"
    if [ "$do_pinned" = 1 ]; then
      echo '| copy | all cores: s | ours/it | 2 cores: s | ours/it |'
      echo '|---|---:|---:|---:|---:|'
    else
      echo '| copy | all cores: s | ours/it |'
      echo '|---|---:|---:|'
    fi
    for s in "${setups[@]}"; do
      if [ "$s" = aside ]; then what="old target moved aside"; else what="old target just deleted"; fi
      if [ "$do_small" = 1 ]; then
        copy_row "20,000 files of 0-8 KiB, $what: \`tandemir-cli sync\`" "$s-small-ours" "$s-small-ours"
        copy_row "20,000 files of 0-8 KiB, $what: \`cp -rp SRC DST && sync\`" "$s-small-cp" "$s-small-ours"
      fi
      if [ "$do_big" = 1 ]; then
        copy_row "1 GiB file, $what: \`tandemir-cli sync\`" "$s-big-ours" "$s-big-ours"
        copy_row "1 GiB file, $what: \`cp -p SRC DST/ && sync\`" "$s-big-cp" "$s-big-ours"
      fi
    done
    echo
  } > "$dir/section-copy.md"
  sections+=("$dir/section-copy.md")
fi

# --- Cold cache, 1,000,000 files -----------------------------------------------------------
if [ "$do_cold" = 1 ]; then
  if ! (drop_caches) 2>> "$log"; then
    note "cannot write /proc/sys/vm/drop_caches: the cold-cache check is skipped"
    printf '### Cold cache: skipped (cannot drop the page cache here)\n\n' > "$dir/section-cold.md"
  else
    big_tree=$dir/tree-1000000
    make_tree "$big_tree" 1000000
    ours add cold "$big_tree/one/" "$big_tree/two/" --subdirs > /dev/null
    for r in $(seq "$runs"); do
      note "cold cache: run $r of $runs"
      for c in "${core_sets[@]}"; do
        set_cores "$c"
        drop_caches
        timed "$cli" --store "$store" check cold
        record "$c-cold-ours" "$secs"
        drop_caches
        timed find "$big_tree/one" "$big_tree/two" -printf '%T@ %s %p\n'
        record "$c-cold-find" "$secs"
      done
    done
    {
      printf '### Check of two trees of 1,000,000 files each, cold cache (seconds, median of %s)\n\n' "$runs"
      if [ "$do_pinned" = 1 ]; then
        echo '| command | all cores: s | ours/it | 2 cores: s | ours/it |'
        echo '|---|---:|---:|---:|---:|'
      else
        echo '| command | all cores: s | ours/it |'
        echo '|---|---:|---:|'
      fi
      copy_row '`tandemir-cli check`' cold-ours cold-ours
      copy_row "\`find A B -printf '%T@ %s %p\\n'\`" cold-find cold-ours
      echo
    } > "$dir/section-cold.md"
  fi
  sections+=("$dir/section-cold.md")
fi

# --- The window's start on 1,000,000 pairs -------------------------------------------------
if [ "$do_window" = 1 ]; then
  click=${WINDOW_CLICK:-}
  if [ -z "$click" ] && [ -x "$root/build/bench/window_click" ]; then
    click=$root/build/bench/window_click
  fi
  if [ -z "$click" ]; then
    note "building window_click (Release, window on) in $build-window"
    if cmake -S "$root" -B "$build-window" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DTANDEMIR_GUI=ON -DTANDEMIR_TESTS=OFF >> "$log" 2>&1 &&
      cmake --build "$build-window" --target window_click >> "$log" 2>&1; then
      click=$build-window/bench/window_click
    fi
  fi
  if [ -n "$click" ] && [ -x "$click" ]; then
    note "the window's start on 1,000,000 pairs ($click)"
    if lines=$(QT_QPA_PLATFORM=offscreen "$click" "$dir/window" 1000000 2>> "$log"); then
      {
        printf '### The window on 1,000,000 pairs (`%s`, offscreen)\n\n```\n%s\n```\n\n' \
          "${click#"$root"/}" "$lines"
      } > "$dir/section-window.md"
    else
      printf '### The window: window_click failed (see compare.log)\n\n' > "$dir/section-window.md"
    fi
  else
    note "window_click is not built and does not build: the window's start is skipped"
    printf '### The window: skipped (window_click could not be built)\n\n' > "$dir/section-window.md"
  fi
  sections+=("$dir/section-window.md")
fi

# --- The table -----------------------------------------------------------------------------
{
  printf 'Made by `bench/compare.sh%s` (%s runs a figure) on %s, %s cores%s.\n\n' \
    "${args:+ $args}" "$runs" "$started" "$cores" "${cpu:+ ($cpu)}"
  [ ${#sections[@]} -eq 0 ] || cat "${sections[@]}"
} > "$table"
cat "$table"
note "table written to $table; commands' errors, if any, in $log"
