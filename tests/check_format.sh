#!/bin/sh
# Fails unless every C and C++ source of the tree is formatted as the
# .clang-format at the root says. Usage: tests/check_format.sh [ROOT]
# (default: the folder above this script). Checks the *.c, *.cpp and *.h
# files that git tracks under src/ include/ tools/ tests/ bench/ fuzz/ and
# examples/ (every such file below them outside a git checkout). Set
# CLANG_FORMAT to choose the program. Without clang-format it skips: it
# says so and exits 77, the code CTest reads as skipped.
root="${1:-$(dirname "$0")/..}"
cd "$root" || exit 1
cf="${CLANG_FORMAT:-clang-format}"
if ! command -v "$cf" >/dev/null 2>&1; then
  echo "format check skipped: $cf not found (install clang-format or set CLANG_FORMAT)"
  exit 77
fi
if [ ! -f .clang-format ]; then
  echo "no .clang-format in $(pwd)"; exit 1
fi
dirs="src include tools tests bench fuzz examples"
list=$(mktemp)
trap 'rm -f "$list"' EXIT
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -- $dirs | grep -E '\.(c|cpp|h)$' >"$list"
else
  find $dirs -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) 2>/dev/null | sort >"$list"
fi
count=$(wc -l <"$list")
if [ "$count" -eq 0 ]; then
  echo "no sources found under $dirs"; exit 1
fi
# --dry-run -Werror reports every place that would change and exits non-zero.
if ! xargs "$cf" --style=file --dry-run -Werror <"$list"; then
  echo "format check failed: run $cf -i on the files above ($($cf --version))"
  exit 1
fi
echo "format check passed: $count files ($($cf --version))"
