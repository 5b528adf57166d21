#!/usr/bin/env bash
# Presenting frames on an X server: full 1920 x 1080 frames per second and
# caret-sized partial presents per second through the window layer's X back
# end, with MIT-SHM and without, beside `x11perf -shmput500` and
# `-putimage500` on the same Xvfb. Prints, last, "ratio: X" = our full-frame
# pixels/s with MIT-SHM / x11perf's ShmPutImage 500x500 pixels/s (higher is
# better). Beside it, our 500 x 500 DIB section put whole against the same
# x11perf figure (like for like: one cache-sized image).
#   run through scripts/bench x11_present
set -euo pipefail
bin="${VESK_BENCH_BIN:?run through scripts/bench}/bench-x11_present"
command -v Xvfb >/dev/null || { echo "Xvfb not found (scripts/bootstrap)" >&2; exit 1; }
command -v x11perf >/dev/null || { echo "x11perf not found (x11-apps)" >&2; exit 1; }

# A server of our own on a display number it picks.
number_file="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1920x1080x24 +extension RANDR -nolisten tcp -noreset 3>"$number_file" >/dev/null 2>&1 &
xvfb_pid=$!
# A server can miss the request to end: after two seconds it is killed.
stop_xvfb() {
  kill "$xvfb_pid" 2>/dev/null || true
  for _ in $(seq 20); do
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -9 "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  rm -f "$number_file"
}
trap stop_xvfb EXIT
for _ in $(seq 200); do
  [[ -s "$number_file" ]] && break
  sleep 0.1
done
[[ -s "$number_file" ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '[:space:]' <"$number_file")"

out="$("$bin" "$@")"
echo "$out" | grep -v '^summary:'
summary() { echo "$out" | awk -v k="$1" '$1 == "summary:" && $2 == k { print $3 }'; }
full_shm="$(summary full_shm)"
full_plain="$(summary full_plain)"
caret_shm="$(summary caret_shm)"
caret_plain="$(summary caret_plain)"
rect500_shm="$(summary rect500_shm)"
[[ -n "$full_shm" && -n "$full_plain" ]] || { echo "the benchmark gave no full-frame figures" >&2; exit 1; }

# x11perf prints "N reps @ T msec (R/sec): ..."; each rep puts 500 x 500 pixels.
x11perf_rate() {
  x11perf -display "$DISPLAY" -repeat 3 -time 2 "$1" 2>/dev/null |
    awk -F'[()]' '/reps @/ { split($2, a, "/"); r = a[1] + 0 } END { print r }'
}
shmput="$(x11perf_rate -shmput500)"
putimage="$(x11perf_rate -putimage500)"

frame=$((1920 * 1080))
caret=$((2 * 20))
awk -v fs="$full_shm" -v fp="$full_plain" -v cs="$caret_shm" -v cp="$caret_plain" -v f="$frame" -v c="$caret" \
    -v xs="$shmput" -v xp="$putimage" -v rs="$rect500_shm" 'BEGIN {
  printf "full frames/s:        MIT-SHM %.1f, plain %.1f\n", fs / f, fp / f
  if (cs != "" && cp != "") printf "caret presents/s:     MIT-SHM %.0f, plain %.0f\n", cs / c, cp / c
  printf "x11perf -shmput500:   %.1f/s (%.0f pixels/s)\n", xs, xs * 250000
  printf "x11perf -putimage500: %.1f/s (%.0f pixels/s)\n", xp, xp * 250000
  printf "ours, full frames:    MIT-SHM %.0f pixels/s, plain %.0f pixels/s\n", fs, fp
  if (xs <= 0) { print "x11perf gave no rate" > "/dev/stderr"; exit 1 }
  if (rs != "") printf "ours, 500x500 puts:   MIT-SHM %.1f/s (%.0f pixels/s), %.2f of x11perf\n", rs / 250000, rs, rs / (xs * 250000)
  printf "ratio: %.2f\n", fs / (xs * 250000)
}'
