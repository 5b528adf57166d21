#!/usr/bin/env bash
# Shared by the status benchmarks: source it with $bin naming bench-status.
# Makes $tree the STATUS_BENCH_FILES-file tree (100,000 by default), a git
# repository with everything committed, generated once and kept, then
# settles it: every file at least 60 s old and git's index up to date.
set -euo pipefail
count="${STATUS_BENCH_FILES:-100000}"
tree="${STATUS_BENCH_TREE:-${TMPDIR:-/tmp}/vesk-status-bench-$count}"

if [[ ! -f "$tree/.git/vesk-bench-ready" ]]; then
  rm -rf "$tree"
  mkdir -p "$tree"
  "$bin" --generate "$tree" "$count"
  git -C "$tree" init -q
  git -C "$tree" add -A
  git -C "$tree" -c user.name=bench -c user.email=bench@localhost commit -q -m "status benchmark tree"
  touch "$tree/.git/vesk-bench-ready"
fi
# A workspace database in the tree is none of git's business.
grep -qx '/.vesk/' "$tree/.git/info/exclude" 2>/dev/null || echo '/.vesk/' >>"$tree/.git/info/exclude"

# Start from a settled tree with git's index up to date. The benchmarks run
# git with GIT_OPTIONAL_LOCKS=0, which would also keep this status from
# writing the refreshed index: after the files' times moved, every later
# git status would read every file again.
find "$tree" -path "$tree/.git" -prune -o -path "$tree/.vesk" -prune -o -type f -newermt '-10 seconds' \
  -exec touch -d '-60 seconds' {} +
GIT_OPTIONAL_LOCKS=1 git -C "$tree" status --porcelain >/dev/null
sleep 2.5
