#!/usr/bin/env python3
"""`tandrel json` against an independent YAML 1.2 loader.

Every file of the benchmark data converts to strict JSON (Python's json,
refusing NaN and Infinity) equal to what PyYAML's event stream gives when
typed here by the YAML 1.2 core schema, aliases expanded and `<<` merge
keys applied by the YAML 1.1 rules (own keys win, then the merged mappings
in order). PyYAML's own constructors follow YAML 1.1 (yes/no booleans, 012
octal, timestamps), so only its parser is used. JSON files are compared
with Python's json reading of the file itself.

usage: json_oracle.py TOOL TESTDATA   (exit 77: skipped)
"""
import json
import math
import os
import re
import subprocess
import sys

try:
    import yaml
except ImportError:
    print("skipped: PyYAML (python3-yaml) is not installed")
    sys.exit(77)

# Files only the compatibility schema reads.
COMPAT = {"docker-compose.yml"}
# Files that repeat a key (read with --allow-duplicate-keys).
DUPLICATES = {"ja.yml"}

CORE_NULL = re.compile(r"^(?:~|null|Null|NULL|)$")
CORE_BOOL = re.compile(r"^(?:true|True|TRUE|false|False|FALSE)$")
CORE_INT = re.compile(r"^(?:[-+]?[0-9]+|0o[0-7]+|0x[0-9a-fA-F]+)$")
CORE_FLOAT = re.compile(
    r"^(?:[-+]?(?:\.[0-9]+|[0-9]+(?:\.[0-9]*)?)(?:[eE][-+]?[0-9]+)?"
    r"|[-+]?\.(?:inf|Inf|INF)|\.(?:nan|NaN|NAN))$")
TAG = "tag:yaml.org,2002:"


def core_int(t):
    if t.startswith("0o"):
        return int(t[2:], 8)
    if t.startswith("0x"):
        return int(t[2:], 16)
    return int(t, 10)


def core_float(t):
    low = t.lower()
    if low.endswith(".nan"):
        return ".nan"
    if low.endswith(".inf"):
        return "-.inf" if t.startswith("-") else ".inf"
    return float(t)


def scalar(ev):
    t, tag = ev.value, ev.tag
    plain = ev.implicit[0] and not ev.style
    kind = None
    if tag and tag.startswith(TAG):
        kind = tag[len(TAG):]
    elif plain:
        kind = ("null" if CORE_NULL.match(t) else "bool" if CORE_BOOL.match(t)
                else "int" if CORE_INT.match(t) else "float" if CORE_FLOAT.match(t)
                else "str")
    if kind == "null":
        return None
    if kind == "bool":
        return t.lower() == "true"
    if kind == "int" and CORE_INT.match(t):
        return core_int(t)
    if kind == "float" and CORE_FLOAT.match(t):
        return core_float(t)
    return t


class Builder:
    def __init__(self, events):
        self.events = iter(events)
        self.anchors = {}

    def node(self, ev):
        if isinstance(ev, yaml.AliasEvent):
            return self.anchors[ev.anchor]
        if isinstance(ev, yaml.ScalarEvent):
            value = scalar(ev)
        elif isinstance(ev, yaml.SequenceStartEvent):
            value = []
            if ev.anchor:
                self.anchors[ev.anchor] = value
            for e in self.events:
                if isinstance(e, yaml.SequenceEndEvent):
                    break
                value.append(self.node(e))
        else:
            own, merges, value = [], [], {}
            if ev.anchor:
                self.anchors[ev.anchor] = value
            for e in self.events:
                if isinstance(e, yaml.MappingEndEvent):
                    break
                is_merge = (isinstance(e, yaml.ScalarEvent) and e.value == "<<"
                            and not e.style and e.implicit[0])
                k = self.node(e)
                v = self.node(next(self.events))
                if is_merge and (isinstance(v, dict) or
                                 (isinstance(v, list) and v and
                                  all(isinstance(m, dict) for m in v))):
                    merges.extend([v] if isinstance(v, dict) else v)
                else:
                    own.append((json_key(k), v))
            for m in merges:
                for mk, mv in m.items():
                    if mk not in value:
                        value[mk] = mv
            # A repeated key (accepted on request) reads as its first pair,
            # as the library's lookups give it.
            first = {}
            for k, v in own:
                first.setdefault(k, v)
            value.update(first)
            return value
        if ev.anchor:
            self.anchors[ev.anchor] = value
        return value

    def documents(self):
        out = []
        for ev in self.events:
            if isinstance(ev, yaml.DocumentStartEvent):
                self.anchors = {}
                out.append(self.node(next(self.events)))
        return out


def json_key(k):
    # Keys become their text in JSON; the loaders agree on these forms.
    if k is None:
        return ""
    if isinstance(k, bool):
        return "true" if k else "false"
    return k if isinstance(k, str) else str(k)


def refuse(name):
    raise ValueError("non-finite number %s in the output" % name)


def main():
    tool, testdata = sys.argv[1], sys.argv[2]
    bench = os.path.join(testdata, "bench")
    if not os.path.isdir(bench):
        print("skipped: no benchmark data under %s" % testdata)
        return 77
    failures = 0
    checked = 0
    for dirpath, _, names in sorted(os.walk(bench)):
        for name in sorted(names):
            if not name.endswith((".yaml", ".yml", ".json")):
                continue
            path = os.path.join(dirpath, name)
            args = [tool, "json", "--compact", path]
            if name in COMPAT:
                args.append("--compat")
            if name in DUPLICATES:
                args.append("--allow-duplicate-keys")
            run = subprocess.run(args, capture_output=True)
            try:
                if run.returncode != 0:
                    raise ValueError("exit %d: %s" % (run.returncode, run.stderr.decode()[:300]))
                got = [json.loads(line, parse_constant=refuse)
                       for line in run.stdout.decode().split("\n") if line]
                with open(path, "rb") as f:
                    text = f.read()
                if name.endswith(".json"):
                    want = [json.loads(text)]
                else:
                    want = Builder(yaml.parse(text, Loader=yaml.CSafeLoader
                                              if hasattr(yaml, "CSafeLoader")
                                              else yaml.SafeLoader)).documents()
                if got != want:
                    raise ValueError("data differs from the independent loader's")
                checked += 1
            except Exception as e:  # one line per failing file
                failures += 1
                print("FAIL %s: %s" % (os.path.relpath(path, bench), e))
    print("%d files converted and matched, %d failed" % (checked, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
