#!/usr/bin/env bash
# Installs the built library into a temporary prefix, then builds and runs a consumer outside
# the source tree three times: found as a CMake package in the prefix, through pkg-config, and as
# the CMake package of the build tree. The consumer includes headers by their kxbase/ paths and
# by their flat names, and uses the opt-in Windows names. The installed library must export only
# what the installed headers declare; the installed tools run from the prefix as well, and
# every part states the same version.
set -euo pipefail
build_dir=$1
consumer_dir=$(cd "$(dirname "$0")/consumer" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
library=$(find "$work/prefix" -name 'libkxbase.so.*.*' | head -n 1)
"$(dirname "$0")/check_exports.sh" "$library" "$work/prefix/include"
for file in LICENSE README.md CHANGELOG.md examples/tour.cpp; do
    test -f "$work/prefix/share/doc/kxbase/$file"
done

# One version everywhere: the version header, the tools, the consumers and pkg-config.
version=$(sed -n 's/^#define KXBASE_VERSION_STRING "\([^"]*\)".*$/\1/p' "$work/prefix/include/kxbase/KxVersion.h")
test -n "$version"

# The tools run from the prefix without any library path (they carry the library's code).
printf '<a x="1"><b/>text</a>\n' >"$work/doc.xml"
"$work/prefix/bin/kxmarkup" --version | grep -qx "kxmarkup (kxbase) $version"
"$work/prefix/bin/kxleaks" --version | grep -qx "kxleaks (kxbase) $version"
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
test "$("$work/cmake-build/consumer" --version)" = "$version"
"$work/prefix/bin/kxleaks" "$KXBASE_DRIVE_C/Temp/KXtestMemory.log"

pc_dir=$(dirname "$(find "$work/prefix" -name kxbase.pc | head -n 1)")
test "$(PKG_CONFIG_PATH="$pc_dir" pkg-config --modversion kxbase)" = "$version"
flags=$(PKG_CONFIG_PATH="$pc_dir" pkg-config --cflags --libs kxbase)
# shellcheck disable=SC2086
c++ -std=c++17 -Wall -Wextra -Werror "$consumer_dir/consumer.cpp" -o "$work/pkgconfig-consumer" $flags
"$work/pkgconfig-consumer"

# The build tree is a CMake package too, with the same include paths.
cmake -S "$consumer_dir" -B "$work/tree-build" -Dkxbase_DIR="$(cd "$build_dir" && pwd)" >/dev/null
cmake --build "$work/tree-build" >/dev/null
LD_LIBRARY_PATH="$build_dir/source" "$work/tree-build/consumer"
