#!/bin/sh
# Installs the library into a temporary prefix, then builds an example
# program (examples/config_lookup.c) out of tree twice, with pkg-config and
# with find_package, and runs both builds on examples/config.yaml.
#   install_test.sh BUILD_DIR
set -eu
build_dir="$1"
src_dir="$(cd "$(dirname "$0")" && pwd)"
examples="$src_dir/../../examples"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
libdir=$(ls -d "$prefix"/lib* | head -n1)
for f in "$libdir/libtandrel.so.0.6.32" "$libdir/libtandrel.so.0" "$libdir/libtandrel.so" \
         "$prefix/include/tandrel.h" "$prefix/bin/tandrel" "$libdir/pkgconfig/tandrel.pc" \
         "$libdir/cmake/tandrel/tandrelConfig.cmake"; do
  [ -e "$f" ] || { echo "missing after install: $f"; exit 1; }
done
# The installed tool runs without any variable set, from the prefix and
# from a copy of the prefix elsewhere (its run path is relative to itself).
[ "$(env -u LD_LIBRARY_PATH "$prefix/bin/tandrel" version)" = 0.6.32 ]
cp -a "$prefix" "$work/moved"
[ "$(env -u LD_LIBRARY_PATH "$work/moved/bin/tandrel" version)" = 0.6.32 ]
[ "$(printf 'a: [1, 0x1F]\n' | env -u LD_LIBRARY_PATH "$work/moved/bin/tandrel" json --compact)" = '{"a":[1,31]}' ]
rm -rf "$work/moved"
grep -q '^#define TANDREL_VERSION_STRING "0.6.32"$' "$prefix/include/tandrel.h"

# A library built with sanitizers needs their runtime first in the program:
# build the outside program with the same flags the library was built with.
sanitize=$(sed -n 's/^TANDREL_SANITIZE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
cflags=""
[ -z "$sanitize" ] || cflags="-fsanitize=$sanitize -fno-omit-frame-pointer"

# Runs a build of config_lookup on the shipped configuration and checks its
# summary and one lookup by path.
check() {
  (cd "$examples" && "$1" config.yaml) >"$work/out" || return 1
  diff -u "$examples/tests/config_lookup.settings.out" "$work/out" || return 1
  [ "$(cd "$examples" && "$1" config.yaml http.port)" = "http.port: integer 8080" ]
}

# pkg-config
if command -v pkg-config >/dev/null; then
  pc="env PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config"
  [ "$($pc --modversion tandrel)" = 0.6.32 ]
  # shellcheck disable=SC2046,SC2086 # the flags are meant to split
  cc -std=c11 -Wall -Wextra -Werror $cflags -o "$work/config_lookup_pc" \
    "$examples/config_lookup.c" $($pc --cflags --libs tandrel)
  (export LD_LIBRARY_PATH="$libdir"; check "$work/config_lookup_pc")
else
  echo "pkg-config is not installed: skipping the pkg-config build"
fi

# find_package
mkdir -p "$work/cm"
cp "$examples/config_lookup.c" "$work/cm/"
cp "$src_dir/CMakeLists.txt.in" "$work/cm/CMakeLists.txt"
cmake -S "$work/cm" -B "$work/cm/build" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_FLAGS="$cflags" >/dev/null
cmake --build "$work/cm/build" >/dev/null
check "$work/cm/build/config_lookup"
echo "install test passed"
