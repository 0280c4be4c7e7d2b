#!/bin/sh
# The command-line tool's conventions: exit 0 / 1 / 2, errors as
# FILE:LINE:COLUMN: message, "-" for standard input.
set -u
tool="$1"
dir="$(cd "$(dirname "$0")" && pwd)"
fail=0
expect() { # expect STATUS DESCRIPTION COMMAND...
  want=$1; what=$2; shift 2
  "$@" >/tmp/tandrel_tool_out.$$ 2>/tmp/tandrel_tool_err.$$
  got=$?
  if [ "$got" != "$want" ]; then
    echo "FAIL: $what: exit $got, want $want"; cat /tmp/tandrel_tool_err.$$; fail=1
  fi
}
expect 0 "check good" "$tool" check "$dir/good.yaml"
expect 1 "check bad" "$tool" check "$dir/good.yaml" "$dir/bad.yaml"
grep -q "bad.yaml:2:[0-9]*: " /tmp/tandrel_tool_err.$$ || { echo "FAIL: check message"; fail=1; }
expect 1 "check missing file" "$tool" check "$dir/no-such-file.yaml"
grep -q "no-such-file.yaml: " /tmp/tandrel_tool_err.$$ || { echo "FAIL: missing-file message"; fail=1; }
expect 2 "check without files" "$tool" check
expect 0 "tree from stdin" sh -c "\"$tool\" tree - < \"$dir/good.yaml\""
grep -q 'scalar plain !!int "8080"' /tmp/tandrel_tool_out.$$ || { echo "FAIL: tree output"; fail=1; }
grep -q 'alias \*x' /tmp/tandrel_tool_out.$$ || { echo "FAIL: tree alias"; fail=1; }
expect 1 "tree bad" "$tool" tree "$dir/bad.yaml"
expect 2 "tree usage" "$tool" tree a b
expect 0 "help" "$tool" --help
# Output that cannot be written is an error (exit 1 with a message) for
# every command that writes what it read.
if [ -w /dev/full ]; then
  printf '[{"n": 1}]' >/tmp/tandrel_tool_in.$$
  printf '{"kind": "seq", "children": [{"name": "n", "kind": "int"}]}' >/tmp/tandrel_tool_plan.$$
  for cmd in events yaml json tree cbor tape marshal "extract /tmp/tandrel_tool_plan.$$" set; do
    extra=""
    [ "$cmd" = set ] && extra="[0].n 2"
    # shellcheck disable=SC2086
    "$tool" $cmd /tmp/tandrel_tool_in.$$ $extra >/dev/full 2>/tmp/tandrel_tool_err.$$
    got=$?
    if [ "$got" != 1 ] || ! grep -q "cannot write" /tmp/tandrel_tool_err.$$; then
      echo "FAIL: $cmd into a full device: exit $got"; cat /tmp/tandrel_tool_err.$$; fail=1
    fi
  done
  rm -f /tmp/tandrel_tool_in.$$ /tmp/tandrel_tool_plan.$$
fi
rm -f /tmp/tandrel_tool_out.$$ /tmp/tandrel_tool_err.$$
[ $fail = 0 ] && echo "tool conventions hold"
exit $fail
