#!/usr/bin/env bash
# The workspace watcher's start against `inotifywait -r -m` (inotify-tools)
# on the same folder tree of 10,000 folders (and 100,000 with --large): the
# median wall time of a process that watches the whole tree, ours until the
# watch is started, inotifywait until it prints "Watches established.".
# Then a burst of 10,000 file writes into the watched workspace: the number
# of WorkspaceChanged events the client gets (1 to 2 expected), the changes
# the watcher delivered and the callback's time per change. Last,
# "ratio: X" = inotifywait's time / ours on 10,000 folders (higher is better).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/ratio.sh"
bin="${VESK_BENCH_BIN:?run through scripts/bench}/bench-watcher"
start_bin="$VESK_BENCH_BIN/bench-watcher_start"
dir="${TMPDIR:-/tmp}/vesk-bench-watcher"
sizes=(10000)
[[ "${1:-}" == "--large" ]] && sizes+=(100000)

command -v inotifywait >/dev/null || { echo "inotifywait missing: scripts/bootstrap --bench" >&2; exit 1; }
echo "fs.inotify.max_user_watches: $(cat /proc/sys/fs/inotify/max_user_watches)"

declare -A ratio_at
for n in "${sizes[@]}"; do
  tree="$dir/tree-$n"
  if [[ ! -d "$tree" ]]; then "$start_bin" --tree "$tree" "$n"; fi
  ours="'$start_bin' '$tree'"
  reference="log=\$(mktemp); inotifywait -r -m '$tree' >/dev/null 2>\$log & p=\$!; \
until grep -q 'Watches established.' \$log; do sleep 0.001; done; kill \$p; wait \$p 2>/dev/null; rm -f \$log"
  read -r t_ours t_ref < <(interleaved_medians "$ours" "$reference")
  read -r inside folders < <("$start_bin" "$tree")
  printf '== %s folders (%s watched)\n' "$n" "$folders"
  printf 'ours: %.1f ms (the start itself %.1f ms), inotifywait -r -m: %.1f ms\n' \
    "$(echo "$t_ours * 1000" | bc -l)" "$inside" "$(echo "$t_ref * 1000" | bc -l)"
  ratio_at[$n]=$(echo "$t_ref / $t_ours" | bc -l)
done

ws="$dir/burst-ws"
rm -rf "$ws"
mkdir -p "$ws/.vesk"
read -r events changes ns < <("$bin" --burst "$ws" 10000)
printf '10000-file burst: %s WorkspaceChanged, %s changes delivered, callback %.0f ns per change\n' \
  "$events" "$changes" "$ns"
rm -rf "$ws"
printf 'ratio: %.3f\n' "${ratio_at[10000]}"
