#!/usr/bin/env bash
# The library checks the template table it carries before its first use: a copy whose table no
# longer matches its checksum (one weight byte changed, or the header's entry count) answers
# every read with -2 and never reads; the untouched library reads the same call.
# Usage: check_table_guard.sh LIBRARY WORK_DIR
set -euo pipefail
library=$1 work=$2
mkdir -p "$work"
python3 - "$library" "$work" <<'PY'
import ctypes, struct, sys, zlib
from pathlib import Path

library, work = Path(sys.argv[1]), Path(sys.argv[2])
data = library.read_bytes()

# The stored table as its format says: the magic, then version, entry count, entry size and the
# CRC-32 of the entries (little-endian), then the entries. Other copies of the magic may be in
# the file; exactly one is followed by a header and entries that hold.
def holds(at):
    version, count, size, checksum = struct.unpack_from("<4I", data, at + 16)
    end = at + 32 + count * size
    return version == 1 and size == 308 and end <= len(data) and \
        zlib.crc32(data[at + 32:end]) == checksum

found, at = [], data.find(b"quorvel:ocrtable")
while at >= 0:
    if holds(at):
        found.append(at)
    at = data.find(b"quorvel:ocrtable", at + 1)
assert len(found) == 1, f"{len(found)} stored tables in {library}"
at = found[0]

def read_calls(path):
    lib = ctypes.CDLL(str(path))
    lib.quorvel_ocr_read.restype = ctypes.c_int32
    width, height = 64, 32
    pixels = (ctypes.c_uint8 * (width * height * 4))()
    captures = (ctypes.POINTER(ctypes.c_uint8) * 1)(pixels)
    answer = (ctypes.c_uint8 * 48)()
    args = [captures, 1, width, height, width * 4, 0, 0, 0, width, height, 10, 10, answer]
    return [lib.quorvel_ocr_read(*args) for _ in range(3)]

assert read_calls(library) == [0, 0, 0], read_calls(library)
header = 32
for name, offset in (("weight", at + header + 4 + 17), ("entry count", at + 20)):
    copy = work / f"corrupt-{name.replace(' ', '-')}-{library.name}"
    altered = bytearray(data)
    altered[offset] ^= 0x01
    copy.write_bytes(altered)
    codes = read_calls(copy)
    assert codes == [-2, -2, -2], f"{name} altered: {codes}"
    print(f"{name} altered: every read fails with -2")
PY
