#!/usr/bin/env bash
# The depot browser's tree rebuild (filter_depot_entries) over synthetic
# listings of 100k and 1M paths of depth 3 to 8: the median time of one
# rebuild with an empty and a selective query, the tree fully expanded and
# collapsed, and, last, "ratio: X" = the time of `grep -i QUERY paths.txt |
# sort` / our rebuild time on 100k paths with the selective query (higher is
# better; the rebuild must also stay under one 120 Hz frame, 8.3 ms).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/ratio.sh"
bin="${VESK_BENCH_BIN:?run through scripts/bench}/bench-filter_depot_entries"
dir="${TMPDIR:-/tmp}"
query=hero

for n in 100000 1000000; do
  file="$dir/vesk-depot-paths-$n.txt"
  "$bin" --generate "$n" >"$file"
  cat "$file" >/dev/null
  echo "== $n paths"
  for q in "" "$query"; do
    for mode in collapsed expanded; do
      read -r ms rows < <("$bin" --time "$file" "$q" "$mode")
      printf 'query %-6s %-9s %9.3f ms per rebuild (%s rows)\n' "'$q'" "$mode" "$ms" "$rows"
    done
  done
done

file="$dir/vesk-depot-paths-100000.txt"
read -r ours _ < <("$bin" --time "$file" "$query" collapsed)
t_grep=$(median_seconds "grep -i '$query' '$file' | sort")
printf 'grep -i | sort: %.3f ms, ours: %.3f ms\n' "$(echo "$t_grep * 1000" | bc -l)" "$ours"
printf 'ratio: %.3f\n' "$(echo "$t_grep * 1000 / $ours" | bc -l)"
