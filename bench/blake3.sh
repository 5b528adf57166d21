#!/usr/bin/env bash
# BLAKE3 side by side with b3sum on the same 1 GiB page-cached file: one
# thread against `b3sum --num-threads 1`, then all cores against `b3sum`.
# Prints both throughputs per mode and, last, "ratio: X" for one thread
# (our throughput / b3sum's; higher is better).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/ratio.sh"
bin="${VESK_BENCH_BIN:?run through scripts/bench}/bench-blake3"
file="${BLAKE3_BENCH_FILE:-${TMPDIR:-/tmp}/vesk-blake3-bench.bin}"
size=$((1024 * 1024 * 1024))

cached_random_file "$file" "$size"

ours=$("$bin" --digest "$file" | cut -d' ' -f1)
theirs=$(b3sum --no-names "$file")
same_digest "$ours" "$theirs" b3sum

gib_per_s() { echo "1 / $1" | bc -l; }

read -r t_ours1 t_ref1 < <(interleaved_medians "'$bin' --digest '$file'" \
  "b3sum --num-threads 1 '$file'")
read -r t_oursn t_refn < <(interleaved_medians "'$bin' --digest '$file' --parallel" \
  "b3sum '$file'")

printf 'one thread:  ours %.2f GiB/s, b3sum --num-threads 1 %.2f GiB/s\n' \
  "$(gib_per_s "$t_ours1")" "$(gib_per_s "$t_ref1")"
printf 'all cores:   ours %.2f GiB/s, b3sum %.2f GiB/s\n' \
  "$(gib_per_s "$t_oursn")" "$(gib_per_s "$t_refn")"
printf 'all-cores ratio: %.3f\n' "$(echo "$t_refn / $t_oursn" | bc -l)"
printf 'ratio: %.3f\n' "$(echo "$t_ref1 / $t_ours1" | bc -l)"
