#!/usr/bin/env bash
# Installs the built library into a temporary prefix, then builds and runs a consumer outside
# the source tree twice: found as a CMake package, and through pkg-config. The installed tools
# run from the prefix as well.
set -euo pipefail
build_dir=$1
consumer_dir=$(cd "$(dirname "$0")/consumer" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null

# The tools run from the prefix without any library path: they find the library beside them.
printf '<a x="1"><b/>text</a>\n' >"$work/doc.xml"
"$work/prefix/bin/kxmarkup" --version
"$work/prefix/bin/kxmarkup" check "$work/doc.xml"
"$work/prefix/bin/kxmarkup" tree "$work/doc.xml" | grep -qx '  element b'
"$work/prefix/bin/kxmarkup" format "$work/doc.xml" -o "$work/formatted.xml"
grep -q '<b/>' "$work/formatted.xml"
export LD_LIBRARY_PATH="$work/prefix/lib:$work/prefix/lib64:${LD_LIBRARY_PATH:-}"
export KXBASE_DRIVE_C="$work/drive_c"
mkdir -p "$KXBASE_DRIVE_C"

cmake -S "$consumer_dir" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
# With the marker file present, the consumer's exit writes a leak report that kxleaks reads.
mkdir -p "$KXBASE_DRIVE_C/Temp"
: >"$KXBASE_DRIVE_C/Temp/PrintMem.log"
"$work/cmake-build/consumer"
"$work/prefix/bin/kxleaks" "$KXBASE_DRIVE_C/Temp/KXtestMemory.log"

pc_dir=$(dirname "$(find "$work/prefix" -name kxbase.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs kxbase)
# shellcheck disable=SC2086
c++ -std=c++17 "$consumer_dir/consumer.cpp" -o "$work/pkgconfig-consumer" $flags
"$work/pkgconfig-consumer"
