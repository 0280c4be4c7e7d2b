#!/bin/sh
# tandrel extract: CSV and JSON output of a plan over YAML and JSON input,
# exact bytes, quoting, null and empty cells, errors and exit statuses.
#   extract_test.sh TANDREL
set -u
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() { # NAME EXPECTED-FILE ACTUAL-FILE
  if ! diff -u "$2" "$3"; then
    echo "FAIL: $1"
    fail=1
  fi
}

cat >"$work/plan.json" <<'PLAN'
{"kind": "seq", "path": "items",
 "children": [{"name": "id", "kind": "int"}, {"name": "name", "kind": "str"},
              {"name": "ok", "kind": "bool"}, {"name": "score", "kind": "float"}]}
PLAN
cat >"$work/in.yaml" <<'YAML'
items:
  - {id: 1, name: plain, ok: true, score: 0.1}
  - {id: 2, name: "a, b", ok: false, score: 1e300}
  - {id: 3, name: 'say "hi"', score: .inf}
  - {id: x, name: "two\nlines", ok: yes, score: 7}
  - {name: "", ok: ~}
  - not a row
YAML
printf '%s\n' 'id,name,ok,score' '1,plain,true,0.1' '2,"a, b",false,1.0e+300' \
  '3,"say ""hi""",,inf' ',"two' 'lines",,7.0' ',"",,' >"$work/want.csv"
"$tool" extract "$work/plan.json" "$work/in.yaml" >"$work/got.csv" 2>"$work/err"
[ $? = 0 ] || { echo "FAIL: csv exit status"; cat "$work/err"; fail=1; }
check csv "$work/want.csv" "$work/got.csv"

cat >"$work/want.json" <<'JSON'
[
{"id": 1, "name": "plain", "ok": true, "score": 0.1},
{"id": 2, "name": "a, b", "ok": false, "score": 1.0e+300},
{"id": 3, "name": "say \"hi\"", "ok": null, "score": null},
{"id": null, "name": "two\nlines", "ok": null, "score": 7.0},
{"id": null, "name": "", "ok": null, "score": null}
]
JSON
"$tool" extract --json "$work/plan.json" - <"$work/in.yaml" >"$work/got.json"
check json "$work/want.json" "$work/got.json"

# The compatibility schema reads yes as true.
"$tool" extract --compat "$work/plan.json" "$work/in.yaml" | sed -n 5p >"$work/got.compat"
printf '%s\n' ',"two' >"$work/want.compat"
"$tool" extract --compat "$work/plan.json" "$work/in.yaml" | sed -n 6p >>"$work/got.compat"
printf '%s\n' 'lines",true,7.0' >>"$work/want.compat"
check compat "$work/want.compat" "$work/got.compat"

# An independent CSV reader sees the same cells as the JSON output.
if command -v python3 >/dev/null 2>&1; then
  python3 - "$work/got.csv" "$work/got.json" <<'PY' || { echo "FAIL: csv read back"; fail=1; }
import csv, json, sys
rows = list(csv.reader(open(sys.argv[1], newline="")))
objs = json.load(open(sys.argv[2]))
assert rows[0] == ["id", "name", "ok", "score"], rows[0]
assert len(rows) - 1 == len(objs), (len(rows), len(objs))
for r, o in zip(rows[1:], objs):
    assert r[1] == (o["name"] or ""), (r, o)
    assert (r[0] or None) == (None if o["id"] is None else str(o["id"])), (r, o)
PY
fi

# Errors: a bad plan, a shape the plan cannot use, bad usage.
echo '{"kind": "list"}' >"$work/bad.json"
"$tool" extract "$work/bad.json" "$work/in.yaml" >/dev/null 2>"$work/err"
[ $? = 1 ] || { echo "FAIL: bad plan status"; fail=1; }
grep -q 'bad.json: not a plan descriptor' "$work/err" || { echo "FAIL: bad plan message"; cat "$work/err"; fail=1; }
echo 'a: 1' | "$tool" extract "$work/plan.json" - >/dev/null 2>"$work/err"
[ $? = 1 ] || { echo "FAIL: shape status"; fail=1; }
grep -q '^<stdin>: the data does not have the shape' "$work/err" || { echo "FAIL: shape message"; fail=1; }
echo 'items: [' | "$tool" extract "$work/plan.json" - >/dev/null 2>"$work/err"
[ $? = 1 ] || { echo "FAIL: syntax status"; fail=1; }
"$tool" extract >/dev/null 2>&1
[ $? = 2 ] || { echo "FAIL: usage status"; fail=1; }
"$tool" extract - - </dev/null >/dev/null 2>&1
[ $? = 2 ] || { echo "FAIL: plan and input from standard input"; fail=1; }
exit $fail
