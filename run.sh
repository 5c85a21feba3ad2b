#!/usr/bin/env bash
# Installs what is missing, builds, and starts the capture module on the built-in
# simulated devices. Ctrl+C (or SIGTERM) closes it cleanly.
set -euo pipefail
cd "$(dirname "$0")"
./test.sh build
exec build/app/WDMVistamod "$@"
