#!/usr/bin/env bash
# Status scan side by side with `git status` on the same 100,000-file tree
# (a git repository with everything committed). Times a warm scan with no
# changes, then with 1% of the files touched (last-write time moved, content
# the same, so both tools must read those files again). Our figure is
# status_scan_with plus list_untracked with an in-memory stat cache; git runs
# with GIT_OPTIONAL_LOCKS=0 so that it never rewrites its index between runs.
# Also prints both peak resident sizes, per 100,000 files: ours is the whole
# benchmark process (tracking the tree included, so an upper bound on the
# scan's), git's one `git status`; and what our scans add above the tracked
# state and stat cache the client holds anyway. Prints both times per case and, last,
# "ratio: X" = git time / our time for the no-change case (higher is better).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/ratio.sh"
bin="${VESK_BENCH_BIN:?run through scripts/bench}/bench-status"
source "$here/status_tree.sh"
touched="$tree.touched"
# Every hundredth file: 1% of the tree.
(cd "$tree" && find . -path ./.git -prune -o -path ./.vesk -prune -o -type f -name 'f??00.txt' -print |
  sed 's|^\./||' | sort) >"$touched"

export GIT_OPTIONAL_LOCKS=0
t_git_clean=$(median_seconds "git -C '$tree' status --porcelain")
rss_file=$(mktemp)
trap 'rm -f "$rss_file"' EXIT
# Touches the listed files half-way.
ours=$(/usr/bin/time -f %M -o "$rss_file" "$bin" --scan "$tree" "$touched")
rss_ours=$(tail -n 1 "$rss_file")
t_ours_clean=$(awk '/^nochange:/ {print $2}' <<<"$ours")
t_ours_touched=$(awk '/^touched:/ {print $2}' <<<"$ours")
rss_scan=$(awk '/^scan peak above state:/ {print $5}' <<<"$ours")
t_git_touched=$(median_seconds "git -C '$tree' status --porcelain")
/usr/bin/time -f %M -o "$rss_file" git -C "$tree" status --porcelain >/dev/null
rss_git=$(tail -n 1 "$rss_file")
per_100k() { echo "$1 / 1024 * 100000 / $count" | bc -l; }

printf 'files: %s, touched: %s\n' "$count" "$(wc -l <"$touched")"
printf 'no change:  ours %.4f s, git status %.4f s\n' "$t_ours_clean" "$t_git_clean"
printf '1%% touched: ours %.4f s, git status %.4f s\n' "$t_ours_touched" "$t_git_touched"
printf 'peak RSS per 100,000 files: ours %.1f MiB, git status %.1f MiB\n' \
  "$(per_100k "$rss_ours")" "$(per_100k "$rss_git")"
if [[ -n "$rss_scan" ]]; then
  printf 'peak RSS of the scans above the tracked state, per 100,000 files: ours %.1f MiB\n' "$(per_100k "$rss_scan")"
fi
printf 'touched ratio: %.3f\n' "$(echo "$t_git_touched / $t_ours_touched" | bc -l)"
printf 'ratio: %.3f\n' "$(echo "$t_git_clean / $t_ours_clean" | bc -l)"
