#!/usr/bin/env bash
# The host must notice a single differing byte: the last byte of one recorded answer (a reserved
# byte) is altered, and the host has to name that case and fail.
set -euo pipefail
host=$1 library=$2 answers=$3 altered=$4
awk '$1 == "hash123" { d = substr($3, 96, 1); $3 = substr($3, 1, 95) (d == "0" ? "1" : "0") }
     { print }' "$answers" >"$altered"
if output=$("$host" "$library" "$altered"); then
  echo "the host passed although an answer differs:"
  echo "$output"
  exit 1
fi
echo "$output" | grep -q '^FAIL hash123: ' || { echo "no failure line for hash123:"; echo "$output"; exit 1; }
echo "$output" | tail -n 1 | grep -Eq '^[0-9]+ passed, 1 failed$' ||
  { echo "expected exactly one failure:"; echo "$output"; exit 1; }
echo "the altered answer was reported"
