#!/usr/bin/env bash
# A Text filter over 1M table rows beside `grep -F -i -c` on the same lines.
# Both read the same file: grep searches it flat; ours loads its lines as a
# table model's rows, asks the model for every row's cell and builds the
# cell's canonical text first. The two counts must agree. Prints
# both times and, last, "ratio: X" = grep time / our time (higher is better).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/ratio.sh"
bin="${VESK_BENCH_BIN:?run through scripts/bench}/bench-table_filter"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
export LC_ALL=C
needle="LE12"

"$bin" --lines "$dir/names.txt"
cat "$dir/names.txt" >/dev/null
ours_count=$("$bin" --filter "$needle" "$dir/names.txt")
grep_count=$(grep -F -i -c "$needle" "$dir/names.txt")
[[ "$ours_count" == "$grep_count" ]] || { echo "row counts differ: ours $ours_count, grep $grep_count" >&2; exit 1; }
echo "matching rows: $ours_count"
# Both counts go to a file, not to /dev/null: GNU grep, seeing its output
# is /dev/null, stops at the first matching line instead of counting them
# all, and would be timed reading a few kilobytes of the file.
side_by_side "text filter" "'$bin' --filter '$needle' '$dir/names.txt' >'$dir/ours.out'" \
  "grep -F -i -c '$needle' '$dir/names.txt' >'$dir/grep.out'"
