#!/bin/sh
# Every source folder may include headers only from the folders that
# src/README.md allows it; this keeps the dependency order true.
src="$1/src"
allowed() {
  case "$1" in
    text)   echo "text" ;;
    frame)  echo "frame text" ;;
    scalar) echo "scalar frame text" ;;
    engine) echo "engine scalar frame text" ;;
    json)   echo "json scalar frame text dom load" ;;
    dom)    echo "dom scalar frame text engine json ytape" ;;
    ytape)  echo "ytape scalar frame text engine dom json" ;;
    stream) echo "stream scalar frame text engine load" ;;
    emit)   echo "emit scalar frame text engine dom json" ;;
    load)   echo "load scalar frame text engine dom ytape json" ;;
    plan|values|cbor) echo "$1 scalar frame text engine dom ytape json stream emit load" ;;
    *) echo "" ;;
  esac
}
TMPDIR_LAYER=$(mktemp -d)
trap 'rm -rf "$TMPDIR_LAYER"' EXIT
status=0
for dir in "$src"/*/; do
  area=$(basename "$dir")
  ok=$(allowed "$area")
  for f in "$dir"*.h "$dir"*.cpp; do
    [ -f "$f" ] || continue
    grep -o '^#include "[^"]*"' "$f" | sed 's/#include "\(.*\)"/\1/' | while read -r inc; do
      case "$inc" in */*) ;; *) continue ;; esac
      top=${inc%%/*}
      pass=0
      for a in $ok; do
        if [ "$a" = "$top" ] || [ "$a" = "$inc" ]; then pass=1; fi
      done
      if [ $pass = 0 ]; then
        echo "$f includes $inc, but $area may not depend on $top"
        echo x >> "$TMPDIR_LAYER/bad"
      fi
    done
  done
done
[ -s "$TMPDIR_LAYER/bad" ] && status=1
exit $status
