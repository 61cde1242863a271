# Shared by the Windows scripts: the cross toolchain, the cross-built Qt, the build tree and a
# headless wine prefix to run it in. Sourced after common.sh, not run.

WIN_BUILD_DIR=${WIN_BUILD_DIR:-$ROOT/build-win}
WIN_DEPS_DIR=${WIN_DEPS_DIR:-$ROOT/build-win-deps}
WIN_PACKAGES=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64 zip zstd)
QT_WIN_ARCHIVE_NAME=qt6.4.2-mingw64-shared.tar.zst
QT_WIN_ARCHIVE_SHA256=24afd21a81646921dbfaf382448f56b30ca6f94f2d97cd7158e8fbf556fd44db
MINGW_RUNTIME_DIRS=(/usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)

install_windows_packages() {
  local linux=("${PACKAGES[@]}")
  PACKAGES=("${WIN_PACKAGES[@]}")
  install_packages
  PACKAGES=("${linux[@]}")
}

# The prefix of Qt built for Windows: unpacked from the archive kept beside the project (its
# checksum checked), else built from Debian's source by build-qt-windows.sh. Prints its path.
windows_qt_prefix() {
  local prefix=$WIN_DEPS_DIR/qt6-win-shared
  if [ -f "$prefix/lib/cmake/Qt6/Qt6Config.cmake" ]; then
    echo "$prefix"
    return 0
  fi
  mkdir -p "$WIN_DEPS_DIR"
  local archive candidate
  for candidate in "${TANDEMIR_QT_WIN_ARCHIVE:-}" "$ROOT/../shared/toolchains/$QT_WIN_ARCHIVE_NAME" \
    "/work/shared/toolchains/$QT_WIN_ARCHIVE_NAME"; do
    if [ -n "$candidate" ] && [ -f "$candidate" ]; then
      archive=$candidate
      break
    fi
  done
  if [ -n "${archive:-}" ]; then
    echo "$QT_WIN_ARCHIVE_SHA256  $archive" | sha256sum -c --quiet - >&2 ||
      { echo "windows.sh: $archive does not match its checksum" >&2; return 1; }
    tar -I zstd -xf "$archive" -C "$WIN_DEPS_DIR"
  else
    echo "windows.sh: no $QT_WIN_ARCHIVE_NAME found; building Qt from source" >&2
    bash "$ROOT/scripts/build-qt-windows.sh" "$WIN_DEPS_DIR" >&2
  fi
  echo "$prefix"
}

# configure_windows_build QT_PREFIX [TARGET...]
configure_windows_build() {
  local qt=$1
  shift
  local werror=OFF
  [ "${CI:-}" = "true" ] && werror=ON
  cmake -S "$ROOT" -B "$WIN_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" -DCMAKE_PREFIX_PATH="$qt" \
    -DMINGW_EXTRA_ROOTS="$qt" -DQT_HOST_PATH=/usr \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DTANDEMIR_WERROR="$werror" \
    -DTANDEMIR_TESTS=ON -DTANDEMIR_GUI=ON >/dev/null
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake --build "$WIN_BUILD_DIR" --parallel "${targets[@]}"
}

# A wine prefix of the build's own, with no display needed: the null graphics driver, the DLLs
# of Qt and of the compiler's runtime on the search path, Qt's variables spelt as wine passes them.
setup_wine() {
  local qt=$1
  export WINEPREFIX=$WIN_BUILD_DIR/wine-prefix
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
  export LANG=C.UTF-8 TZ=${TZ:-Europe/Berlin}
  wineserver -k >/dev/null 2>&1 || true
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
    wineserver -w
  fi
  wineserver -p >/dev/null 2>&1 || true
  local dirs=("$qt/bin" "${MINGW_RUNTIME_DIRS[@]}") path="" d
  for d in "${dirs[@]}"; do path="$path${path:+;}$(winepath -w "$d" 2>/dev/null)"; done
  export WINEPATH=$path
  export WINEQT_QPA_PLATFORM=offscreen WINEQT_FORCE_STDERR_LOGGING=1
  export WINEQT_QPA_FONTDIR='Z:\usr\share\fonts\truetype\dejavu'
  export WINEQT_PLUGIN_PATH
  WINEQT_PLUGIN_PATH=$(winepath -w "$qt/plugins" 2>/dev/null)
}
