#!/usr/bin/env bash
# Tree snapshot side by side with `tar -x` of the same tree onto the same file
# system: 100,000 small files and three large ones. Ours syncs from the
# reference server with every chunk already in the chunk store (warm), into a
# fresh workspace each run. Prints both medians and, last, "ratio: X" =
# tar time / our time (higher is better).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/ratio.sh"
bin="${VESK_BENCH_BIN:?run through scripts/bench}/bench-materialize"
count="${MATERIALIZE_BENCH_FILES:-100000}"
base="${MATERIALIZE_BENCH_DIR:-${TMPDIR:-/tmp}/vesk-materialize-bench-$count}"
tree="$base/tree"
work="$base/work"
runs="${BENCH_RUNS:-5}"

if [[ ! -f "$base/ready" ]]; then
  rm -rf "$base"
  mkdir -p "$tree" "$work"
  "$bin" --generate "$tree" "$count"
  tar -cf "$base/tree.tar" -C "$tree" .
  touch "$base/ready"
fi

t_ours=$("$bin" --sync "$tree" "$work" "$runs" | awk '/^sync:/ {print $2}')
out="$base/tar-out"
rm -rf "$out"
mkdir -p "$out"
t_tar=$(median_seconds "d=\$(mktemp -d -p '$out'); tar -xf '$base/tree.tar' -C \"\$d\"")
rm -rf "$out"

printf 'files: %s small, 3 large\n' "$count"
printf 'ours (tree snapshot, warm store): %.4f s\n' "$t_ours"
printf 'tar -x: %.4f s\n' "$t_tar"
printf 'ratio: %.3f\n' "$(echo "$t_tar / $t_ours" | bc -l)"
