#!/usr/bin/env python3
"""CBOR through the tool: for the shipped examples and every valid case of
the YAML test suite with an in.json, `tandrel cbor --sequence X > X.cbor`
then `tandrel json X.cbor` writes the same bytes as `tandrel json X`, and so
does `tandrel yaml X.cbor | tandrel json` (CBOR read as YAML output, read
back). Inputs that `tandrel json` refuses, or that CBOR cannot hold (the
encoder refuses aliases and collection keys), are left out and counted.

usage: cbor_round_trip.py TOOL SOURCE_DIR TESTDATA
"""
import glob
import os
import subprocess
import sys
import tempfile

# Cases whose bytes differ on purpose, with the reason and what is compared
# instead.
KNOWN = {
    # A !!binary scalar becomes a CBOR byte string; decoded, its base64 text
    # is written from the bytes, without the line breaks of the source.
    "565N": lambda text: text.replace("\\n", ""),
}


def run(tool, args, stdin=None):
    return subprocess.run([tool] + args, input=stdin, capture_output=True)


def check(tool, path, case, scratch, problems):
    """Returns "compared", or 'skipped' when the input has no JSON or CBOR form."""
    direct = run(tool, ["json", path])
    if direct.returncode != 0:
        return "skipped"
    cbor = os.path.join(scratch, "x.cbor")
    enc = run(tool, ["cbor", "--sequence", path])
    if enc.returncode != 0:
        return "skipped"
    with open(cbor, "wb") as f:
        f.write(enc.stdout)
    want = direct.stdout.decode()
    norm = KNOWN.get(case, lambda text: text)
    runs = [("json X.cbor", run(tool, ["json", cbor])),
            ("json --from cbor -", run(tool, ["json", "--from", "cbor", "-"], enc.stdout))]
    as_yaml = run(tool, ["yaml", cbor])
    runs.append(("yaml X.cbor | json",
                 run(tool, ["json", "-"], as_yaml.stdout) if as_yaml.returncode == 0 else as_yaml))
    for what, r in runs:
        if r.returncode != 0:
            problems.append("%s: %s: exit %d: %s" % (case, what, r.returncode,
                                                    r.stderr.decode()[:200]))
        elif norm(r.stdout.decode()) != norm(want):
            problems.append("%s: %s: got %.200r, want %.200r" % (case, what, r.stdout.decode(),
                                                                 want))
    return "compared"


def main():
    tool, source, testdata = sys.argv[1], sys.argv[2], sys.argv[3]
    inputs = [(os.path.basename(p), p)
              for p in sorted(glob.glob(os.path.join(source, "examples", "*.yaml")) +
                              glob.glob(os.path.join(source, "examples", "*.json")))]
    suite = os.path.join(testdata, "yaml-test-suite")
    if os.path.isdir(suite):
        for dirpath, _, names in sorted(os.walk(suite)):
            if "in.json" in names and "error" not in names:
                inputs.append((os.path.relpath(dirpath, suite), os.path.join(dirpath, "in.yaml")))
    else:
        print("the YAML test suite is not under %s: the shipped examples only" % testdata)
    counts = {"compared": 0, "skipped": 0}
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        for case, path in inputs:
            counts[check(tool, path, case, scratch, problems)] += 1
    for p in problems:
        print("FAIL " + p)
    print("%d inputs went through CBOR and back, %d have no JSON or CBOR form, %d failures"
          % (counts["compared"], counts["skipped"], len(problems)))
    if counts["compared"] == 0:
        print("FAIL: no input went through CBOR")
        return 1
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
