#!/usr/bin/env bash
# Checks that a shared library exports only what its installed headers declare:
#   check_exports.sh LIBRARY INCLUDE_DIR
# Each defined dynamic symbol (demangled) must belong to a class or struct declared with
# KXBASE_API, or be a function declared with KXBASE_API (at namespace scope or in a namespace of
# the headers). Prints each symbol that is not, and fails when there is one.
set -euo pipefail
library=$1
include_dir=$2

declarations=$(mktemp)
trap 'rm -f "$declarations"' EXIT
find "$include_dir" -name '*.h' -exec cat {} + >"$declarations"

# The name a symbol is declared under: "vtable for X" and the like become X; template
# arguments, ABI tags and parameter lists go.
names=$(nm -D --defined-only -C "$library" | cut -d' ' -f3- |
    sed -E -e 's/^(vtable|typeinfo|typeinfo name|VTT|construction vtable|guard variable) for //' \
        -e 's/^(non-)?virtual thunk to //' -e 's/\[abi:[a-z0-9]+\]//g' -e 's/\(.*$//' |
    sed -E ':strip; s/<[^<>]*>//g; t strip' | sort -u)

declared() {  # extended regular expression
    grep -Eq "$1" "$declarations"
}

exported=0
undeclared=0
while IFS= read -r name; do
    [ -n "$name" ] || continue
    exported=$((exported + 1))
    top=${name%%::*}
    last=${name##*::}
    last_pattern=$(printf '%s' "$last" | sed -E 's/[][\.*+?^$(){}|]/\\&/g')
    if declared "^(class|struct) +KXBASE_API +$top\b" ||
        declared "^ *(class|struct) +KXBASE_API +$top\b"; then
        continue
    fi
    if [ "$top" != "$name" ] && declared "^namespace +$top\b" &&
        declared "KXBASE_API[^;]*[^A-Za-z0-9_]$last_pattern *\("; then
        continue
    fi
    if [ "$top" = "$name" ] && declared "KXBASE_API[^;]*[^A-Za-z0-9_]$last_pattern *\("; then
        continue
    fi
    echo "exported but not declared by an installed header: $name"
    undeclared=$((undeclared + 1))
done <<<"$names"

echo "$library: $exported exported names, $undeclared not declared by the headers"
[ "$undeclared" -eq 0 ]
