#!/usr/bin/env bash
# The layers include downwards only: each folder may include its own headers
# and those of the folders before it in this order, never one after it.
set -euo pipefail
cd "$(dirname "$0")/.."
order=(base descriptor platform content scope bridge commands app)
status=0
for ((i = 0; i < ${#order[@]}; i++)); do
  folder="${order[$i]}"
  for ((j = i + 1; j < ${#order[@]}; j++)); do
    above="${order[$j]}"
    if hits=$(grep -rn --include='*.h' --include='*.cpp' --include='*.in' "#include \"$above/" "$folder"); then
      echo "$folder/ includes $above/, a layer above it:"
      echo "$hits"
      status=1
    fi
  done
done
[ "$status" -eq 0 ] && echo "layering: ${order[*]}: every include points downwards"
exit "$status"
