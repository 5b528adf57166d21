#!/bin/sh
# The stand-in invokes "vesk_commit" twice on 3,000 paths of 20 bytes against
# a copy of the library with a logging stand-in client beside it; each run
# must carry 772 "--target=" arguments and hand the whole selection over in a
# private targets file numbered 1, then 2.
#   invoke-test.sh STANDIN LIBRARY
set -eu
standin="$1" library="$2"
# A short folder: the agent's pipe lives under TMPDIR too.
work=$(mktemp -d /tmp/vesk-invoke.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lib" "$work/tmp" "$work/log"
cp "$library" "$work/lib/"
lib="$work/lib/$(basename "$library")"
cat > "$work/lib/vesk-client.exe" <<SCRIPT
#!/bin/sh
# Named by the targets file's number: the two runs may overlap.
n=\${VESK_TARGETS_FILE-unset-0.txt}
n=\${n##*-}
n=\${n%.txt}
{ for a in "\$@"; do printf '%s\n' "\$a"; done; } > "$work/log/run-\$n.tmp"
printf '%s' "\${VESK_TARGETS_FILE-unset}" > "$work/log/run-\$n.env"
if [ -n "\${VESK_TARGETS_FILE-}" ]; then cp "\$VESK_TARGETS_FILE" "$work/log/run-\$n.targets"; fi
mv "$work/log/run-\$n.tmp" "$work/log/run-\$n.args"
SCRIPT
chmod 700 "$work/lib/vesk-client.exe"
i=0
: > "$work/select.txt"
while [ $i -lt 3000 ]; do printf '/ws/%016d\n' $i >> "$work/select.txt"; i=$((i + 1)); done

TMPDIR="$work/tmp" "$standin" --library "$lib" --home "$work/home" invoke --fake-agent --inside \
  --agent-action commit --verb vesk_commit --select-file "$work/select.txt" --repeat 2

fail() { echo "FAIL: $*"; exit 1; }
# The client runs detached; wait for both logs (a failure guard only).
tries=0
while [ ! -f "$work/log/run-1.args" ] || [ ! -f "$work/log/run-2.args" ]; do
  tries=$((tries + 1))
  [ $tries -lt 600 ] || fail "the client did not run twice"
  sleep 0.1
done
folder="$work/tmp/vesk-targets-$(id -u)"
[ "$(stat -c %a "$folder")" = 700 ] || fail "targets folder mode $(stat -c %a "$folder")"
for n in 1 2; do
  [ "$(head -n 1 "$work/log/run-$n.args")" = "--dialog=commit" ] || fail "run $n: dialog argument"
  targets=$(grep -c '^--target=' "$work/log/run-$n.args")
  [ "$targets" = 772 ] || fail "run $n: $targets target arguments"
  file=$(cat "$work/log/run-$n.env")
  case "$file" in
    "$folder"/vesk-targets-*-$n.txt) ;;
    *) fail "run $n: targets file named $file" ;;
  esac
  size=$(wc -c < "$work/log/run-$n.targets")
  [ "$size" = 62999 ] || fail "run $n: targets file of $size bytes"
  lfs=$(tr -cd '\n' < "$work/log/run-$n.targets" | wc -c)
  [ "$lfs" = 2999 ] || fail "run $n: $lfs line feeds"
  cmp -s "$work/log/run-$n.targets" "$work/select.txt" 2>/dev/null && fail "run $n: a line feed at the end"
  head -c 62999 "$work/select.txt" | cmp -s - "$work/log/run-$n.targets" || fail "run $n: targets differ"
done
echo "invoke: two launches handed over"
