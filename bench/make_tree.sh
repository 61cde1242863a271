#!/usr/bin/env bash
# Makes two trees for the benchmarks: make_tree.sh N DIR gives DIR/one and DIR/two with N files
# each, spread over 6 x 6 x 8 folders (330 folders, files three levels down and a few higher up).
# Of every ten names, five are identical on both sides (same bytes, same time), three are on both
# sides with different times, one is only under one and one only under two.
set -euo pipefail

n=${1:?usage: make_tree.sh N DIR}
dir=${2:?usage: make_tree.sh N DIR}
mkdir -p "$dir/one" "$dir/two"
cd "$dir"

# Names in total so that each side gets N: nine names in ten are on a given side.
total=$(( (n * 10 + 8) / 9 ))
old=$(date -d '2020-01-01 12:00:00' +%s)
new=$(( old + 86400 ))

folders=()
for a in 0 1 2 3 4 5; do
  for b in 0 1 2 3 4 5; do
    for c in 0 1 2 3 4 5 6 7; do
      folders+=("d$a/s$b/leaf$c")
    done
    folders+=("d$a/s$b")
  done
done
for side in one two; do
  for f in "${folders[@]}"; do mkdir -p "$side/$f"; done
done

: > old-one.lst
: > old-two.lst
count=${#folders[@]}
for ((i = 0; i < total; i++)); do
  rel="${folders[i % count]}/file-$i.dat"
  case $(( i % 10 )) in
    0 | 1 | 2 | 3 | 4)
      printf 'same %d\n' "$i" > "one/$rel"
      printf 'same %d\n' "$i" > "two/$rel"
      printf '%s\0' "one/$rel" "two/$rel" >> old-one.lst
      ;;
    5 | 6)
      printf 'newer %d\n' "$i" > "one/$rel"
      printf 'older %d\n' "$i" > "two/$rel"
      printf '%s\0' "two/$rel" >> old-two.lst
      ;;
    7)
      printf 'older %d\n' "$i" > "one/$rel"
      printf 'newer %d\n' "$i" > "two/$rel"
      printf '%s\0' "one/$rel" >> old-two.lst
      ;;
    8) printf 'only one %d\n' "$i" > "one/$rel" ;;
    9) printf 'only two %d\n' "$i" > "two/$rel" ;;
  esac
done

# Every file gets the newer time, then the identical pairs and the older sides the older one.
find one two -type f -print0 | xargs -0 -r touch -d "@$new"
xargs -0 -r touch -d "@$old" < old-one.lst
xargs -0 -r touch -d "@$old" < old-two.lst
rm -f old-one.lst old-two.lst
echo "made $dir/one ($(find one -type f | wc -l) files) and $dir/two ($(find two -type f | wc -l) files)"
