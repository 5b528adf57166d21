#!/usr/bin/env bash
# The code editor's find-all over generated 1 MB and 10 MB source texts: MB/s
# of the plain, ASCII-folded and expression passes (RE2 beside ours on the
# same expressions), the time of one pathological expression and the longest
# frame the editor's find bar spends on it, the plain pass beside
# `grep -c -F`, and, last, "ratio: X" = RE2's time / ours over the whole
# expression set on the 10 MB text (the sums of the medians; higher is
# better).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/ratio.sh"
bin="${VESK_BENCH_BIN:?run through scripts/bench}/bench-find_all"
dir="${TMPDIR:-/tmp}"

mb_per_s() { echo "$1 / $2" | bc -l; }

sum_ours=0
sum_re2=0
for mb in 1 10; do
  file="$dir/vesk-find-all-$mb.txt"
  "$bin" --generate "$mb" >"$file"
  cat "$file" >/dev/null
  echo "== $mb MB"
  ours=$("$bin" --count "$file" plain compute_hash)
  theirs=$(grep -c -F compute_hash "$file")
  # Every generated line holds the word at most once, so the counts agree.
  if [[ "$ours" != "$theirs" ]]; then
    echo "count mismatch: ours $ours, grep $theirs" >&2
    exit 1
  fi
  t=$(median_seconds "'$bin' --count '$file' plain compute_hash")
  printf 'plain:      %8.1f MB/s\n' "$(mb_per_s "$mb" "$t")"
  t=$(median_seconds "'$bin' --count '$file' fold RESULT")
  printf 'ascii fold: %8.1f MB/s\n' "$(mb_per_s "$mb" "$t")"
  for pattern in '\w+\(' '^\s*//.*$' '[A-Z][a-z]+'; do
    ours=$("$bin" --count "$file" expr "$pattern")
    theirs=$("$bin" --re2 "$file" "$pattern")
    if [[ "$ours" != "$theirs" ]]; then
      echo "count mismatch on $pattern: ours $ours, re2 $theirs" >&2
      exit 1
    fi
    read -r t_ours t_re2 < <(interleaved_medians "'$bin' --count '$file' expr '$pattern'" "'$bin' --re2 '$file' '$pattern'")
    printf 'expr %-12s ours %8.1f MB/s, re2 %8.1f MB/s (%s matches), ratio %.3f\n' "$pattern" \
      "$(mb_per_s "$mb" "$t_ours")" "$(mb_per_s "$mb" "$t_re2")" "$ours" "$(echo "$t_re2 / $t_ours" | bc -l)"
    if ((mb == 10)); then
      sum_ours=$(echo "$sum_ours + $t_ours" | bc -l)
      sum_re2=$(echo "$sum_re2 + $t_re2" | bc -l)
    fi
  done
  pathological='(a|b|c|d|e|f|g|h|i|j|k|l|m|n|o|p|q|r|s|t|u|v|w|x|y|z)*(a*)*!'
  t=$(median_seconds "'$bin' --count '$file' expr '$pathological'")
  printf 'pathological (a|..|z)*(a*)*!: %.3f s\n' "$t"
  # The find bar runs it a slice per frame: no frame may wait 16 ms on it.
  printf 'pathological in the find bar: %s\n' "$("$bin" --frames "$file" "$pathological")"
done

file="$dir/vesk-find-all-10.txt"
t_ours=$(median_seconds "'$bin' --count '$file' plain compute_hash")
t_grep=$(median_seconds "grep -c -F compute_hash '$file'")
printf 'grep -c -F: %.4f s, ours plain: %.4f s (%.3f)\n' "$t_grep" "$t_ours" "$(echo "$t_grep / $t_ours" | bc -l)"
printf 'expression set on 10 MB: re2 %.4f s, ours %.4f s\n' "$sum_re2" "$sum_ours"
printf 'ratio: %.3f\n' "$(echo "$sum_re2 / $sum_ours" | bc -l)"
