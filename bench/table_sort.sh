#!/usr/bin/env bash
# Sorting 1M table rows (model reads and canonical texts included) beside GNU
# sort on the same lines: the file-name column ("file{n}", natural order)
# beside `sort -V`, the number column beside `sort -n`. Both orders are
# checked against the reference before anything is timed. Prints both
# times per column and, last, "ratio: X" = `sort -V` time / our time for the
# file names (higher is better).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/ratio.sh"
bin="${VESK_BENCH_BIN:?run through scripts/bench}/bench-table_sort"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
export LC_ALL=C

"$bin" --lines 0 "$dir/names.txt"
"$bin" --lines 1 "$dir/numbers.txt"
"$bin" --sort 0 --print >"$dir/ours-names.txt"
sort -V "$dir/names.txt" >"$dir/ref-names.txt"
cmp -s "$dir/ours-names.txt" "$dir/ref-names.txt" || { echo "file-name order differs from sort -V" >&2; exit 1; }
"$bin" --sort 1 --print >"$dir/ours-numbers.txt"
sort -n "$dir/numbers.txt" >"$dir/ref-numbers.txt"
cmp -s "$dir/ours-numbers.txt" "$dir/ref-numbers.txt" || { echo "number order differs from sort -n" >&2; exit 1; }

t_num=$(median_seconds "'$bin' --sort 1")
t_sort_n=$(median_seconds "sort -n '$dir/numbers.txt'")
printf 'numbers ours: %.4f s\n' "$t_num"
printf 'numbers sort -n: %.4f s\n' "$t_sort_n"
printf 'numbers ratio: %.3f\n' "$(echo "$t_sort_n / $t_num" | bc -l)"
side_by_side "file names" "'$bin' --sort 0" "sort -V '$dir/names.txt'"
