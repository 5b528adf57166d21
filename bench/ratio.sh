#!/usr/bin/env bash
# Shared helper for side-by-side benchmarks: source it, then call
#   side_by_side "label" "our command" "reference command" [higher_is_better_throughput]
# It runs the two in turn, BENCH_RUNS rounds (5 by default), prints the
# two medians and, last, "ratio: X" = reference time / our time (higher is better).
# The digest benchmarks also use the two file helpers below.
set -euo pipefail

# Makes FILE hold SIZE random bytes (kept between runs when the size is right)
# and reads it into the page cache, so both tools are timed on memory.
cached_random_file() {
  local file="$1" size="$2"
  if [[ ! -f "$file" || "$(stat -c %s "$file")" != "$size" ]]; then
    head -c "$size" /dev/urandom >"$file.tmp"
    mv "$file.tmp" "$file"
  fi
  cat "$file" >/dev/null
}

# Fails the benchmark when the two hex digests differ: a fast wrong answer
# measures nothing.
same_digest() {
  local ours="$1" theirs="$2" tool="$3"
  if [[ "$ours" != "$theirs" ]]; then
    echo "digest mismatch: ours $ours, $tool $theirs" >&2
    exit 1
  fi
}

# Times one run of CMD in seconds.
time_once() {
  local start end
  start=$(date +%s.%N)
  bash -c "$1" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

median_of() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

median_seconds() {
  local cmd="$1" runs="${BENCH_RUNS:-5}"
  local times=()
  for ((i = 0; i < runs; i++)); do times+=("$(time_once "$cmd")"); done
  median_of "${times[@]}"
}

# Runs the commands in turn, BENCH_RUNS rounds, and prints their medians on
# one line in the order given. Taking turns puts a change in the machine's
# load on every side instead of on whichever ran during it.
interleaved_medians() {
  local runs="${BENCH_RUNS:-5}" n=$# i j
  local -a cmds=("$@") times
  for ((i = 0; i < runs; i++)); do
    for ((j = 0; j < n; j++)); do times[i * n + j]=$(time_once "${cmds[j]}"); done
  done
  local -a medians=()
  for ((j = 0; j < n; j++)); do
    local -a column=()
    for ((i = 0; i < runs; i++)); do column+=("${times[i * n + j]}"); done
    medians+=("$(median_of "${column[@]}")")
  done
  echo "${medians[*]}"
}

side_by_side() {
  local label="$1" ours="$2" reference="$3"
  local t_ours t_ref
  read -r t_ours t_ref < <(interleaved_medians "$ours" "$reference")
  printf '%s ours: %.4f s\n' "$label" "$t_ours"
  printf '%s reference: %.4f s\n' "$label" "$t_ref"
  printf 'ratio: %.3f\n' "$(echo "$t_ref / $t_ours" | bc -l)"
}
