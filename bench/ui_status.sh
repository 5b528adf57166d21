#!/usr/bin/env bash
# The workspace status command side by side with `git status --porcelain` on
# the status benchmark's 100,000-file tree (bench/status.sh): a warm refresh
# with no server and no agent, as one process each, the two taking turns
# BENCH_RUNS rounds after one untimed run of each (stat cache and page cache
# warm). Ours opens the workspace database, loads the state, waits for the
# absent agent, scans beside the untracked walk, tells the agent nothing
# reached it and sorts. Prints both medians and, last, "ratio: X" = git time
# / our time (higher is better).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/ratio.sh"
bin="${VESK_BENCH_BIN:?run through scripts/bench}/bench-status"
source "$here/status_tree.sh"
ours="${VESK_BENCH_BIN}/bench-ui_status"

"$ours" --prepare "$tree"
export GIT_OPTIONAL_LOCKS=0
export VESK_AGENT_IPC="vesk-bench-no-agent-$$"
# The first run writes the stat cache of every file.
"$ours" --run "$tree"
git -C "$tree" status --porcelain | wc -l | sed 's/^/git changes: /'
side_by_side "status" \
  "'$ours' --run '$tree'" "git -C '$tree' status --porcelain"
