#!/usr/bin/env bash
# Installs the built library into a temporary prefix, then builds and runs a consumer outside
# the source tree twice: found as a CMake package, and through pkg-config.
set -euo pipefail
build_dir=$1
consumer_dir=$(cd "$(dirname "$0")/consumer" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
export LD_LIBRARY_PATH="$work/prefix/lib:$work/prefix/lib64:${LD_LIBRARY_PATH:-}"
export KXBASE_DRIVE_C="$work/drive_c"
mkdir -p "$KXBASE_DRIVE_C"

cmake -S "$consumer_dir" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

pc_dir=$(dirname "$(find "$work/prefix" -name kxbase.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs kxbase)
# shellcheck disable=SC2086
c++ -std=c++17 "$consumer_dir/consumer.cpp" -o "$work/pkgconfig-consumer" $flags
"$work/pkgconfig-consumer"
