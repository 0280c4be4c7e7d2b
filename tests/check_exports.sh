#!/bin/sh
# Fails unless the library's soname is libtandrel.so.0, every exported
# (defined, dynamic) symbol begins with tandrel_ or tdr_, and the exported
# functions are exactly the functions the public header declares.
lib="$1"
header="$2"
soname=$(readelf -d "$lib" | sed -n 's/.*SONAME.*\[\(.*\)\].*/\1/p')
if [ "$soname" != "libtandrel.so.0" ]; then
  echo "soname is '$soname', expected libtandrel.so.0"; exit 1
fi
bad=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' |
      grep -v '^TANDREL_0$' | grep -v '^tandrel_' | grep -v '^tdr_')
if [ -n "$bad" ]; then
  echo "symbols exported without the tandrel_/tdr_ prefix:"; echo "$bad"; exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
nm -D --defined-only "$lib" | awk '$2 == "T" {print $3}' | sed 's/@.*//' |
  sort -u >"$tmp/exported"
# A declaration is TANDREL_API, the return type, then the name and '(' (the
# name is the last word before the first parenthesis).
grep -v '^#' "$header" | tr '\n' ' ' | grep -oE 'TANDREL_API[^(;]*\(' |
  sed -E 's/.*[ *]((tandrel|tdr)_[A-Za-z0-9_]+) *\($/\1/' | sort -u >"$tmp/declared"
status=0
only_lib=$(comm -23 "$tmp/exported" "$tmp/declared")
only_header=$(comm -13 "$tmp/exported" "$tmp/declared")
if [ -n "$only_lib" ]; then
  echo "exported but not declared in the header:"; echo "$only_lib"; status=1
fi
if [ -n "$only_header" ]; then
  echo "declared in the header but not exported:"; echo "$only_header"; status=1
fi
[ $status = 0 ] || exit 1
count=$(wc -l <"$tmp/exported")
echo "soname $soname, $count exported functions, all prefixed and all declared"
