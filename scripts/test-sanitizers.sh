#!/usr/bin/env bash
# Builds the core and console tests under AddressSanitizer with UndefinedBehaviorSanitizer and
# under ThreadSanitizer (the presets asan and tsan), and runs them; any report fails its test.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
cd "$ROOT"
configure_and_build_preset asan
ctest --preset asan --parallel "$(nproc)" || { (cd build-asan && print_failures); exit 1; }

configure_and_build_preset tsan
# GCC 12's ThreadSanitizer knows the program's place in memory only as the kernel's default of 28
# random bits leaves it; with more it stops at start ("unexpected memory mapping"). Without
# randomisation for these processes alone it runs wherever, and nothing of the system changes.
no_aslr=()
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]; then
  no_aslr=(setarch "$(uname -m)" -R)
fi
"${no_aslr[@]}" ctest --preset tsan --parallel "$(nproc)" || {
  (cd build-tsan && print_failures)
  exit 1
}
