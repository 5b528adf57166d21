#!/usr/bin/env bash
# Chunk-and-hash throughput of a 1 GiB file in the page cache: our chunker
# (cut, every chunk hashed, the whole file hashed, the manifest built) with one
# pool thread and with all cores, beside `casync digest` on the same file and
# beside `b3sum` hashing it on all cores. Prints the throughputs, the
# one-thread ratio against casync, our all-cores throughput as a fraction of
# b3sum's (two hash passes make 0.5 the ceiling) and, last, "ratio: X" = our
# all-cores throughput / casync digest throughput (higher is better).
#   run through scripts/bench cdc; CDC_BENCH_FILE overrides the data file.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/ratio.sh"

bin="${VESK_BENCH_BIN:?run through scripts/bench}/bench-cdc"
command -v casync >/dev/null || { echo "casync not found (scripts/bootstrap --bench)" >&2; exit 1; }
command -v b3sum >/dev/null || { echo "b3sum not found (scripts/bootstrap --bench)" >&2; exit 1; }

size=1073741824
file="${CDC_BENCH_FILE:-${TMPDIR:-/tmp}/vesk-bench-cdc-1g.bin}"
if [[ ! -f "$file" || "$(stat -c %s "$file")" != "$size" ]]; then
  head -c "$size" /dev/urandom >"$file.tmp"
  mv "$file.tmp" "$file"
fi
cat "$file" >/dev/null  # into the page cache

# casync's chunk sizes set to our large class, which a 1 GiB file takes.
ours_one="'$bin' --digest '$file' --threads 1"
ours_all="'$bin' --digest '$file'"
reference="casync --chunk-size=65536:262144:1048576 digest '$file'"
hash_only="b3sum '$file'"
# The timed runs discard output, so make sure every command works first.
for cmd in "$ours_one" "$ours_all" "$reference" "$hash_only"; do
  bash -c "$cmd" >/dev/null || { echo "failed: $cmd" >&2; exit 1; }
done

read -r t_one t_all t_ref t_b3 < <(interleaved_medians "$ours_one" "$ours_all" "$reference" "$hash_only")

mbps() { echo "$size / $1 / 1000000" | bc -l; }
printf 'cdc ours, 1 thread: %.1f MB/s (%.3f s)\n' "$(mbps "$t_one")" "$t_one"
printf 'cdc ours, %s threads: %.1f MB/s (%.3f s)\n' "$(nproc)" "$(mbps "$t_all")" "$t_all"
printf 'casync digest: %.1f MB/s (%.3f s)\n' "$(mbps "$t_ref")" "$t_ref"
printf 'b3sum, all cores: %.1f MB/s (%.3f s)\n' "$(mbps "$t_b3")" "$t_b3"
printf 'ratio, 1 thread vs casync: %.3f\n' "$(echo "$t_ref / $t_one" | bc -l)"
printf 'all cores as a fraction of b3sum: %.3f\n' "$(echo "$t_b3 / $t_all" | bc -l)"
printf 'ratio: %.3f\n' "$(echo "$t_ref / $t_all" | bc -l)"
