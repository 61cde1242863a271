# Shared by the set-up scripts: installs what the build needs and configures the build tree.
# Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}

# Debian packages for building, checking the format, testing headless and taking screenshots, and
# for checking what an install puts in place (the validators of the desktop entry, the metainfo,
# the manual pages and the systemd units).
PACKAGES=(
  build-essential cmake ninja-build pkg-config clang-format
  libsqlite3-dev libgtest-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev libqt6svg6 qt6-translations-l10n
  xvfb xauth imagemagick fonts-dejavu-core
  util-linux e2fsprogs openssh-client openssh-server
  xfsprogs btrfs-progs ntfs-3g exfat-fuse exfatprogs dosfstools
  desktop-file-utils appstream man-db groff-base systemd
)

install_packages() {
  local missing=()
  local p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}" >&2
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
}

# configure_and_build [TARGET...]: everything when no target is named.
configure_and_build() {
  local werror=OFF
  [ "${CI:-}" = "true" ] && werror=ON
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DTANDEMIR_WERROR="$werror" -DTANDEMIR_TESTS=ON \
    -DTANDEMIR_GUI=ON >/dev/null
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake --build "$BUILD_DIR" --parallel "${targets[@]}"
}

# configure_and_build_preset PRESET: the tree and the targets of a preset in CMakePresets.json
# (the sanitizer ones build into build-PRESET/ beside build/).
configure_and_build_preset() {
  local werror=OFF
  [ "${CI:-}" = "true" ] && werror=ON
  (
    cd "$ROOT"
    cmake --preset "$1" -DTANDEMIR_WERROR="$werror" >/dev/null
    cmake --build --preset "$1" --parallel
  )
}

# After a failed ctest run in the current folder: the lines of the failed tests' output that say
# what failed and where, printed last so that the end of a long log names them.
print_failures() {
  local log=Testing/Temporary/LastTest.log
  [ -f "$log" ] || return 0
  echo "== What failed, from $(pwd)/$log:" >&2
  grep -E -A2 '^(FAIL!  :|\[  FAILED  \] [^0-9]|.*: Failure$)|ERROR: (Address|Thread|Undefined|Leak)Sanitizer|runtime error:' \
    "$log" | cut -c1-400 | head -n 120 >&2 || true
}
