#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds and runs a small host against it twice:
# through find_package(QuorvelOcr) and through pkg-config.
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")" && pwd)/consumer
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
cmake -S "$source_dir" -B "$scratch/cmake-build" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/cmake-build" >/dev/null
LD_LIBRARY_PATH="$scratch/prefix/lib" "$scratch/cmake-build/consumer"

libdir=$(dirname "$(find "$scratch/prefix" -name quorvel_ocr.pc)")
cc "$source_dir/consumer.c" -o "$scratch/consumer-pc" \
  $(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs quorvel_ocr)
LD_LIBRARY_PATH="$(dirname "$libdir")" "$scratch/consumer-pc"
