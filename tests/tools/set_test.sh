#!/bin/sh
# tandrel set: one change, written back as YAML; errors name the path step.
set -u
tool="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
cat >"$work/in.yaml" <<'YAML'
defaults: &d
  adapter: postgres
  host: localhost
dev:
  <<: *d
  name: "dev_db"
list: [1, 2]
"a.b": 1
YAML
# check NAME STATUS EXPECTED-STDOUT EXPECTED-STDERR ARGS...
check() {
  name=$1 want=$2 out=$3 err=$4
  shift 4
  "$tool" set "$@" >"$work/out" 2>"$work/err"
  got=$?
  [ "$got" = "$want" ] || { echo "FAIL $name: exit $got, want $want"; fail=1; }
  printf '%s' "$out" | diff -u - "$work/out" >/dev/null || { echo "FAIL $name: stdout"; diff -u - "$work/out" <<X
$out
X
    fail=1; }
  [ "$(cat "$work/err")" = "$err" ] || { echo "FAIL $name: stderr"; cat "$work/err"; fail=1; }
}
head='defaults: &d
  adapter: postgres
  host: localhost
dev:
  <<: *d
'
f="$work/in.yaml"
check replace 0 "${head}  name: \"dev_db\"
list: [1, 9]
\"a.b\": 1
" "" "$f" list.1 9
check quotes_kept 0 "${head}  name: \"prod\"
list: [1, 2]
\"a.b\": 1
" "" "$f" dev.name prod
check merged_key_overridden 0 "${head}  name: \"dev_db\"
  host: db1
list: [1, 2]
\"a.b\": 1
" "" "$f" dev.host db1
check append_collection 0 "${head}  name: \"dev_db\"
list: [1, 2, {k: v}]
\"a.b\": 1
" "" "$f" 'list[2]' '{k: v}'
check quoted_key 0 "${head}  name: \"dev_db\"
list: [1, 2]
\"a.b\": 'x'
" "" "$f" '"a.b"' "'x'"
check missing_step 1 "" "$f: dev.nope.x: path step \"nope\" (byte 4): no such key" "$f" dev.nope.x 1
check index_range 1 "" "$f: list[5]: path step \"[5]\" (byte 4): index out of range (2 items)" "$f" 'list[5]' 1
check key_in_sequence 1 "" "$f: list.x: path step \"x\" (byte 5): a key into a sequence" "$f" list.x 1
check bad_value 1 "" "$f: list.0: VALUE:1:3: the flow sequence opened at line 1 has no closing ']'" "$f" list.0 '[a'
check usage 2 "" "usage: tandrel set [OPTIONS] FILE PATH VALUE
(tandrel set --help lists the options)" "$f" list.0
cp "$f" "$work/edit.yaml"
chmod 640 "$work/edit.yaml"
check in_place 0 "" "" -i "$work/edit.yaml" dev.name -5
grep -q '^  name: -5$' "$work/edit.yaml" || { echo "FAIL in_place: file"; cat "$work/edit.yaml"; fail=1; }
[ "$(stat -c %a "$work/edit.yaml")" = 640 ] || { echo "FAIL in_place: mode"; fail=1; }
[ "$(ls "$work" | grep -c tandrel-)" = 0 ] || { echo "FAIL in_place: temporary file left"; fail=1; }
[ $fail = 0 ] && echo "tandrel set works"
exit $fail
