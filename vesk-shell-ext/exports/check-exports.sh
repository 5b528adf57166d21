#!/usr/bin/env bash
# The library exports exactly the expected names, and both free-string names
# are one function.
set -euo pipefail
lib="$1"
expected="$2"
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | LC_ALL=C sort)
if ! diff -u <(LC_ALL=C sort "$expected") <(echo "$actual"); then
  echo "exported names differ from $expected" >&2
  exit 1
fi
a=$(nm -D --defined-only "$lib" | awk '$3 == "vesk_nautilus_free_string" {print $1}')
b=$(nm -D --defined-only "$lib" | awk '$3 == "vesk_finder_free_string" {print $1}')
if [[ -z "$a" || "$a" != "$b" ]]; then
  echo "vesk_finder_free_string ($b) is not vesk_nautilus_free_string ($a)" >&2
  exit 1
fi
echo "13 exports, free-string alias at $a"
