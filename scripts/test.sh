#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and script
# tests (optimised build), the same under AddressSanitizer + UBSan, a short
# bounded run of each fuzz target, and the Windows build's tests under Wine.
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

echo "== Windows build (under Wine)"
scripts/windows-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
scripts/windows-run.sh --prepare
status=0
ctest --preset windows -j "$jobs" --timeout 600 || status=$?
scripts/windows-run.sh --stop
exit "$status"
