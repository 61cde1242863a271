#!/usr/bin/env bash
# Counts what one copied file costs: the system calls of `tandemir-cli sync` of N small files
# into an empty local folder (strace -f -c; futex left out, as it counts waits between threads,
# not work), and the SFTP requests the far side serves when the same files are synced onto an
# sshfs mount of a folder on an sshd on loopback, behind a TCP proxy that adds a round trip
# (bench/latency_proxy; this kernel has no netem). Each is counted twice: new files, then the
# same files again over targets made older (each copy replaces one). Prints per copied file the
# total and every call or request that comes at least once every ten files, and the time of
# each sync onto sshfs.
# Needs root (sshd, the mount) for the sshfs part. Run by hand; never part of the tests.
set -euo pipefail

usage() {
  cat << 'EOF_USAGE'
usage: bench/calls.sh [-n FILES] [-d MS]... [--no-sshfs] [DIR]
  DIR        where the data, the keys and the mount live (default /tmp/tandemir-calls)
  -n FILES   small files to copy (default 2000, in 20 folders)
  -d MS      a one-way delay in milliseconds for the sshfs run (the round trip is twice it);
             repeatable (default: 0 and 5, that is 0 and 10 ms round trips)
  --no-sshfs only the local count
Environment: BUILD_DIR (default build-bench) for the Release tree this script builds, or CLI
for a tandemir-cli built elsewhere (to count another version with the same script).
EOF_USAGE
}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
files=2000
delays=()
dir=/tmp/tandemir-calls
do_sshfs=1
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    -n) files=${2:?-n needs a number}; shift ;;
    -d) delays+=("${2:?-d needs milliseconds}"); shift ;;
    --no-sshfs) do_sshfs=0 ;;
    -*) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
    *) dir=$1 ;;
  esac
  shift
done
[ ${#delays[@]} -gt 0 ] || delays=(0 5)
note() { printf '%s\n' "$*" >&2; }
command -v strace > /dev/null || { note "bench/calls.sh needs strace"; exit 1; }
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
log=$dir/calls.log
: > "$log"

build=${BUILD_DIR:-$root/build-bench}
note "building tandemir-cli and latency_proxy (Release) in $build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTANDEMIR_GUI=OFF \
  -DTANDEMIR_TESTS=OFF >> "$log" 2>&1
cmake --build "$build" --target tandemir-cli latency_proxy >> "$log" 2>&1
cli=${CLI:-$build/src/cli/tandemir-cli}
proxy_program=$build/bench/latency_proxy

data=$dir/data
if [ ! -f "$data/made-$files" ]; then
  note "making $files small files (kept)"
  rm -rf "$data"
  for ((i = 0; i < files; i++)); do
    folder=$data/small/d$((i % 20))
    [ "$i" -ge 20 ] || mkdir -p "$folder"
    head -c $((RANDOM % 8193)) /dev/urandom > "$folder/f$i.bin"
  done
  touch "$data/made-$files"
fi

# A sync of the data into TARGET with a store and a state folder of its own, so that nothing of
# an earlier run (the last complete sync) changes what this one does.
sync_into() {
  local target=$1
  shift
  rm -rf "$dir/store.db" "$dir/state"
  "$cli" --store "$dir/store.db" add calls "$data/small/" "$target/" --subdirs > /dev/null
  XDG_STATE_HOME=$dir/state "$@" "$cli" --store "$dir/store.db" sync --no-log --create-roots calls \
    > "$dir/sync.out" 2>> "$log"
  grep -q "copied: $files, failed: 0" "$dir/sync.out" ||
    { note "the sync did not copy every file:"; tail -n 2 "$dir/sync.out" >&2; exit 1; }
}

# Lines "NAME COUNT" on standard input: the total per file and each name at 0.1 a file or more.
per_file() {
  awk -v n="$files" '{ total += $2; count[$1] += $2 } END {
    printf "  %-22s %6.1f\n", "per copied file", total / n
    for (name in count) if (count[name] / n >= 0.1) printf "  %-22s %6.2f\n", name, count[name] / n
  }' | { IFS= read -r total; echo "$total"; sort -k2 -g -r; }
}

echo "### $files files of 0-8 KiB"
echo
# Makes every file below FOLDER older than its source, so that the next sync replaces it.
age() { find "$1" -type f -exec touch -d '2020-01-01 12:00:00' {} +; }
# The calls counted in strace -c's table, one "NAME COUNT" line each.
strace_counts() {
  awk '$NF != "total" && $NF != "futex" && $1 ~ /^[0-9.]+$/ && NF >= 5 { print $NF, $4 }' "$1"
}

rm -rf "$dir/local"
echo "Local system calls, new files (strace -f -c, futex left out):"
sync_into "$dir/local" strace -f -c -o "$dir/strace.txt"
strace_counts "$dir/strace.txt" | per_file
echo
echo "Local system calls, each replacing an older file:"
age "$dir/local"
sync_into "$dir/local" strace -f -c -o "$dir/strace.txt"
strace_counts "$dir/strace.txt" | per_file
rm -rf "$dir/local"

[ "$do_sshfs" = 1 ] || exit 0
[ "$(id -u)" = 0 ] || { note "the sshfs part needs root (sshd, sshfs)"; exit 1; }
for tool in sshfs:sshfs /usr/sbin/sshd:openssh-server; do
  command -v "${tool%%:*}" > /dev/null ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${tool#*:}" >> "$log" 2>&1
done

# --- The far machine: sshd on loopback, keys of the run, its sftp server logging each request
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
/usr/sbin/sshd -f "$keys/sshd_config" -E "$keys/sshd.log"
mount_point=$dir/mount
far=$dir/far
proxy_pid=
cleanup() {
  mountpoint -q "$mount_point" 2> /dev/null && fusermount -u "$mount_point" 2> /dev/null
  [ -z "$proxy_pid" ] || kill "$proxy_pid" 2> /dev/null || true
  [ ! -f "$keys/sshd.pid" ] || kill "$(cat "$keys/sshd.pid")" 2> /dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM
for _ in $(seq 100); do grep -q "Server listening" "$keys/sshd.log" 2> /dev/null && break; sleep 0.05; done

for d in "${delays[@]}"; do
  port=$(free_port)
  "$proxy_program" "$port" "$sshd_port" "$d" > "$dir/proxy.out" &
  proxy_pid=$!
  for _ in $(seq 100); do grep -q listening "$dir/proxy.out" 2> /dev/null && break; sleep 0.05; done
  rm -rf "$far"
  mkdir -p "$far" "$mount_point"
  for what in "new files" "each replacing an older file"; do
    # A fresh mount each time, so that nothing sshfs cached of the far folder is used.
    sshfs -F "$keys/ssh_config" -p "$port" "root@127.0.0.1:$far" "$mount_point" >> "$log" 2>&1 ||
      { note "sshfs could not mount the far folder; see $log"; exit 1; }
    : > "$keys/sftp.log"
    start=$EPOCHREALTIME
    sync_into "$mount_point/small"
    end=$EPOCHREALTIME
    fusermount -u "$mount_point"
    echo
    echo "SFTP requests onto sshfs, round trip $((2 * d)) ms, $what" \
      "(sync $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", e - s }') s):"
    # One DEBUG3 line per request ("request N: NAME"), beside those of the answers ("sent ...").
    grep -o 'request [0-9]*: [a-z@.-]*' "$keys/sftp.log" | grep -v ': sent$' |
      awk '{ print $3, 1 }' | per_file
    age "$far/small"
  done
  kill "$proxy_pid" 2> /dev/null || true
  wait "$proxy_pid" 2> /dev/null || true
  proxy_pid=
done
