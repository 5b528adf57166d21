#!/usr/bin/env bash
# The preview loader's image path: decode plus the area-averaging downscale to
# 1024 of a 4096 x 4096 PNG and the same picture as a JPEG, beside ImageMagick
# decoding and box-scaling the same files to raw RGBA (`convert FILE -scale
# 1024x1024 rgba:-`); then the decode and tone-mapping time of the picture as
# an OpenEXR file. Prints, last, "ratio: X" = ImageMagick's total time / ours
# over both files (higher is better).
#   run through scripts/bench preview_decode; PREVIEW_BENCH_DIR keeps the files.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/ratio.sh"

bin="${VESK_BENCH_BIN:?run through scripts/bench}/bench-preview_decode"
command -v convert >/dev/null || { echo "convert not found (imagemagick)" >&2; exit 1; }

dir="${PREVIEW_BENCH_DIR:-${TMPDIR:-/tmp}/vesk-bench-preview}"
mkdir -p "$dir"
png="$dir/plasma-4096.png" jpg="$dir/plasma-4096.jpg" exr="$dir/plasma-4096.exr"
# A photograph-like picture: seeded plasma, smooth with fine noise.
if [[ ! -f "$png" ]]; then
  convert -seed 7 -size 4096x4096 plasma:fractal -blur 0x1 "PNG24:$png.tmp" && mv "$png.tmp" "$png"
fi
[[ -f "$jpg" ]] || convert "$png" -quality 90 "$jpg"
[[ -f "$exr" ]] || "$bin" exr-from "$png" "$exr"
cat "$png" "$jpg" "$exr" >/dev/null  # into the page cache

# The timed runs discard output: check the sizes once.
for f in "$png" "$jpg"; do
  ours=$("$bin" decode "$f" | wc -c)
  theirs=$(convert "$f" -scale 1024x1024 rgba:- | wc -c)
  [[ "$ours" == $((1024 * 1024 * 4)) && "$theirs" == "$ours" ]] ||
    { echo "unexpected output for $f: ours $ours bytes, ImageMagick $theirs" >&2; exit 1; }
done

read -r t_png t_png_ref t_jpg t_jpg_ref < <(interleaved_medians \
  "'$bin' decode '$png'" "convert '$png' -scale 1024x1024 rgba:-" \
  "'$bin' decode '$jpg'" "convert '$jpg' -scale 1024x1024 rgba:-")
printf 'PNG 4096 x 4096 to 1024, ours: %.3f s, ImageMagick: %.3f s, ratio %.3f\n' \
  "$t_png" "$t_png_ref" "$(echo "$t_png_ref / $t_png" | bc -l)"
printf 'JPEG 4096 x 4096 to 1024, ours: %.3f s, ImageMagick: %.3f s, ratio %.3f\n' \
  "$t_jpg" "$t_jpg_ref" "$(echo "$t_jpg_ref / $t_jpg" | bc -l)"
"$bin" exr "$exr" "${BENCH_RUNS:-5}"
printf 'ratio: %.3f\n' "$(echo "($t_png_ref + $t_jpg_ref) / ($t_png + $t_jpg)" | bc -l)"
