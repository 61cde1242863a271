#!/usr/bin/env bash
# Installs what is missing, builds, and starts the window program with the given arguments
# (for example: scripts/run.sh Docs /auto).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_packages
configure_and_build tandemir tandemir-cli >/dev/null
exec "$BUILD_DIR/src/shell/tandemir" "$@"
