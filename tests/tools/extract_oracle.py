"""tandrel extract --json against Python's json module.

For every JSON file of the benchmark data: every array of objects reachable
through keys from the root (the root too), with every key of its objects
that holds a scalar, as int, float, str and bool columns. The expected rows
follow the plan rules: rows are the objects among the array's items (or a
mapping's values), the first occurrence of a key decides, and a value fills
a column only when it fits its kind:
  int    an integer inside the signed 64-bit range
  float  any number inside the double range (integers up to 64 bits)
  str    strings as decoded, numbers as written, true and false
  bool   true and false
Usage: extract_oracle.py TANDREL DATA_DIR (exit 77: no data, skipped)
"""
import json
import math
import os
import subprocess
import sys
import tempfile

INT64 = (-(2 ** 63), 2 ** 63 - 1)


class Num(str):
    """A number as written, so that str cells can be checked."""


def first_keys(pairs):
    obj = {}
    for k, v in pairs:
        if k not in obj:
            obj[k] = v
    return obj


def load(path):
    with open(path, "rb") as f:
        return json.loads(f.read().decode("utf-8"), object_pairs_hook=first_keys,
                          parse_int=lambda t: Num(t), parse_float=lambda t: Num(t))


def is_int_text(t):
    return not any(c in t for c in ".eE")


def expected(v, kind):
    if isinstance(v, (dict, list)) or v is None:
        return None
    if kind == "str":
        if v is True:
            return "true"
        if v is False:
            return "false"
        return str(v)
    if kind == "bool":
        return v if isinstance(v, bool) else None
    if isinstance(v, bool) or not isinstance(v, Num):
        return None
    if kind == "int":
        if not is_int_text(v):
            return None
        i = int(v)
        return i if INT64[0] <= i <= INT64[1] else None
    # float: integers only inside 64 bits (the document keeps others ints)
    if is_int_text(v):
        i = int(v)
        return float(i) if INT64[0] <= i <= INT64[1] else None
    f = float(v)
    return f if math.isfinite(f) else None


def targets(node, path, out):
    if len(out) >= 6 or len(path) > 3:
        return
    rows = None
    if isinstance(node, list):
        rows = [x for x in node if isinstance(x, dict)]
    elif isinstance(node, dict) and path:
        rows = [x for x in node.values() if isinstance(x, dict)]
    if rows:
        keys = []
        for r in rows:
            for k, v in r.items():
                if not isinstance(v, (dict, list)) and k and k not in keys and len(keys) < 30:
                    keys.append(k)
        if keys:
            out.append((list(path), rows, keys))
    if isinstance(node, dict):
        for k, v in list(node.items())[:40]:
            if isinstance(v, (dict, list)) and k:
                targets(v, path + [k], out)


def main():
    tool, data = sys.argv[1], sys.argv[2]
    if not os.path.isdir(data):
        print("no test data at %s: skipped" % data)
        return 77
    files = sorted(f for f in os.listdir(data) if f.endswith(".json"))
    checked = 0
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        plan_path = os.path.join(tmp, "plan.json")
        for name in files:
            path = os.path.join(data, name)
            doc = load(path)
            found = []
            targets(doc, [], found)
            for steps, rows, keys in found:
                for kind in ("int", "float", "str", "bool"):
                    plan = {"kind": "seq", "children": [{"name": k, "kind": kind} for k in keys]}
                    if steps:
                        plan["path"] = steps
                    with open(plan_path, "w") as f:
                        json.dump(plan, f)
                    run = subprocess.run([tool, "extract", "--json", plan_path, path],
                                         capture_output=True)
                    if run.returncode != 0:
                        print("FAIL %s %s %s: %s" % (name, steps, kind, run.stderr.decode()))
                        failures += 1
                        continue
                    got = json.loads(run.stdout.decode("utf-8"))
                    if len(got) != len(rows):
                        print("FAIL %s %s: %d rows, expected %d" % (name, steps, len(got), len(rows)))
                        failures += 1
                        continue
                    for i, (g, r) in enumerate(zip(got, rows)):
                        for k in keys:
                            want = expected(r.get(k), kind)
                            have = g.get(k)
                            if kind == "float" and have is not None:
                                have = float(have)
                            if have != want or type(have) != type(want):
                                if failures < 20:
                                    print("FAIL %s %s row %d %s:%s: got %r, expected %r"
                                          % (name, steps, i, k, kind, have, want))
                                failures += 1
                            checked += 1
    print("%d cells checked, %d failures" % (checked, failures))
    return 1 if failures or checked < 100000 else 0


if __name__ == "__main__":
    sys.exit(main())
