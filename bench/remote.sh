#!/usr/bin/env bash
# Times copies to a side on another machine, played by an sshd on loopback with keys made for the
# run, behind a TCP proxy that adds a round trip (bench/latency_proxy; this kernel has no netem):
#   - 5,000 small files (0 to 8 KiB in 50 folders) and one 1 GiB file into an empty far folder,
#     with `rsync -rt -e ssh` and with `rsync -rt` onto an sshfs mount of the far folder;
#   - the same files pushed by our own far side (bench/remote_push: FarSide::Push to
#     `tandemir-cli serve` there through ssh, each file committed with the safe copy there);
#   - the same small files synced onto that mount by `tandemir-cli sync`, with the SFTP requests
#     the far side served per file (its sftp server logs each one, which slows every sshfs run
#     a little);
#   - the start of `tandemir-cli serve` on the far side through ssh and its greeting (the least
#     any remote run costs);
# at each round trip asked for (default 0 and 10 ms), each figure the median of R runs.
# Needs root (sshd, the mount). Run by hand; never part of the tests.
# shellcheck disable=SC2016  # backquotes in single quotes are Markdown, not commands
set -euo pipefail

usage() {
  cat << 'EOF_USAGE'
usage: bench/remote.sh [-r RUNS] [-d MS]... [--no-big] [--no-sshfs] [DIR]
  DIR        where the data, the keys and the far folder live (default /tmp/tandemir-remote)
  -r RUNS    runs per figure, the median is shown (default 3)
  -d MS      a one-way delay in milliseconds (the round trip is twice it); repeatable
             (default: 0 and 5, that is 0 and 10 ms round trips)
  --no-big   skip the 1 GiB file
  --no-sshfs skip rsync onto the sshfs mount
Environment: BUILD_DIR (default build-bench) for the Release tree this script builds.
EOF_USAGE
}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=3
delays=()
dir=/tmp/tandemir-remote
do_big=1 do_sshfs=1
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    -r) runs=${2:?-r needs a number}; shift ;;
    -d) delays+=("${2:?-d needs milliseconds}"); shift ;;
    --no-big) do_big=0 ;;
    --no-sshfs) do_sshfs=0 ;;
    -*) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
    *) dir=$1 ;;
  esac
  shift
done
[ ${#delays[@]} -gt 0 ] || delays=(0 5)
[ "$(id -u)" = 0 ] || { echo "bench/remote.sh needs root (sshd, sshfs)" >&2; exit 1; }
note() { printf '%s\n' "$*" >&2; }
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
log=$dir/remote.log
: > "$log"

for tool in rsync:rsync sshfs:sshfs /usr/sbin/sshd:openssh-server; do
  command -v "${tool%%:*}" > /dev/null ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${tool#*:}" >> "$log" 2>&1
done

build=${BUILD_DIR:-$root/build-bench}
note "building tandemir-cli, remote_push and latency_proxy (Release) in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANDEMIR_GUI=OFF \
  -DTANDEMIR_TESTS=OFF >> "$log" 2>&1
cmake --build "$build" --target tandemir-cli remote_push latency_proxy >> "$log" 2>&1
cli=$build/src/cli/tandemir-cli
proxy_program=$build/bench/latency_proxy
push_program=$build/bench/remote_push

# --- The far machine: sshd on loopback, keys of the run, a client configuration ------------
keys=$dir/keys
rm -rf "$keys"
mkdir -p "$keys" /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$keys/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$keys/id"
cp "$keys/id.pub" "$keys/authorized_keys"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
sshd_port=$(free_port)
cat > "$keys/sshd_config" << EOF_SSHD
Port $sshd_port
ListenAddress 127.0.0.1
HostKey $keys/host_key
PidFile $keys/sshd.pid
AuthorizedKeysFile $keys/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
Subsystem sftp /usr/lib/openssh/sftp-server -e -l DEBUG3 2>> $keys/sftp.log
EOF_SSHD
cat > "$keys/ssh_config" << EOF_SSH
Host *
  IdentityFile $keys/id
  IdentitiesOnly yes
  UserKnownHostsFile /dev/null
  StrictHostKeyChecking no
  BatchMode yes
  LogLevel ERROR
EOF_SSH
# The ssh our programs start (TANDEMIR_SSH), with the run's keys.
printf '#!/bin/sh\nexec ssh -F %s "$@"\n' "$keys/ssh_config" > "$keys/ssh"
chmod 700 "$keys/ssh"
export TANDEMIR_SSH=$keys/ssh
/usr/sbin/sshd -f "$keys/sshd_config" -E "$keys/sshd.log"
mount_point=$dir/mount
proxy_pid=
cleanup() {
  mountpoint -q "$mount_point" 2> /dev/null && fusermount -u "$mount_point" 2> /dev/null
  [ -z "$proxy_pid" ] || kill "$proxy_pid" 2> /dev/null || true
  [ ! -f "$keys/sshd.pid" ] || kill "$(cat "$keys/sshd.pid")" 2> /dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM
for _ in $(seq 100); do grep -q "Server listening" "$keys/sshd.log" 2> /dev/null && break; sleep 0.05; done

# --- The data, kept for the next run ---------------------------------------------------------
data=$dir/data
if [ ! -f "$data/small.made" ]; then
  note "making 5,000 small files (kept)"
  rm -rf "$data/small"
  for ((i = 0; i < 5000; i++)); do
    folder=$data/small/d$((i % 50))
    [ "$i" -ge 50 ] || mkdir -p "$folder"
    head -c $((RANDOM % 8193)) /dev/urandom > "$folder/f$i.bin"
  done
  touch "$data/small.made"
fi
if [ "$do_big" = 1 ] && [ ! -f "$data/big.made" ]; then
  note "making a 1 GiB file (kept)"
  mkdir -p "$data/big"
  head -c 1G /dev/urandom > "$data/big/big.bin"
  touch "$data/big.made"
fi
far=$dir/far

# --- Timing ----------------------------------------------------------------------------------
times=$dir/times
rm -rf "$times"
mkdir -p "$times"
timed() {
  local start end
  start=$EPOCHREALTIME
  if "$@" > /dev/null 2>> "$log"; then
    end=$EPOCHREALTIME
    secs=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
  else
    echo "failed: $*" >> "$log"
    secs=fail
  fi
}
record() { echo "$2" >> "$times/$1"; }
median() {
  local file=$times/$1
  if [ ! -s "$file" ]; then echo "-"; return; fi
  if grep -qx fail "$file"; then echo failed; return; fi
  sort -g "$file" | awk '{ v[NR] = $1 } END {
    if (NR % 2) m = v[(NR + 1) / 2]; else m = (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f", m }'
}
fresh_far() { rm -rf "$far"; mkdir -p "$far"; sync; }
# The SFTP requests the far side has served so far: one log line each at DEBUG3, beside the
# lines of its answers ("sent ...").
requests() {
  grep 'request [0-9]*: ' "$keys/sftp.log" 2> /dev/null | grep -vc 'request [0-9]*: sent ' || true
}
store=$dir/store.db
rm -f "$store"
"$cli" --store "$store" add far-small "$data/small/" "$mount_point/small/" --subdirs > /dev/null

for d in "${delays[@]}"; do
  port=$(free_port)
  "$proxy_program" "$port" "$sshd_port" "$d" > "$dir/proxy.out" &
  proxy_pid=$!
  for _ in $(seq 100); do grep -q listening "$dir/proxy.out" 2> /dev/null && break; sleep 0.05; done
  ssh_cmd="ssh -F $keys/ssh_config -p $port"
  for r in $(seq "$runs"); do
    note "round trip $((2 * d)) ms: run $r of $runs"
    fresh_far
    timed rsync -rt -e "$ssh_cmd" "$data/small/" "root@127.0.0.1:$far/small/"
    record "$d-small-rsync" "$secs"
    fresh_far
    mkdir -p "$far/small"
    timed "$push_program" 127.0.0.1 "$port" "$data/small/" "$far/small/" "$cli"
    record "$d-small-push" "$secs"
    if [ "$do_big" = 1 ]; then
      fresh_far
      timed rsync -rt -e "$ssh_cmd" "$data/big/" "root@127.0.0.1:$far/big/"
      record "$d-big-rsync" "$secs"
      fresh_far
      mkdir -p "$far/big"
      timed "$push_program" 127.0.0.1 "$port" "$data/big/" "$far/big/" "$cli"
      record "$d-big-push" "$secs"
    fi
    if [ "$do_sshfs" = 1 ]; then
      fresh_far
      mkdir -p "$mount_point"
      if sshfs -F "$keys/ssh_config" -p "$port" "root@127.0.0.1:$far" "$mount_point" \
        >> "$log" 2>&1; then
        timed rsync -rt "$data/small/" "$mount_point/small/"
        record "$d-small-sshfs" "$secs"
        if [ "$do_big" = 1 ]; then
          timed rsync -rt "$data/big/" "$mount_point/big/"
          record "$d-big-sshfs" "$secs"
        fi
        fusermount -u "$mount_point"
      else
        note "sshfs could not mount the far folder; see $log"
        record "$d-small-sshfs" fail
      fi
      # Ours onto a fresh mount of an empty far folder, so that nothing the mount cached is used.
      fresh_far
      if sshfs -F "$keys/ssh_config" -p "$port" "root@127.0.0.1:$far" "$mount_point" \
        >> "$log" 2>&1; then
        before=$(requests)
        timed "$cli" --store "$store" sync --create-roots far-small
        record "$d-small-ours" "$secs"
        record "$d-small-requests" "$(awk -v a="$before" -v b="$(requests)" \
          'BEGIN { printf "%.1f", (b - a) / 5000 }')"
        fusermount -u "$mount_point"
      else
        note "sshfs could not mount the far folder; see $log"
        record "$d-small-ours" fail
      fi
    fi
    timed sh -c 'printf "" | "$1" -F "$2" -p "$3" root@127.0.0.1 "$4 serve" > /dev/null; true' sh \
      ssh "$keys/ssh_config" "$port" "'$cli'"
    record "$d-connect" "$secs"
  done
  kill "$proxy_pid" 2> /dev/null || true
  wait "$proxy_pid" 2> /dev/null || true
  proxy_pid=
done

{
  printf '### To a far side over ssh on loopback (seconds, median of %s)\n\n' "$runs"
  line='| copy |'
  rule='|---|'
  for d in "${delays[@]}"; do line+=" RTT $((2 * d)) ms |"; rule+='---:|'; done
  echo "$line"
  echo "$rule"
  row() {
    local text="| $1 |" d
    for d in "${delays[@]}"; do text+=" $(median "$d-$2") |"; done
    echo "$text"
  }
  row '5,000 files of 0-8 KiB: `rsync -rt -e ssh`' small-rsync
  row '5,000 files of 0-8 KiB: our push (`tandemir-cli serve` there)' small-push
  if [ "$do_sshfs" = 1 ]; then
    row '5,000 files of 0-8 KiB: `rsync -rt` onto sshfs' small-sshfs
    row '5,000 files of 0-8 KiB: `tandemir-cli sync` onto sshfs' small-ours
    row '  its SFTP requests per file' small-requests
  fi
  if [ "$do_big" = 1 ]; then
    row '1 GiB file: `rsync -rt -e ssh`' big-rsync
    row '1 GiB file: our push' big-push
    [ "$do_sshfs" = 0 ] || row '1 GiB file: `rsync -rt` onto sshfs' big-sshfs
  fi
  row 'start `tandemir-cli serve` on the far side and end it (ssh and the greeting)' connect
  echo
} | tee "$dir/remote.md"
note "table written to $dir/remote.md; commands' errors, if any, in $log"
