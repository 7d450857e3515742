#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and script
# tests (optimised build), the same under AddressSanitizer + UBSan, and a short
# bounded run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs="$(nproc)"
cmake --preset dev >/dev/null
cmake --build --preset dev -j "$jobs"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"

scripts/fuzz.sh "${KORVEL_FUZZ_SECONDS:-20}"

echo "== sanitizer build"
ctest --preset asan -j "$jobs" --timeout 600
echo "== optimised build"
ctest --preset dev -j "$jobs" --timeout 600
