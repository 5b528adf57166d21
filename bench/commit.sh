#!/usr/bin/env bash
# Commit of 10,000 files of mixed content (COMMIT_BENCH_MIB, default 2 GiB)
# to the reference server over loopback TLS (COMMIT_BENCH_TRANSPORT=quic: over
# QUIC, through a QUIC front before the server), side by side with the slowest of
# `b3sum --num-threads 1`, `zstd -3 -T1` and `dd` over the same bytes (one
# file holding the tree's files one after another, page-cached like the
# tree). Prints the commit's phases, every throughput and, last,
# "ratio: X" = our commit throughput / the slowest tool's (higher is better).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/ratio.sh"
bin="${VESK_BENCH_BIN:?run through scripts/bench}/bench-commit"
files="${COMMIT_BENCH_FILES:-10000}"
# A run holds about three times its size on disk at once (the tree, the same
# bytes as one file, then the server's pack or dd's copy) and twice its size
# in the page cache, which both sides must read from. 2 GiB fits a shared
# build machine; 10 GiB wants some 30 GB free and over 20 GB of memory, and
# with less it times the disk rather than the commit.
mib="${COMMIT_BENCH_MIB:-2048}"
base="${COMMIT_BENCH_DIR:-${TMPDIR:-/tmp}/vesk-commit-bench-$files-$mib}"
tree="$base/tree"
runs="${BENCH_RUNS:-3}"
export BENCH_RUNS="$runs"

if [[ ! -f "$base/ready" ]]; then
  rm -rf "$base"
  mkdir -p "$tree"
  "$bin" --generate "$tree" "$files" "$mib"
  (cd "$tree" && find . -type f -print0 | sort -z | xargs -0 cat) >"$base/same-bytes.bin"
  touch "$base/ready"
fi
blob="$base/same-bytes.bin"
bytes=$(stat -c %s "$blob")
# Both sides read from the page cache.
(cd "$tree" && find . -type f -print0 | xargs -0 cat) >/dev/null
cat "$blob" >/dev/null

"$bin" --commit "$tree" "$base/work" "$runs" >"$base/ours.txt"
grep -v '^commit:' "$base/ours.txt"
t_ours=$(awk '/^commit:/ {print $2}' "$base/ours.txt")
rm -rf "$base/work"

t_b3=$(median_seconds "b3sum --num-threads 1 '$blob'")
t_zstd=$(median_seconds "zstd -3 -T1 -q -c '$blob' >/dev/null")
t_dd=$(median_seconds "dd if='$blob' of='$base/dd-copy.bin' bs=1M 2>/dev/null; rm -f '$base/dd-copy.bin'")

mibs() { echo "$bytes / 1048576 / $1" | bc -l; }
printf 'bytes: %s in %s files, over %s\n' "$bytes" "$files" "${COMMIT_BENCH_TRANSPORT:-tls}"
printf 'ours (commit): %.3f s, %.0f MiB/s\n' "$t_ours" "$(mibs "$t_ours")"
printf 'b3sum --num-threads 1: %.3f s, %.0f MiB/s\n' "$t_b3" "$(mibs "$t_b3")"
printf 'zstd -3 -T1: %.3f s, %.0f MiB/s\n' "$t_zstd" "$(mibs "$t_zstd")"
printf 'dd: %.3f s, %.0f MiB/s\n' "$t_dd" "$(mibs "$t_dd")"
slowest=$(printf '%s\n' "$t_b3" "$t_zstd" "$t_dd" | sort -g | tail -1)
printf 'ratio: %.3f\n' "$(echo "$slowest / $t_ours" | bc -l)"
