#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit and script
# tests (optimised build), the same under AddressSanitizer + UBSan, a short
# bounded run of each fuzz target, and the Windows build's tests under Wine.
# Each part says how long it took, and the last line sums them up.
set -euo pipefail
cd "$(dirname "$0")/.."

timings=()
# Runs "$@" as the part named $1 and records its time.
part() {
  local name="$1" start=$SECONDS status=0
  shift
  "$@" || status=$?
  timings+=("$name $((SECONDS - start)) s")
  echo "== $name: $((SECONDS - start)) s"
  return "$status"
}

part setup scripts/setup.sh

jobs="$(nproc)"
configure_and_build() {
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}
part "dev build" configure_and_build dev
part "asan build" configure_and_build asan

part "fuzz build and runs" scripts/fuzz.sh "${KORVEL_FUZZ_SECONDS:-20}"

echo "== sanitizer build"
part "asan tests" ctest --preset asan -j "$jobs" --timeout 600
echo "== optimised build"
part "dev tests" ctest --preset dev -j "$jobs" --timeout 600

echo "== Windows build (under Wine)"
part "windows dependencies" scripts/windows-deps.sh
part "windows build" configure_and_build windows
scripts/windows-run.sh --prepare
status=0
part "windows tests" ctest --preset windows -j "$jobs" --timeout 600 || status=$?
scripts/windows-run.sh --stop
echo "== times: $(IFS=,; echo "${timings[*]}" | sed 's/,/, /g'); all: $SECONDS s"
exit "$status"
