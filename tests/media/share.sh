#!/bin/sh
# Serves a fresh folder over the network on this machine's own loopback, for the media table's
# network rows: Samba's smbd (mounted by the kernel's cifs client, SMB 3.1.1) or the kernel's
# NFS server (mounted as NFS 4.2). The shared folder is an ext4 image of its own under the
# scratch folder, as a file server keeps its shares on a disk. Needs root, and a kernel with
# cifs, nfsv4 and nfsd (scripts/media-vm.sh boots one); the suite calls it as
#
#   share.sh smb|nfs start|stop SCRATCH
#
# "start" leaves the share at //127.0.0.1/media (smb) or 127.0.0.1:SCRATCH/export (nfs); "stop"
# ends what "start" began and may be called after a partial start.
set -eu

kind=$1
action=$2
S=$3
SMB_USER=root
SMB_PASSWORD=media-table

make_export() {
  mkdir -p "$S/export"
  truncate -s 96M "$S/export.img"
  mkfs.ext4 -q -F "$S/export.img"
  mount -o loop "$S/export.img" "$S/export"
}

drop_export() {
  if mountpoint -q "$S/export"; then umount "$S/export"; fi
}

smb_start() {
  make_export
  mkdir -p "$S/samba/private" "$S/samba/lock" "$S/samba/state" "$S/samba/cache" \
    "$S/samba/run" "$S/samba/ncalrpc"
  cat >"$S/smb.conf" <<EOF
[global]
  server role = standalone server
  server min protocol = SMB3_11
  disable netbios = yes
  smb ports = 445
  interfaces = lo
  bind interfaces only = yes
  private dir = $S/samba/private
  lock directory = $S/samba/lock
  state directory = $S/samba/state
  cache directory = $S/samba/cache
  pid directory = $S/samba/run
  ncalrpc dir = $S/samba/ncalrpc
  binddns dir = $S/samba/private
  usershare path =
  passdb backend = tdbsam:$S/samba/private/passdb.tdb
  log file = $S/samba/log.%m
  log level = 1
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
[media]
  path = $S/export
  read only = no
  valid users = $SMB_USER
EOF
  printf '%s\n%s\n' "$SMB_PASSWORD" "$SMB_PASSWORD" |
    smbpasswd -c "$S/smb.conf" -s -a "$SMB_USER" >"$S/samba/log.smbpasswd" 2>&1
  smbd -D -s "$S/smb.conf" -l "$S/samba"
  # smbd answers once it has written its pid and listens; wait for the port, not for a time.
  tries=0
  until [ -s "$S/samba/run/smbd.pid" ] && grep -qE ':01BD 0+:0000 0A' /proc/net/tcp /proc/net/tcp6 2>/dev/null; do
    tries=$((tries + 1))
    [ $tries -lt 600 ] || { echo "share.sh: smbd did not start" >&2; cat "$S"/samba/log.* >&2; exit 1; }
    sleep 0.1
  done
}

smb_stop() {
  if [ -s "$S/samba/run/smbd.pid" ]; then
    pid=$(cat "$S/samba/run/smbd.pid")
    kill "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null; do sleep 0.1; done
  fi
  drop_export
}

# The kernel's server is one per machine: the first start brings it up (with the shortest grace
# period it allows, in which it refuses new files), later ones only export their folder.
nfs_start() {
  make_export
  mountpoint -q /proc/fs/nfsd || mount -t nfsd nfsd /proc/fs/nfsd
  if [ "$(cat /proc/fs/nfsd/threads)" -eq 0 ]; then
    mkdir -p /var/lib/nfs/v4recovery && touch /var/lib/nfs/etab /var/lib/nfs/rmtab
    pgrep -x rpcbind >/dev/null || rpcbind
    pgrep -x rpc.mountd >/dev/null || rpc.mountd -N 2 -N 3
    rpc.nfsd -N 3 -V 4.2 -L 10 -G 10 4
  fi
  exportfs -o rw,sync,no_root_squash,no_subtree_check,insecure,fsid=0 "127.0.0.1:$S/export"
}

nfs_stop() {
  exportfs -u "127.0.0.1:$S/export" 2>/dev/null || true
  drop_export
}

"${kind}_${action}"
