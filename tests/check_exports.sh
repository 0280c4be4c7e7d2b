#!/bin/sh
# Fails unless the library's soname is libtandrel.so.0 and every exported
# (defined, dynamic) symbol begins with tandrel_ or tdr_.
lib="$1"
soname=$(readelf -d "$lib" | sed -n 's/.*SONAME.*\[\(.*\)\].*/\1/p')
if [ "$soname" != "libtandrel.so.0" ]; then
  echo "soname is '$soname', expected libtandrel.so.0"; exit 1
fi
bad=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^TANDREL_0$' |
      grep -v '^tandrel_' | grep -v '^tdr_')
if [ -n "$bad" ]; then
  echo "symbols exported without the tandrel_/tdr_ prefix:"; echo "$bad"; exit 1
fi
count=$(nm -D --defined-only "$lib" | grep -c ' T ')
echo "soname $soname, $count exported functions, all prefixed"
