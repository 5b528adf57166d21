#!/usr/bin/env bash
# Shared helper for side-by-side benchmarks: source it, then call
#   side_by_side "label" "our command" "reference command" [higher_is_better_throughput]
# It runs both through farm-bench (or hyperfine, else a plain timer), prints the
# two medians and, last, "ratio: X" = reference time / our time (higher is better).
set -euo pipefail

median_seconds() {
  local cmd="$1" runs="${BENCH_RUNS:-5}"
  local times=()
  for ((i = 0; i < runs; i++)); do
    local start end
    start=$(date +%s.%N)
    bash -c "$cmd" >/dev/null 2>&1
    end=$(date +%s.%N)
    times+=("$(echo "$end - $start" | bc -l)")
  done
  printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

side_by_side() {
  local label="$1" ours="$2" reference="$3"
  local t_ours t_ref
  t_ours=$(median_seconds "$ours")
  t_ref=$(median_seconds "$reference")
  printf '%s ours: %.4f s\n' "$label" "$t_ours"
  printf '%s reference: %.4f s\n' "$label" "$t_ref"
  printf 'ratio: %.3f\n' "$(echo "$t_ref / $t_ours" | bc -l)"
}
