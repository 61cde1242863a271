#!/usr/bin/env bash
# Runs the media table on the kernel drivers users' sticks and shares meet (vfat, exfat, cifs,
# nfs) where the running kernel lacks them: boots Debian's own kernel under qemu in software
# emulation (no KVM needed), with this machine's root shared read-only over 9p; the guest chroots
# into it and runs build/tests/media/media_tests as root on loop images in its own tmpfs. The
# network rows serve their share inside the guest, on its own loopback (no network leaves it):
# Samba's smbd for the kernel's SMB 3.1.1 client, the kernel's NFS server for NFS 4.2
# (tests/media/share.sh). Run by hand, as root, after a build of build/ (scripts/test.sh or
# cmake --build build --target media_tests):
#
#   scripts/media-vm.sh                    # the vfat, exfat, cifs and nfs rows of the media table
#   scripts/media-vm.sh 'Media/*/cifs'     # or any gtest filter
#   MEDIA_VM_COMMAND='sh /work/probe.sh' scripts/media-vm.sh   # a command of one's own instead
#
# The kernel package is fetched with apt-get download and unpacked into build-vm/ (never
# installed). Timings under emulation mean nothing; behaviour is the kernel's own. The guest's
# output is kept in build-vm/vm.log.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

WORK=${MEDIA_VM_DIR:-$ROOT/build-vm}
FILTER=${1:-'Media/MediaTest.*/vfat:Media/MediaTest.*/exfat:Media/MediaTest.*/cifs:Media/MediaTest.*/nfs'}
CPUS=${MEDIA_VM_CPUS:-2}
TESTS=$BUILD_DIR/tests/media/media_tests
COMMAND=${MEDIA_VM_COMMAND:-"XDG_STATE_HOME=/tmp/state TANDEMIR_MEDIA_SHARES=1 TZ='${TZ:-}' '$TESTS' --gtest_filter='$FILTER'"}
[ -x "$TESTS" ] || { echo "media-vm: build $TESTS first" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "media-vm: run as root (the guest mounts loop images)" >&2; exit 2; }

PACKAGES=(qemu-system-x86 busybox-static cpio kmod dosfstools exfatprogs e2fsprogs procps
  samba cifs-utils nfs-kernel-server rpcbind)
install_packages

mkdir -p "$WORK"
cd "$WORK"
if [ ! -d kernel/boot ]; then
  # The newest 6.1 kernel the archive holds; unsigned, so that nothing but the image is needed.
  package=$(apt-cache search --names-only '^linux-image-6\.1\.0-[0-9]+-amd64-unsigned$' |
    awk '{print $1}' | sort -V | tail -1)
  [ -n "$package" ] || { echo "media-vm: no linux-image-6.1.0-*-amd64-unsigned here" >&2; exit 2; }
  rm -f linux-image-*.deb
  apt-get download "$package"
  dpkg -x linux-image-*.deb kernel
fi
version=$(ls kernel/lib/modules | head -1)
depmod -b kernel "$version"

# The initramfs: busybox, the modules for 9p, loop and the file systems (with what they need, in
# load order; cifs asks for its ciphers and hashes only when it signs, so they are named), and an
# init that runs the tests in a chroot of the host's root.
rm -rf initrd && mkdir -p initrd/bin initrd/modules
cp /bin/busybox initrd/bin/busybox
: >initrd/modules/order
for module in virtio_pci 9pnet_virtio 9p loop fat vfat exfat nls_utf8 nls_ascii nls_cp437 nls_iso8859_1 \
  ext4 cmac sha512_generic gcm ccm ecb ctr ghash_generic des_generic cifs nfsv4 nfsd; do
  modprobe -d "$WORK/kernel" -S "$version" --show-depends "$module" 2>/dev/null |
    awk '$1 == "insmod" {print $2}' | while read -r ko; do
      base=$(basename "$ko")
      grep -qx "$base" initrd/modules/order && continue
      cp "$ko" initrd/modules/
      echo "$base" >>initrd/modules/order
    done
done
cat >initrd/init <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc 2>/dev/null || { mkdir -p /proc; mount -t proc proc /proc; }
mkdir -p /sys /dev /host && mount -t sysfs sys /sys && mount -t devtmpfs dev /dev
for ko in \$(cat /modules/order); do insmod /modules/\$ko 2>/dev/null; done
mount -t 9p -o trans=virtio,version=9p2000.L,ro host0 /host
mount -t proc proc /host/proc && mount -t sysfs sys /host/sys && mount -t devtmpfs dev /host/dev
mount -t tmpfs -o size=1g tmp /host/tmp
# What the servers write: their state and pid files.
mount -t tmpfs run /host/run && mount -t tmpfs nfs /host/var/lib/nfs
ip link set lo up
echo "media-vm: kernel \$(uname -r); \$(grep -wE 'vfat|exfat|cifs|nfs4|nfsd' /proc/filesystems | tr '\n\t' '  ')"
chroot /host /bin/sh -c "cd /tmp && \$(cat /command)"
echo "media-vm: status \$?"
poweroff -f
EOF
chmod +x initrd/init
printf '%s\n' "$COMMAND" >initrd/command
(cd initrd && find . | cpio -o -H newc --quiet | gzip -1) >initrd.cpio.gz

qemu-system-x86_64 -accel tcg -m 2048 -smp "$CPUS" -nographic -no-reboot -nic none \
  -kernel "kernel/boot/vmlinuz-$version" -initrd initrd.cpio.gz \
  -append "console=ttyS0 quiet panic=-1" \
  -virtfs local,path=/,mount_tag=host0,security_model=none,readonly=on,multidevs=remap | tee vm.log
grep -q '^media-vm: status 0' vm.log
