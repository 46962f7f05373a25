#!/usr/bin/env bash
# What scripts/sanitizer-verdict makes of report files: findings fail, the
# tracer's chatter passes, a leak check that could not run asks for a rerun.
set -uo pipefail
verdict=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# expect STATUS NAME [FILE-CONTENT...]: one report file per content.
expect() {
  local want=$1 name=$2 i=0 got=0
  shift 2
  rm -rf "$work/r" && mkdir "$work/r"
  for content in "$@"; do
    i=$((i + 1))
    printf '%s\n' "$content" >"$work/r/asan.$i"
  done
  "$verdict" "$work/r" 2>/dev/null || got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL $name: status $got, expected $want" >&2
    failed=1
  fi
}

tracer='==3519==Unable to get registers from thread 3517.'
fatal='==3519==LeakSanitizer has encountered a fatal error.'
expect 0 "no reports"
expect 0 "tracer chatter alone" "$tracer"
expect 0 "a thread not suspended" '==12==Running thread 13 was not suspended. False leaks are possible.'
expect 1 "use after free" '==7==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010'
expect 1 "a leak" '==7==ERROR: LeakSanitizer: detected memory leaks'
expect 1 "a runtime error" 'src/x.cpp:3:5: runtime error: signed integer overflow'
expect 1 "a race" 'WARNING: ThreadSanitizer: data race (pid=42)'
expect 1 "a sanitizer's own failure" 'FATAL: ThreadSanitizer: unexpected memory mapping'
expect 1 "a leak beside chatter" "$tracer" '==8==ERROR: LeakSanitizer: detected memory leaks'
expect 2 "leak check could not run" "$tracer
$fatal"
expect 1 "a finding outweighs a rerun" "$fatal" 'WARNING: ThreadSanitizer: data race (pid=42)'
exit $failed
