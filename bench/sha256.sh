#!/usr/bin/env bash
# The updater's file SHA-256 (sha256_file_hex, 256 KiB reads into GnuTLS)
# side by side with sha256sum on the same 500 MiB page-cached file. Checks
# that both digests agree, then prints both times and, last, "ratio: X"
# (sha256sum's time / ours; higher is better).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/ratio.sh"
bin="${VESK_BENCH_BIN:?run through scripts/bench}/bench-sha256"
file="${SHA256_BENCH_FILE:-${TMPDIR:-/tmp}/vesk-sha256-bench.bin}"
size=$((500 * 1024 * 1024))

cached_random_file "$file" "$size"

ours=$("$bin" --digest "$file" | cut -d' ' -f1)
theirs=$(sha256sum "$file" | cut -d' ' -f1)
same_digest "$ours" "$theirs" sha256sum
echo "digests agree: $ours"

side_by_side "sha256 500 MiB" "'$bin' --digest '$file'" "sha256sum '$file'"
