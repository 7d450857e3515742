#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for SECONDS (default 20), then
# prints one record line per target: executions, coverage (cov), features (ft),
# corpus size and crashes, as a row for the table in docs/fuzzing.md.
# Longer runs: scripts/fuzz.sh 3600
# One target only: scripts/fuzz.sh 3600 mime_fuzz
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-20}"
targets=(bridge_fuzz url_fuzz path_fuzz glob_fuzz mime_fuzz local_content_fuzz http_response_fuzz http_request_fuzz accelerator_fuzz)
if [[ $# -gt 1 ]]; then targets=("${@:2}"); fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# A UBSan finding stops the run like an ASan one instead of scrolling past.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
for symbolizer in /usr/lib/llvm-16/bin/llvm-symbolizer "$(command -v llvm-symbolizer || true)"; do
  if [[ -x "$symbolizer" ]]; then export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$symbolizer}"; break; fi
done

out="build/fuzz/runs"
mkdir -p "$out"
today="$(date +%F)"
records=()
failed=()
for target in "${targets[@]}"; do
  corpus="tests/fuzz/corpus/${target%_fuzz}"
  work="build/fuzz/corpus-${target}"
  log="$out/${target}.log"
  mkdir -p "$work"
  echo "fuzz: $target for ${seconds}s (log: $log)"
  # The code under test may write to stderr (the local-content handler notes
  # every missing asset); -close_fd_mask=2 drops that, while libFuzzer and the
  # sanitizers keep reporting on their own copy of the stream.
  status=0
  "build/fuzz/tests/fuzz/$target" "$work" "$corpus" -max_total_time="$seconds" -max_len=65536 \
    -rss_limit_mb=2048 -timeout=10 -close_fd_mask=2 -print_final_stats=1 \
    -artifact_prefix="$out/${target}-" >"$log" 2>&1 || status=$?

  # The last status line holds the final coverage; the stats give the executions.
  last="$(grep -a -E '^#[0-9]+' "$log" | tail -n 1 || true)"
  execs="$(grep -a -oP '^stat::number_of_executed_units: \K[0-9]+' "$log" || true)"
  [[ -n "$execs" ]] || execs="$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$last")"
  cov="$(grep -oP 'cov: \K[0-9]+' <<<"$last" || true)"
  ft="$(grep -oP 'ft: \K[0-9]+' <<<"$last" || true)"
  corp="$(grep -oP 'corp: \K[0-9]+' <<<"$last" || true)"
  crashes=0
  if [[ $status -ne 0 ]]; then
    crashes=1
    failed+=("$target")
    echo "fuzz: $target FAILED (exit $status); the end of its log:"
    tail -n 60 "$log"
  fi
  echo "fuzz: $target: ${last:-no status line}"
  records+=("| $target | $today | $seconds | ${execs:-?} | ${cov:-?} | ${ft:-?} | ${corp:-?} | $crashes |")
done

echo
echo "| Target | Date | Seconds | Executions | cov | ft | Corpus | Crashes |"
echo "|---|---|---|---|---|---|---|---|"
printf '%s\n' "${records[@]}"
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz: failed: ${failed[*]} (inputs saved as $out/<target>-crash-*)"
  exit 1
fi
