#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for SECONDS (default 20).
# Longer runs: scripts/fuzz.sh 3600
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
for target in bridge_fuzz url_fuzz path_fuzz glob_fuzz; do
  corpus="tests/fuzz/corpus/${target%_fuzz}"
  work="build/fuzz/corpus-${target}"
  mkdir -p "$work"
  echo "fuzz: $target for ${seconds}s"
  "build/fuzz/tests/fuzz/$target" "$work" "$corpus" -max_total_time="$seconds" -max_len=65536 \
    -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 2>&1 | tail -n 3
done
