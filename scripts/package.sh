#!/usr/bin/env bash
# Builds the Debian package: a Release tree with Debian's build flags and the prefix /usr, then
# cpack. lintian reports on the package; its path is printed last.
#   scripts/package.sh            (tree: build-deb, or PACKAGE_BUILD_DIR; output: dist/)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
PACKAGE_BUILD_DIR=${PACKAGE_BUILD_DIR:-$ROOT/build-deb}
OUT=${OUT:-$ROOT/dist}
# cpack's dependency list needs file and dpkg-shlibdeps; lintian reports on the result.
PACKAGES+=(file dpkg-dev lintian)
install_packages
umask 022

# Hardening and optimisation as Debian's own packages are built; -g stays out, cpack strips.
CXXFLAGS=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS | sed 's/ -g / /')
CPPFLAGS=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)
LDFLAGS=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)
cmake -S "$ROOT" -B "$PACKAGE_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DTANDEMIR_TESTS=OFF -DTANDEMIR_GUI=ON \
  -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" >/dev/null
cmake --build "$PACKAGE_BUILD_DIR" --parallel --target tandemir tandemir-cli tandemir_packaging_files
mkdir -p "$OUT"
(cd "$PACKAGE_BUILD_DIR" && cpack -G DEB -B "$OUT" >/dev/null)
rm -rf "$OUT/_CPack_Packages"
deb=$(ls -t "$OUT"/tandemir_*.deb | head -n 1)
lintian --info "$deb" || true
echo "$deb"
