#!/bin/sh
# Installs the library into a temporary prefix, then builds a consumer
# program out of tree twice, with pkg-config and with find_package, and runs
# both builds.
set -eu
build_dir="$1"
src_dir="$(cd "$(dirname "$0")" && pwd)"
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

# pkg-config
if command -v pkg-config >/dev/null; then
  flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs tandrel)
  [ "$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --modversion tandrel)" = 0.6.32 ]
  cc -std=c11 -Wall -Wextra -Werror -o "$work/consumer_pc" "$src_dir/consumer.c" $flags
  LD_LIBRARY_PATH="$libdir" "$work/consumer_pc"
else
  echo "pkg-config is not installed: skipping the pkg-config build"
fi

# find_package
mkdir -p "$work/cm"
cp "$src_dir/consumer.c" "$work/cm/"
cp "$src_dir/CMakeLists.txt.in" "$work/cm/CMakeLists.txt"
cmake -S "$work/cm" -B "$work/cm/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cm/build" >/dev/null
"$work/cm/build/consumer"
echo "install test passed"
