#!/usr/bin/env python3
"""Python's cbor2 as an independent peer of the CBOR tests.

usage: cbor2_peer.py MANIFEST

Each manifest line is JSON_PATH <TAB> OURS_PATH <TAB> THEIRS_PATH. For each
line the JSON text is read with Python's json module; cbor2 must read the
library's encoding OURS_PATH as the same data (types included: an integer
is not a float, a boolean is not an integer), and cbor2's own encoding of
the data is written to THEIRS_PATH for the library to read back. One result
line per manifest line: "ok", "skip REASON" or "bad REASON".

The one accepted difference is the library's documented rule for integers
beyond the signed 64-bit range, which it encodes as the nearest float.
"""
import json
import math
import sys

import cbor2


def no_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(set(keys)) != len(keys):
        raise ValueError("duplicate key")
    return dict(pairs)


def same(want, got, path="$"):
    """None when equal, else where they differ."""
    if isinstance(want, int) and not isinstance(want, bool) and isinstance(got, float):
        if not -2**63 <= want < 2**63 and float(want) == got:
            return None
    if type(want) is not type(got):
        return "%s: %s vs %s" % (path, type(want).__name__, type(got).__name__)
    if isinstance(want, float):
        if math.isnan(want) and math.isnan(got):
            return None
        if want == got and math.copysign(1, want) == math.copysign(1, got):
            return None
        return "%s: %r vs %r" % (path, want, got)
    if isinstance(want, list):
        if len(want) != len(got):
            return "%s: %d items vs %d" % (path, len(want), len(got))
        for i, (a, b) in enumerate(zip(want, got)):
            d = same(a, b, "%s[%d]" % (path, i))
            if d:
                return d
        return None
    if isinstance(want, dict):
        if list(want.keys()) != list(got.keys()):
            return "%s: keys differ" % path
        for k in want:
            d = same(want[k], got[k], "%s.%s" % (path, k))
            if d:
                return d
        return None
    return None if want == got else "%s: %r vs %r" % (path, want, got)


def main():
    with open(sys.argv[1], encoding="utf-8") as manifest:
        for line in manifest:
            json_path, ours_path, theirs_path = line.rstrip("\n").split("\t")
            try:
                with open(json_path, "rb") as f:
                    data = json.loads(f.read().decode("utf-8"), object_pairs_hook=no_duplicates)
                theirs = cbor2.dumps(data)
            except (ValueError, UnicodeError) as e:
                print("skip %s" % str(e).splitlines()[0])
                continue
            with open(theirs_path, "wb") as f:
                f.write(theirs)
            with open(ours_path, "rb") as f:
                ours = f.read()
            try:
                back = cbor2.loads(ours)
            except Exception as e:  # any refusal of ours is a finding
                print("bad cbor2 refuses the encoding: %s" % e)
                continue
            d = same(data, back)
            print("ok" if d is None else "bad %s" % d)


main()
