#!/bin/sh
# tandrel cbor: YAML/JSON to CBOR bytes, --sorted, --sequence, and --decode
# back to YAML with malformed items reported by byte offset.
set -u
tool="$1"
dir="$(cd "$(dirname "$0")" && pwd)"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
hex() { od -An -tx1 | tr -d ' \n'; }
check() { # check DESCRIPTION WANT GOT
  if [ "$2" != "$3" ]; then echo "FAIL: $1: got '$3', want '$2'"; fail=1; fi
}

got=$(printf 'a: [1, -1, 1.5, true, null, x]\n' | "$tool" cbor - | hex)
check "encode" "a16161860120f93e00f5f66178" "$got"
got=$(printf '{"b": 1, "a": 2, "aa": 3}' | "$tool" cbor --sorted - | hex)
check "sorted" "a361610261620162616103" "$got"
printf 'a\n--- b\n' > "$tmp/two.yaml"
"$tool" cbor "$tmp/two.yaml" >/dev/null 2>"$tmp/err"
check "two documents need --sequence" "1" "$?"
got=$("$tool" cbor --sequence "$tmp/two.yaml" | hex)
check "sequence" "61616162" "$got"

# Round trip through the decoder: the YAML it writes encodes to the same bytes.
printf 'server:\n  host: example.org\n  port: 8080\nlist: [a, !!binary AQID, .inf, 1.5]\n' > "$tmp/in.yaml"
"$tool" cbor "$tmp/in.yaml" > "$tmp/in.cbor" 2>"$tmp/err"
check "encode" "0" "$?"
"$tool" cbor --decode "$tmp/in.cbor" > "$tmp/back.yaml" 2>"$tmp/err"
check "decode" "0" "$?"
a=$(hex < "$tmp/in.cbor")
b=$("$tool" cbor "$tmp/back.yaml" 2>&1 | hex)
check "decode, encode again" "$a" "$b"
"$tool" cbor "$dir/good.yaml" >/dev/null 2>"$tmp/err"
check "aliases cannot be encoded" "1" "$?"
got=$("$tool" cbor --sequence "$tmp/two.yaml" | "$tool" cbor --decode - | paste -sd' ')
check "decode a sequence" '--- "a" --- "b"' "$got"

printf '\001\202\001' > "$tmp/bad.cbor"
"$tool" cbor --decode "$tmp/bad.cbor" >/dev/null 2>"$tmp/err"
check "malformed exit" "1" "$?"
grep -q "bad.cbor: CBOR item 1 at byte 1 is not well-formed: array overruns the input at byte 2" "$tmp/err" \
  || { echo "FAIL: malformed message: $(cat "$tmp/err")"; fail=1; }
"$tool" cbor --sorted --decode "$tmp/bad.cbor" >/dev/null 2>&1
check "usage" "2" "$?"
got=$(printf '[1]' | "$tool" cbor | hex)
check "standard input without FILE" "8101" "$got"
"$tool" cbor --strict - </dev/null >/dev/null 2>&1
check "--strict without --decode" "2" "$?"
[ $fail = 0 ] && echo "cbor command holds"
exit $fail
