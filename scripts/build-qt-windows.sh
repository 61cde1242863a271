#!/usr/bin/env bash
# Builds Qt's base module for Windows (x86_64, MinGW-w64 posix threads, shared) from Debian's own
# qt6-base source package, for a machine without the prebuilt archive: about an hour of CPU.
#   scripts/build-qt-windows.sh DIR   -> DIR/qt6-win-shared, a relocatable Qt prefix
# Debian's patches are applied except the one for its Linux cross builds. The result has no SVG
# module (the archive serves no qt6-svg sources here); the window's icons then do not show.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ROOT/scripts/windows.sh"
out=${1:?usage: build-qt-windows.sh DIR}
mkdir -p "$out"
out=$(cd "$out" && pwd)
prefix=$out/qt6-win-shared
work=$out/qt6-base-src
install_windows_packages
missing=()
for p in dpkg-dev quilt perl python3 ninja-build cmake; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The source package, from a deb-src line for the archive this machine already uses: apt checks
# every file against the archive's signed index (the .dsc's own signature needs a key not here).
sources=/etc/apt/sources.list.d/tandemir-qt-src.sources
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$sources"
  apt-get update -qq
fi
rm -rf "$work"
mkdir -p "$work"
(cd "$work" && apt-get source -qq --download-only qt6-base=6.4.2+dfsg-10 &&
  dpkg-source -x --skip-patches ./*.dsc src >/dev/null)
src=$work/src
grep -v '^\s*#' "$src/debian/patches/series" | grep -v '^\s*$' | grep -vx 'cross.patch' |
  while read -r patch _; do patch -d "$src" -p1 -s <"$src/debian/patches/$patch"; done

cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DBUILD_SHARED_LIBS=ON -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_opengl=OFF -DINPUT_opengl=no \
  -DFEATURE_vulkan=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
  -DFEATURE_tabletevent=OFF -DFEATURE_zstd=OFF -DFEATURE_icu=OFF -DFEATURE_testlib=ON \
  -DFEATURE_widgets=ON -DFEATURE_gui=ON
cmake --build "$work/build" --parallel
cmake --install "$work/build"
rm -rf "$work"
echo "$prefix"
