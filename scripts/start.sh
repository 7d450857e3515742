#!/usr/bin/env bash
# Installs what is missing, builds, and starts the Korvel shell.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$(nproc)" --target korvel
exec build/dev/korvel
