#!/bin/sh
# Runs one example and compares what it did with what is expected:
#   run_example.sh DIR NAME STATUS PROGRAM [ARGS...]
# The exit status must be STATUS, standard output must equal DIR/NAME.out
# and standard error DIR/NAME.err (a missing file means "nothing").
set -u
dir=$1 name=$2 want=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$@" >"$work/out" 2>"$work/err"
got=$?
fail=0
if [ "$got" != "$want" ]; then
  echo "exit status $got, expected $want"
  fail=1
fi
for stream in out err; do
  expected="$dir/$name.$stream"
  [ -f "$expected" ] || expected=/dev/null
  if ! diff -u "$expected" "$work/$stream"; then
    echo "std$stream differs from $expected (- expected, + actual)"
    fail=1
  fi
done
exit $fail
