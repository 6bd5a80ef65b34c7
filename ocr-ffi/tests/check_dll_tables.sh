#!/usr/bin/env bash
# Fails unless the Windows DLL exports exactly the three functions by name and imports from
# nothing but Windows system DLLs (KERNEL32 and the C runtime).
set -euo pipefail
dll=$1
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
tables=$("$objdump" -p "$dll")

fail() {
  echo "$dll: $*"
  exit 1
}

grep -q 'file format pei-x86-64' <<<"$tables" || fail "not a 64-bit x86 PE file"

# Every export has a name: as many address-table entries as named entries, and those names are
# exactly the three functions.
entries=$(sed -n 's/^.*Export Address Table[[:space:]]*\([0-9a-fA-F]*\)$/\1/p' <<<"$tables" | head -n 1)
named=$(sed -n 's/^.*\[Name Pointer\/Ordinal\] Table[[:space:]]*\([0-9a-fA-F]*\)$/\1/p' <<<"$tables" | head -n 1)
[ -n "$entries" ] && [ -n "$named" ] || fail "no export table"
[ $((16#$entries)) -eq 3 ] && [ $((16#$named)) -eq 3 ] ||
  fail "$((16#$entries)) exports, $((16#$named)) of them named; expected 3 named exports"
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$tables" |
  sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\] //p' | sort)
expected=$'quorvel_ocr_abi\nquorvel_ocr_answer_size\nquorvel_ocr_read'
[ "$exports" = "$expected" ] || fail "exports differ from the three functions:"$'\n'"$exports"

# Imports: KERNEL32, and the C runtime as msvcrt or the universal C runtime's API sets.
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$tables" | sort -fu)
[ -n "$imports" ] || fail "no import table"
while read -r name; do
  case "${name,,}" in
  kernel32.dll | msvcrt.dll | api-ms-win-crt-*.dll) ;;
  *) fail "imports $name, which is not a Windows system DLL" ;;
  esac
done <<<"$imports"

echo "$(basename "$dll"): exports $(paste -sd " " <<<"$exports"); imports $(paste -sd " " <<<"$imports")"
