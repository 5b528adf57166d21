#!/usr/bin/env bash
# The local diff of the Changes screen side by side with
# `git diff --no-index`: one 2 MiB text file with 1 % of its lines changed,
# as one process each, taking turns BENCH_RUNS rounds. Ours opens the
# workspace database, loads the state, rebuilds the base from the chunk store
# (compressed chunks), reads the working copy and renders the unified diff;
# git reads the two files. Prints both medians and, last, "ratio: X" = git
# time / our time (higher is better).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/ratio.sh"
ours="${VESK_BENCH_BIN:?run through scripts/bench}/bench-ui_local_diff"
dir="${UI_LOCAL_DIFF_BENCH_DIR:-${TMPDIR:-/tmp}/vesk-ui-local-diff-bench}"

rm -rf "$dir"
mkdir -p "$dir/ws"
# The chunk store and the client's folders live beside the workspace.
export VESK_CACHE_DIR="$dir/cache" VESK_CONFIG_DIR="$dir/config" LOCALAPPDATA="$dir/local"
"$ours" --prepare "$dir/ws"
git_diff="git diff --no-index --no-color '$dir/ws/base.txt' '$dir/ws/big.txt'"
"$ours" --run "$dir/ws" | sed 's/^/ours: /'
# git exits 1 when the files differ.
(eval "$git_diff" || true) | grep -c '^[-+][^-+]' | sed 's/^/git changed lines: /'
side_by_side "local diff" "'$ours' --run '$dir/ws'" "$git_diff; true"
