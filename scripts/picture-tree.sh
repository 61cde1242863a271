# Shared by the picture scripts: make_picture_tree A B fills two folders with pairs of every kind
# (newer on either side, identical, missing on either side) and one target that cannot be
# replaced. Sourced, not run.

make_picture_tree() {
  local a=$1 b=$2
  mkdir -p "$a/Отчёты" "$b/Отчёты" "$b/Архив"
  put() {  # put FILE 'DATE'
    mkdir -p "$(dirname "$1")"
    echo "$1" >"$1"
    touch -d "$2" "$1"
  }
  put "$a/план.txt" '2005-03-12 10:14:22'
  put "$b/план.txt" '2005-03-01 09:00:00'
  put "$a/Отчёты/март.doc" '2005-02-01 08:30:00'
  put "$b/Отчёты/март.doc" '2005-03-02 00:00:00'
  put "$a/readme.txt" '2004-05-01 12:00:00'
  put "$b/readme.txt" '2004-05-01 12:00:01'
  put "$a/Отчёты/итоги.xls" '2005-01-15 17:45:10'
  put "$b/Отчёты/итоги.xls" '2005-01-15 17:45:10'
  put "$a/новое.txt" '2005-03-12 11:00:00'
  put "$a/Отчёты/апрель.doc" '2005-04-01 09:12:40'
  put "$b/Архив/старое.zip" '2003-11-20 16:20:00'
  put "$b/список.txt" '2005-03-10 13:05:56'
  # A newer source whose target is read-only: its copy is refused, and the row shows why.
  put "$a/договор.doc" '2005-03-11 15:40:02'
  put "$b/договор.doc" '2005-02-20 10:00:00'
  chmod 0444 "$b/договор.doc"
}
