#!/usr/bin/env bash
# The preview loader's image path: decode plus the area-averaging downscale to
# 1024 of a 4096 x 4096 PNG and the same picture as a JPEG, beside ImageMagick
# decoding and box-scaling the same files to raw RGBA (`convert FILE -scale
# 1024x1024 rgba:-`), each with its peak memory (maximum resident set);
# then the picture as a 16,384 x 16,384 16-bit Photoshop file and as a
# baseline and a progressive JPEG of that size, whose whole pictures would
# take 2 GiB and 1 GiB (ImageMagick's resource policy refuses pictures that
# large), each peak from a run of its own; then
# the decode and tone-mapping time of the picture as an OpenEXR file.
# Prints, last, "ratio: X" = ImageMagick's total time / ours over the two
# 4096 files (higher is better).
#   run through scripts/bench preview_decode; PREVIEW_BENCH_DIR keeps the files.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/ratio.sh"

bin="${VESK_BENCH_BIN:?run through scripts/bench}/bench-preview_decode"
command -v convert >/dev/null || { echo "convert not found (imagemagick)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time not found (time)" >&2; exit 1; }

dir="${PREVIEW_BENCH_DIR:-${TMPDIR:-/tmp}/vesk-bench-preview}"
mkdir -p "$dir"
png="$dir/plasma-4096.png" jpg="$dir/plasma-4096.jpg" exr="$dir/plasma-4096.exr"
# A photograph-like picture: seeded plasma, smooth with fine noise.
if [[ ! -f "$png" ]]; then
  convert -seed 7 -size 4096x4096 plasma:fractal -blur 0x1 "PNG24:$png.tmp" && mv "$png.tmp" "$png"
fi
[[ -f "$jpg" ]] || convert "$png" -quality 90 "$jpg"
[[ -f "$exr" ]] || "$bin" exr-from "$png" "$exr"
small="$dir/plasma-1024.png" big_psd="$dir/plasma-16384.psd"
big_base="$dir/plasma-16384-baseline.jpg" big_jpg="$dir/plasma-16384-progressive.jpg"
[[ -f "$small" ]] || convert "$png" -scale 1024x1024 "PNG24:$small"
[[ -f "$big_psd" ]] || "$bin" psd-from "$small" "$big_psd" 16
[[ -f "$big_base" ]] || "$bin" jpeg-from "$png" "$big_base" 4 baseline
[[ -f "$big_jpg" ]] || "$bin" jpeg-from "$png" "$big_jpg" 4
cat "$png" "$jpg" "$exr" "$big_psd" "$big_base" "$big_jpg" >/dev/null  # into the page cache

# The peak resident memory of one run of a command, in MiB.
peak_mib() {
  local out="$dir/peak.txt"
  /usr/bin/time -f '%M' -o "$out" bash -c "$1" >/dev/null 2>&1
  echo "$(($(tail -n 1 "$out") / 1024))"
}

# The timed runs discard output: check the sizes once.
for f in "$png" "$jpg" "$big_psd" "$big_base" "$big_jpg"; do
  ours=$("$bin" decode "$f" | wc -c)
  if [[ "$f" == "$big_psd" || "$f" == "$big_base" || "$f" == "$big_jpg" ]]; then
    [[ "$ours" == $((1024 * 1024 * 4)) ]] || { echo "unexpected output for $f: ours $ours bytes" >&2; exit 1; }
    continue
  fi
  theirs=$(convert "$f" -scale 1024x1024 rgba:- | wc -c)
  [[ "$ours" == $((1024 * 1024 * 4)) && "$theirs" == "$ours" ]] ||
    { echo "unexpected output for $f: ours $ours bytes, ImageMagick $theirs" >&2; exit 1; }
done

read -r t_png t_png_ref t_jpg t_jpg_ref < <(interleaved_medians \
  "'$bin' decode '$png'" "convert '$png' -scale 1024x1024 rgba:-" \
  "'$bin' decode '$jpg'" "convert '$jpg' -scale 1024x1024 rgba:-")
printf 'PNG 4096 x 4096 to 1024, ours: %.3f s, peak %s MiB; ImageMagick: %.3f s, peak %s MiB; ratio %.3f\n' \
  "$t_png" "$(peak_mib "'$bin' decode '$png'")" "$t_png_ref" "$(peak_mib "convert '$png' -scale 1024x1024 rgba:-")" \
  "$(echo "$t_png_ref / $t_png" | bc -l)"
printf 'JPEG 4096 x 4096 to 1024, ours: %.3f s, peak %s MiB; ImageMagick: %.3f s, peak %s MiB; ratio %.3f\n' \
  "$t_jpg" "$(peak_mib "'$bin' decode '$jpg'")" "$t_jpg_ref" "$(peak_mib "convert '$jpg' -scale 1024x1024 rgba:-")" \
  "$(echo "$t_jpg_ref / $t_jpg" | bc -l)"
read -r t_psd t_big_base t_big_jpg < <(interleaved_medians "'$bin' decode '$big_psd'" "'$bin' decode '$big_base'" \
  "'$bin' decode '$big_jpg'")
for row in "PSD 16384 x 16384, 16 bits, PackBits|$big_psd|$t_psd" "baseline JPEG 16384 x 16384|$big_base|$t_big_base" \
  "progressive JPEG 16384 x 16384|$big_jpg|$t_big_jpg"; do
  IFS='|' read -r label file t <<<"$row"
  # Never spilled to disk: its pixel cache would take gigabytes there.
  if timeout 300 convert -limit disk 0 "$file" -scale 1024x1024 rgba:- >/dev/null 2>&1; then
    reference="ImageMagick decodes it"; else
    reference="ImageMagick refuses it"; fi
  printf '%s (%s MiB file) to 1024, ours: %.3f s, peak %s MiB; %s\n' "$label" "$(($(stat -c %s "$file") >> 20))" \
    "$t" "$(peak_mib "'$bin' decode '$file'")" "$reference"
done
"$bin" exr "$exr" "${BENCH_RUNS:-5}"
printf 'ratio: %.3f\n' "$(echo "($t_png_ref + $t_jpg_ref) / ($t_png + $t_jpg)" | bc -l)"
