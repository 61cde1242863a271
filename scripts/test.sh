#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the Linux build, the core and
# console tests under the sanitizers (left out when TANDEMIR_NO_SANITIZERS=1), then the Windows
# build under wine (left out when TANDEMIR_NO_WINDOWS=1), and last the format of the C++ files.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
configure_and_build
(
  export QT_QPA_PLATFORM=offscreen
  cd "$BUILD_DIR"
  ctest --output-on-failure --parallel "$(nproc)" --timeout 300 || { print_failures; exit 1; }
)
if [ "${TANDEMIR_NO_SANITIZERS:-}" != "1" ]; then
  bash "$ROOT/scripts/test-sanitizers.sh"
fi
if [ "${TANDEMIR_NO_WINDOWS:-}" != "1" ]; then
  bash "$ROOT/scripts/test-windows.sh"
fi
# Last, so that a file left unformatted does not hide what the tests found.
bash "$ROOT/scripts/check-format.sh"
