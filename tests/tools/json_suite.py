#!/usr/bin/env python3
"""`tandrel json` on the YAML test suite: every valid case that has an
in.json gives strict JSON (Python's json, refusing NaN and Infinity), one
text per document, equal to in.json.

usage: json_suite.py TOOL TESTDATA   (exit 77: skipped)
"""
import json
import os
import subprocess
import sys


def refuse(name):
    raise ValueError("non-finite number %s in the output" % name)


def texts(s, strict=False):
    """The JSON texts of s (in.json holds one per document); strict
    refuses NaN and Infinity."""
    dec = json.JSONDecoder(parse_constant=refuse) if strict else json.JSONDecoder()
    out, i = [], 0
    while True:
        while i < len(s) and s[i] in " \t\r\n":
            i += 1
        if i >= len(s):
            return out
        v, i = dec.raw_decode(s, i)
        out.append(v)


def main():
    tool, testdata = sys.argv[1], sys.argv[2]
    root = os.path.join(testdata, "yaml-test-suite")
    if not os.path.isdir(root):
        print("skipped: no YAML test suite under %s" % testdata)
        return 77
    ok = failed = 0
    for dirpath, _, names in sorted(os.walk(root)):
        if "in.json" not in names or "error" in names:
            continue
        case = os.path.relpath(dirpath, root)
        with open(os.path.join(dirpath, "in.yaml"), "rb") as f:
            yaml_text = f.read()
        with open(os.path.join(dirpath, "in.json"), encoding="utf-8") as f:
            want = texts(f.read())
        for args in (["--compact"], []):  # one line, and the pretty default
            run = subprocess.run([tool, "json"] + args, input=yaml_text, capture_output=True)
            try:
                if run.returncode != 0:
                    raise ValueError("exit %d: %s" % (run.returncode, run.stderr.decode()[:200]))
                out = run.stdout.decode()
                got = ([json.loads(l, parse_constant=refuse) for l in out.split("\n") if l]
                       if args else texts(out, strict=True))
                if got != want:
                    raise ValueError("got %.200r, want %.200r" % (got, want))
                ok += 1
            except Exception as e:
                failed += 1
                print("FAIL %s %s: %s" % (case, " ".join(args), e))
    print("%d runs matched in.json, %d failed" % (ok, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
