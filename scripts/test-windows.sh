#!/usr/bin/env bash
# Cross-builds both programs and every test for Windows and runs the tests under wine, headless.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
source "$ROOT/scripts/windows.sh"
install_windows_packages
qt=$(windows_qt_prefix)
configure_windows_build "$qt"
setup_wine "$qt"
# The wine server was started to outlive each test program; it ends with the run.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
cd "$WIN_BUILD_DIR"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600
