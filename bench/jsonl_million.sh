#!/usr/bin/env bash
# Measures wordguard-check --jsonl on a million short records: wall time,
# records per second, records per CPU-second (per core) and peak memory.
# The input comes from bench/jsonl_records.py with a fixed seed, so every run
# checks the same records; it and the output live in a temporary folder that
# is removed afterwards. Use a Release (or RelWithDebInfo) build.
#
# usage: bench/jsonl_million.sh [RECORDS] [PROGRAM]
#        (defaults: 1000000, build/bin/wordguard-check)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
records=${1:-1000000}
program=${2:-$here/../build/bin/wordguard-check}
seed=20261216

if [ ! -x "$program" ]; then
  echo "jsonl_million: no program at $program (build wordguard-check first)" >&2
  exit 2
fi
tmp=$(mktemp -d "${TMPDIR:-/tmp}/wordguard-jsonl-million.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

echo "generating $records records (seed $seed)..."
python3 "$here/jsonl_records.py" --records "$records" --seed "$seed" > "$tmp/in.jsonl"
echo "input: $(du -m "$tmp/in.jsonl" | cut -f1) MiB"

# GNU time gives the peak resident set; without it the run is timed from
# Python (os.wait4 reports the same figures).
status=0
if [ -x /usr/bin/time ]; then
  /usr/bin/time -v -o "$tmp/time.txt" "$program" --jsonl < "$tmp/in.jsonl" > "$tmp/out.jsonl" ||
    status=$?
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
           n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' \
         "$tmp/time.txt")
  user=$(awk -F': ' '/User time/ {print $2}' "$tmp/time.txt")
  sys=$(awk -F': ' '/System time/ {print $2}' "$tmp/time.txt")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/time.txt")
else
  read -r status wall user sys rss < <(python3 - "$program" "$tmp" <<'PY'
import os, subprocess, sys, time
program, tmp = sys.argv[1], sys.argv[2]
with open(f"{tmp}/in.jsonl", "rb") as i, open(f"{tmp}/out.jsonl", "wb") as o:
    start = time.monotonic()
    p = subprocess.Popen([program, "--jsonl"], stdin=i, stdout=o)
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.monotonic() - start
print(os.waitstatus_to_exitcode(status), wall, usage.ru_utime, usage.ru_stime, usage.ru_maxrss)
PY
)
fi
# Exit status as grep: 1 means hits, only 2 is a failure.
if [ "$status" -gt 1 ]; then
  echo "jsonl_million: $program failed with status $status" >&2
  exit 1
fi

# Every record answered once, in input order.
read -r lines inorder hits errors < <(python3 - "$tmp/out.jsonl" <<'PY'
import json, sys
lines = inorder = hits = errors = 0
with open(sys.argv[1], encoding="utf-8") as f:
    for n, line in enumerate(f):
        doc = json.loads(line)
        lines += 1
        inorder += doc.get("id") == n
        hits += doc.get("count", 0) > 0
        errors += "error" in doc
print(lines, inorder, hits, errors)
PY
)

awk -v n="$records" -v wall="$wall" -v user="$user" -v sys="$sys" -v rss="$rss" \
    -v cores="$(nproc)" -v lines="$lines" -v inorder="$inorder" -v hits="$hits" \
    -v errors="$errors" -v status="$status" -v out="$(du -m "$tmp/out.jsonl" | cut -f1)" 'BEGIN {
  cpu = user + sys
  printf "records              %d (output lines %d, in order %d, with hits %d, errors %d; exit %d)\n", n, lines, inorder, hits, errors, status
  printf "cores                %d\n", cores
  printf "wall                 %.2f s\n", wall
  printf "cpu (user+sys)       %.2f s (%.2f + %.2f)\n", cpu, user, sys
  printf "records/s            %.0f\n", n / wall
  printf "records/s/core       %.0f  (records per CPU-second)\n", n / cpu
  printf "peak memory          %.1f MiB (maximum resident set)\n", rss / 1024
  printf "output               %d MiB\n", out
}'
[ "$lines" -eq "$records" ] && [ "$inorder" -eq "$records" ]
