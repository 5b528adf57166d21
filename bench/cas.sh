#!/usr/bin/env bash
# Content store throughput for 64 KiB chunks (put + flush with synced writes,
# then read_chunks after a reopen), single-threaded and with all cores, beside
# `dd` writing the same bytes (piped from bench-cas --emit) to the same disk
# with conv=fdatasync.
# Prints the rates, the single-threaded put ratio against dd and, last,
# "ratio: X" = our all-cores put MiB/s (one writer thread per core) / dd MiB/s
# (higher is better).
#   run through scripts/bench cas; CAS_BENCH_MIB (default 1024) sets the size,
#   CAS_BENCH_DIR the folder (default under $TMPDIR or /tmp).
# Reads come from the page cache: the files were just written.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/ratio.sh"

bin="${VESK_BENCH_BIN:?run through scripts/bench}/bench-cas"
mib="${CAS_BENCH_MIB:-1024}"
base="${CAS_BENCH_DIR:-${TMPDIR:-/tmp}/vesk-bench-cas-$$}"
mkdir -p "$base"
trap 'rm -rf "$base"' EXIT
cores="$(nproc)"

field() { awk -v k="$1:" '$1 == k {print $2}'; }

one="$("$bin" --run "$base/store" "$mib" 1)"
all="$("$bin" --run "$base/store" "$mib" "$cores")"

start=$(date +%s.%N)
"$bin" --emit "$mib" | dd of="$base/dd.bin" bs=64K iflag=fullblock conv=fdatasync status=none
end=$(date +%s.%N)
rm -f "$base/dd.bin"
dd_rate=$(echo "$mib / ($end - $start)" | bc -l)

put_one=$(field put <<<"$one")
put_all=$(field put <<<"$all")
printf 'cas put, 1 thread: %.1f MiB/s\n' "$put_one"
printf 'cas put, %s threads: %.1f MiB/s\n' "$cores" "$put_all"
printf 'cas read, 1 thread: %.1f MiB/s\n' "$(field read <<<"$one")"
printf 'cas read, %s threads: %.1f MiB/s\n' "$cores" "$(field read <<<"$all")"
printf 'dd conv=fdatasync: %.1f MiB/s\n' "$dd_rate"
printf 'one-thread ratio: %.3f\n' "$(echo "$put_one / $dd_rate" | bc -l)"
printf 'ratio: %.3f\n' "$(echo "$put_all / $dd_rate" | bc -l)"
