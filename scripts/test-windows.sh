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
if ctest --output-on-failure --parallel "$(nproc)" --timeout 600; then exit 0; fi
# Under a loaded wine a test program now and then never starts: wine's launcher ends at once,
# having printed nothing, not even the test framework's first line. Such tests, and only when
# every failure is one of them, get one more run; a test that ran and failed fails the run.
unstarted=$(awk '
  /^[0-9]+\/[0-9]+ Testing: / { split($1, number, "/") }
  /^Output:$/ { state = 1; next }
  state == 1 { state = 2; next }
  state == 2 { if ($0 == "<end of output>") print number[1]; state = 0 }
' Testing/Temporary/LastTest.log | sort -u)
failed=$(cut -d: -f1 Testing/Temporary/LastTestsFailed.log | sort -u)
if [ -z "$failed" ] || [ -n "$(comm -23 <(echo "$failed") <(echo "$unstarted"))" ]; then
  print_failures
  exit 1
fi
echo "Running again the tests whose program never started: $(echo $failed)" >&2
ctest --output-on-failure --timeout 600 -I "0,0,0,$(echo $failed | tr ' ' ',')" || {
  print_failures
  exit 1
}
