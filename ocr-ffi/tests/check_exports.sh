#!/usr/bin/env bash
# Fails unless the shared library defines exactly the three exported functions.
set -euo pipefail
library=$1
expected=$'quorvel_ocr_abi\nquorvel_ocr_answer_size\nquorvel_ocr_read'
actual=$(nm -D --defined-only "$library" | awk '{print $NF}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ from the three functions:"
  echo "$actual"
  exit 1
fi
echo "exports: $(echo "$actual" | tr '\n' ' ')"
