#!/usr/bin/env bash
# CSV export of 1M x 8 table rows into a string beside `sqlite3 -csv`
# selecting the same rows to /dev/null. The database is built once in a
# temporary folder from our own CSV, with text columns, and its output is
# checked against ours first. Prints both times and, last, "ratio: X" =
# sqlite3 time / our time (higher is better).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/ratio.sh"
bin="${VESK_BENCH_BIN:?run through scripts/bench}/bench-table_export"
command -v sqlite3 >/dev/null || { echo "sqlite3 is missing (scripts/bench-packages.txt)" >&2; exit 1; }
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
export LC_ALL=C

"$bin" --csv "$dir/rows.csv"
sqlite3 "$dir/rows.db" <<SQL
CREATE TABLE t(c0 TEXT, c1 TEXT, c2 TEXT, c3 TEXT, c4 TEXT, c5 TEXT, c6 TEXT, c7 TEXT);
.import --csv '$dir/rows.csv' t
SQL
sqlite3 -csv "$dir/rows.db" "SELECT * FROM t" | tr -d '\r' | cmp -s - "$dir/rows.csv" ||
  { echo "sqlite3 output differs from ours" >&2; exit 1; }
echo "rows: $(wc -l <"$dir/rows.csv"), bytes: $(stat -c %s "$dir/rows.csv")"
side_by_side "csv export" "'$bin' --export" "sqlite3 -csv '$dir/rows.db' 'SELECT * FROM t' >/dev/null"
