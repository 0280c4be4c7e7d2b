#!/bin/sh
# The source folders form one order, lowest first (src/README.md draws it).
# A folder may include headers only from itself and the folders before it;
# an include of a later folder (a back edge) fails, and so does a folder
# that is not in the order.
src="$1/src"
ORDER="text frame scalar json engine stream dom ytape emit cbor load plan values"

# The position of a folder in ORDER (1 = lowest), or 0 when it is not there.
rank() {
  i=1
  for f in $ORDER; do
    if [ "$f" = "$1" ]; then
      echo $i
      return
    fi
    i=$((i + 1))
  done
  echo 0
}

status=0
for dir in "$src"/*/; do
  area=$(basename "$dir")
  own=$(rank "$area")
  if [ "$own" = 0 ]; then
    echo "src/$area is not in the layer order of tests/check_layering.sh"
    status=1
    continue
  fi
  for f in "$dir"*.h "$dir"*.cpp; do
    [ -f "$f" ] || continue
    for inc in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f"); do
      case "$inc" in */*) ;; *) continue ;; esac
      top=${inc%%/*}
      r=$(rank "$top")
      if [ "$r" = 0 ]; then
        echo "$f includes $inc, which is in no source folder of the order"
        status=1
      elif [ "$r" -gt "$own" ]; then
        echo "$f includes $inc, but $area lies below $top"
        status=1
      fi
    done
  done
done
exit $status
