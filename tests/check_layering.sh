#!/bin/sh
# Every source folder may include headers only from the folders that
# src/README.md allows it; this keeps the dependency order true.
src="$1/src"
allowed() {
  case "$1" in
    text)   echo "text" ;;
    frame)  echo "frame text engine dom ytape json" ;; # parse entry drives them
    engine) echo "engine frame text json dom/schema.h" ;;
    json)   echo "json frame text dom engine" ;;
    dom)    echo "dom frame text engine json ytape" ;;
    ytape)  echo "ytape frame text engine dom json" ;;
    stream) echo "stream frame text engine dom" ;;
    emit)   echo "emit frame text engine dom json" ;;
    plan|values|cbor) echo "$1 frame text engine dom ytape json stream emit" ;;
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
