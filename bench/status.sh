#!/usr/bin/env bash
# Status scan side by side with `git status` on trees of STATUS_BENCH_FILES
# files (a list; "100000 1000000" by default), each a git repository with
# everything committed. For each size:
# - open to first answer: one process each, taking turns: ours opens the
#   workspace database, loads the state (its tracked rows into the compact
#   table) and the stat cache by the table's ids, as the status command does,
#   and answers one status (bench-status --first); git's is one `git status` (index read
#   included), each the wall time of its process; ours also as the time from
#   opening to the answer inside the process (its state freed after that).
#   Both peak resident sizes are of these processes.
# - a warm scan with no changes, then with 1% of the files touched (last-write
#   time moved, content the same, so both tools must read those files again).
#   Ours is status_scan_with plus list_untracked over the compact table with an
#   in-memory stat cache;
#   a `git status` runs after each of our scans, so both see the same load.
# - what the client holds per tracked entry between refreshes, counted by the
#   counting allocator: the tracked state and the stat cache.
# git runs with GIT_OPTIONAL_LOCKS=0 so that it never rewrites its index
# between runs. Prints, last, "ratio: X" = git time / our time for the
# no-change case of the last size (higher is better).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/ratio.sh"
bin="${VESK_BENCH_BIN:?run through scripts/bench}/bench-status"
memory_bin="${VESK_BENCH_BIN}/bench-status_memory"
sizes="${STATUS_BENCH_FILES:-100000 1000000}"
tree_base="${STATUS_BENCH_TREE:-}"
export GIT_OPTIONAL_LOCKS=0
rss_file=$(mktemp)
trap 'rm -f "$rss_file"' EXIT
peak_kib() { /usr/bin/time -f %M -o "$rss_file" "$@" >/dev/null; tail -n 1 "$rss_file"; }
mib() { echo "$1 / 1024" | bc -l; }

for size in $sizes; do
  STATUS_BENCH_FILES="$size"
  STATUS_BENCH_TREE="${tree_base:+$tree_base-$size}"
  unset tree
  source "$here/status_tree.sh"
  touched="$tree.touched"
  # Every hundredth file: 1% of the tree.
  (cd "$tree" && find . -path ./.git -prune -o -path ./.vesk -prune -o -type f -name 'f??00.txt' -print |
    sed 's|^\./||' | sort) >"$touched"

  "$bin" --prepare "$tree" >/dev/null
  read -r t_ours_first t_git_first < <(interleaved_medians "'$bin' --first '$tree'" "git -C '$tree' status --porcelain")
  answers=()
  for ((i = 0; i < ${BENCH_RUNS:-5}; i++)); do
    answers+=("$("$bin" --first "$tree" | awk '/^answer after:/ {print $3}')")
  done
  t_ours_answer=$(median_of "${answers[@]}")
  rss_ours=$(peak_kib "$bin" --first "$tree")
  rss_git=$(peak_kib git -C "$tree" status --porcelain)
  memory=$("$memory_bin" "$tree")
  state_bytes=$(awk '/^state bytes per entry:/ {print $5}' <<<"$memory")
  cache_bytes=$(awk '/^stat cache bytes per entry:/ {print $6}' <<<"$memory")

  # Touches the listed files half-way; git runs after each of our scans.
  ours=$("$bin" --scan "$tree" "$touched" "git -C '$tree' status --porcelain >/dev/null")
  t_ours_clean=$(awk '/^nochange:/ {print $2}' <<<"$ours")
  t_ours_touched=$(awk '/^touched:/ {print $2}' <<<"$ours")
  t_git_clean=$(awk '/^reference nochange:/ {print $3}' <<<"$ours")
  t_git_touched=$(awk '/^reference touched:/ {print $3}' <<<"$ours")

  printf 'files: %s, touched: %s\n' "$count" "$(wc -l <"$touched")"
  printf 'no change:  ours %.4f s, git status %.4f s\n' "$t_ours_clean" "$t_git_clean"
  printf '1%% touched: ours %.4f s, git status %.4f s\n' "$t_ours_touched" "$t_git_touched"
  printf 'open to first answer: ours %.4f s (answer out after %.4f s), git status %.4f s\n' \
    "$t_ours_first" "$t_ours_answer" "$t_git_first"
  printf 'peak RSS: ours %.1f MiB, git status %.1f MiB\n' "$(mib "$rss_ours")" "$(mib "$rss_git")"
  whole_bytes=$(awk '/^whole-map state bytes per entry:/ {print $6}' <<<"$memory")
  printf 'held per tracked entry: state %s bytes (whole maps %s), stat cache %s bytes\n' "$state_bytes" \
    "$whole_bytes" "$cache_bytes"
  printf 'touched ratio: %.3f\n' "$(echo "$t_git_touched / $t_ours_touched" | bc -l)"
  ratio=$(echo "$t_git_clean / $t_ours_clean" | bc -l)
  printf 'no-change ratio at %s files: %.3f\n\n' "$count" "$ratio"
done
printf 'ratio: %.3f\n' "$ratio"
