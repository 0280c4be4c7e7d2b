#!/usr/bin/env python3
"""Makes the inputs of the peer benchmark and the list that names them.

    bench/inputs.py --data TESTDATA/bench --out DIR [--quick]

Writes, under DIR:
  block/NAME.yaml   a block-style YAML version of every JSON file of
                    TESTDATA/bench/json: same data, written the way people
                    write YAML by hand (indented mappings, "- " sequences,
                    plain scalars where they read back as the same string);
  gen/config-NMB.yaml
                    configuration-like YAML of 1, 10 and 100 MB from a seeded
                    generator (nested mappings, sequences of small mappings,
                    plain and quoted scalars, comments, block scalars,
                    anchors and aliases);
  inputs.tsv        one line per input: group, display name, path, flags
                    ("compat": read under the compatibility schema;
                    "repeats-key": a file that really repeats a key, which
                    the library refuses by default; or "-").

Everything is a pure function of the source files and the seed, so two runs
write the same bytes; a file whose bytes would not change is not rewritten,
and a generated file is only remade when this script changes. --quick makes
one small input of each made kind (block YAML of github_events.json and a
100 KB generated file) and lists just those and two small files of the data.

Only the standard library is used, so any python3 runs it.
"""

import argparse
import hashlib
import json
import os
import random
import re
import sys

# ---------------------------------------------------------------------------
# Block YAML from JSON


class Number(str):
    """A JSON number kept as its original text, so 1E+5 stays 1E+5."""


# Characters that may appear raw inside a YAML scalar: YAML's printable set,
# less NEL, LS, PS (line breaks to YAML 1.1 readers, and normalised by some
# 1.2 readers) and the byte order mark. Everything else is escaped inside a
# double-quoted scalar.
def _needs_escape(o):
    if o < 0x20 or o == 0x7F or 0x80 <= o < 0xA0:
        return True
    if o in (0x2028, 0x2029, 0xFEFF) or 0xD800 <= o <= 0xDFFF:
        return True
    return o in (0xFFFE, 0xFFFF)


_SHORT_ESCAPES = {0x0A: "\\n", 0x09: "\\t", 0x0D: "\\r", 0x22: '\\"',
                  0x5C: "\\\\", 0x00: "\\0", 0x08: "\\b", 0x0C: "\\f"}


def double_quoted(s):
    out = ['"']
    for c in s:
        o = ord(c)
        if o in _SHORT_ESCAPES:
            out.append(_SHORT_ESCAPES[o])
        elif _needs_escape(o):
            out.append("\\u%04X" % o if o <= 0xFFFF else "\\U%08X" % o)
        else:
            out.append(c)
    out.append('"')
    return "".join(out)


# Words that a YAML 1.1 or 1.2 reader resolves to something other than a
# string, compared in lower case.
_SPECIAL_WORDS = {"y", "n", "yes", "no", "on", "off", "true", "false",
                  "null", "~", "inf", "nan"}
# A conservative plain scalar: starts with a letter, '_' or '/', holds only
# word characters, a few punctuation marks, single spaces and non-ASCII
# letters, and has none of ": " or " #".
_PLAIN_RE = re.compile(r"^[A-Za-z_/\u00C0-\uFFFD][\w./@()+\-, \u00C0-\uFFFD]*$")


def plain_ok(s):
    if not s or len(s) > 500 or s[-1] == " " or "  " in s:
        return False
    if s.lower() in _SPECIAL_WORDS:
        return False
    if not _PLAIN_RE.match(s) or ": " in s or " #" in s or s.endswith(":"):
        return False
    return not any(_needs_escape(ord(c)) for c in s)


def scalar(v):
    if v is True:
        return "true"
    if v is False:
        return "false"
    if v is None:
        return "null"
    if isinstance(v, Number):
        return str(v)
    return v if plain_ok(v) else double_quoted(v)


def is_leaf(v):
    return not isinstance(v, (dict, list)) or len(v) == 0


def leaf(v):
    if isinstance(v, dict):
        return "{}"
    if isinstance(v, list):
        return "[]"
    return scalar(v)


def key_text(k):
    t = scalar(k)
    # Implicit keys are limited to 1024 characters; longer ones would need
    # the explicit "? " form, which none of the data files has.
    if len(t.encode("utf-8")) > 1000:
        raise ValueError("key too long for an implicit key")
    return t


def emit_block(v, indent, out, first_prefix):
    """Writes the collection v. Its first line starts with first_prefix
    (already indented, e.g. "  - "); later lines are indented by indent."""
    pad = " " * indent
    prefix = first_prefix
    if isinstance(v, dict):
        for k, x in v.items():
            head = prefix + key_text(k) + ":"
            if is_leaf(x):
                out.append(head + " " + leaf(x) + "\n")
            else:
                out.append(head + "\n")
                emit_block(x, indent + 2, out, pad + "  ")
            prefix = pad
    else:
        for x in v:
            head = prefix + "- "
            if is_leaf(x):
                out.append(head + leaf(x) + "\n")
            else:
                emit_block(x, indent + 2, out, head)
            prefix = pad


def json_to_block(text):
    data = json.loads(text, parse_int=Number, parse_float=Number)
    out = []
    if is_leaf(data):
        out.append(leaf(data) + "\n")
    else:
        emit_block(data, 0, out, "")
    return "".join(out)


# ---------------------------------------------------------------------------
# Configuration-like YAML generator

_WORDS = ("alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo "
          "lima mike november oscar papa quebec romeo sierra tango uniform "
          "victor whiskey xray yankee zulu api web worker cache queue store "
          "edge auth billing search index metrics logs events gateway proxy "
          "frontend backend scheduler ingest export report").split()
_PROTOCOLS = ("TCP", "UDP", "HTTP", "HTTPS", "GRPC")
_LEVELS = ("debug", "info", "warn", "error")


# Anchors are defined once, in a block at the top, as real files do it, and
# aliased from everywhere after it. Their number does not grow with the
# file: loaders that look anchors up by a linear search (libyaml's) or
# visit them for every node they free (libfyaml's) would otherwise turn
# quadratic and never finish the 100 MB file.
ANCHORS = 32


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def header(self, out):
        w = out.append
        w("x-defaults:\n")
        for k in range(ANCHORS):
            w("  profile_%d: &defaults_%d\n" % (k, k))
            w("    timeout: %ds\n" % (1 + self.below(120)))
            w("    retries: %d\n" % self.below(10))
            w('    owner: "%s"\n' % self.name())

    # Only random() and getrandbits() are used: their streams are the same
    # on every Python 3 for a given seed.
    def below(self, n):
        return int(self.r.random() * n)

    def word(self):
        return _WORDS[self.below(len(_WORDS))]

    def words(self, lo, hi):
        return " ".join(self.word() for _ in range(lo + self.below(hi - lo + 1)))

    def name(self):
        return "%s-%s-%d" % (self.word(), self.word(), self.below(1000))

    def section(self, i, out):
        w = out.append
        if self.below(3) == 0:
            w("# %s\n" % self.words(3, 9).capitalize())
        w("service_%06d:\n" % i)
        w("  name: %s\n" % self.name())
        w('  image: "registry.example.com/%s/%s:%d.%d.%d"\n'
          % (self.word(), self.word(), self.below(5), self.below(20), self.below(50)))
        w("  enabled: %s\n" % ("true" if self.below(4) else "false"))
        w("  replicas: %d\n" % (1 + self.below(12)))
        w("  weight: %d.%02d\n" % (self.below(10), self.below(100)))
        w("  description: '%s'\n" % self.words(2, 8).replace("'", "''"))
        w("  labels:\n")
        keys = []
        for _ in range(1 + self.below(4)):
            k = self.word() + "_" + self.word()
            if k not in keys:
                keys.append(k)
                w("    %s: %s\n" % (k, self.word()))
        w("  ports:\n")
        for _ in range(1 + self.below(3)):
            w("    - name: %s\n" % self.word())
            w("      port: %d\n" % (1024 + self.below(60000)))
            w("      protocol: %s  # %s\n" % (_PROTOCOLS[self.below(5)], self.word()))
        w("  env:\n")
        for _ in range(self.below(5)):
            w("    - name: %s_%s\n" % (self.word().upper(), self.word().upper()))
            w('      value: "%s\\t%s"\n' % (self.word(), _LEVELS[self.below(4)]))
        w("  defaults:\n")
        w("    timeout: %ds\n" % (1 + self.below(120)))
        w("    retries: %d\n" % self.below(10))
        w("    backoff: %s\n" % ("linear", "exponential")[self.below(2)])
        if self.below(8) == 0:
            w("  fallback: *defaults_%d\n" % self.below(ANCHORS))
        if self.below(2):
            w("  script: |\n")
            for _ in range(1 + self.below(5)):
                w("    %s --%s=%d\n" % (self.word(), self.word(), self.below(100)))
        if self.below(3) == 0:
            w("  notes: >-\n")
            for _ in range(1 + self.below(3)):
                w("    %s\n" % self.words(4, 10))
        w("  limits:\n")
        w("    cpu: %dm\n" % (100 * (1 + self.below(40))))
        w("    memory: %dMi\n" % (64 * (1 + self.below(64))))
        w("    nested:\n")
        w("      level: %s\n" % _LEVELS[self.below(4)])
        w("      tags:\n")
        for _ in range(1 + self.below(3)):
            w("        - %s\n" % self.word())


def generate(size, seed):
    """Clusters of 64 services each, so that no mapping grows with the
    file: loaders whose duplicate-key check is a linear search per key
    (libfyaml's) stay linear in the size of the file."""
    g = Gen(seed)
    out = ["# Generated configuration, seed %d\n" % seed]
    g.header(out)
    total = sum(len(x) for x in out)
    i = 0
    while total < size:
        part = []
        if i % 64 == 0:
            part.append("cluster_%04d:\n  region: %s-%d\n  services:\n"
                        % (i // 64, g.word(), g.below(10)))
        lines = []
        g.section(i, lines)
        part.extend("    " + line for line in "".join(lines).splitlines(True))
        text = "".join(part)
        out.append(text)
        total += len(text)
        i += 1
    return "".join(out)


# ---------------------------------------------------------------------------


def write_if_changed(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def display_names(paths, root):
    """Base names, with the parent folder added where two files share one."""
    base = [os.path.basename(p) for p in paths]
    names = []
    for p, b in zip(paths, base):
        if base.count(b) > 1:
            names.append(os.path.basename(os.path.dirname(p)) + "/" + b)
        else:
            names.append(b)
    return names


# Files that hold YAML 1.1 merge keys ("<<") used more than once in one
# mapping: they are only read as intended under the compatibility schema.
_COMPAT_FILES = {"getsentry__self-hosted/docker-compose.yml"}

# Files that really repeat a key in one mapping (not valid YAML 1.2): the
# library refuses them by default, which is right, so its cells may say so.
_REPEATS_KEY_FILES = {"solidusio__solidus/i18n/config/locales/ja.yml"}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--data", required=True, help="the testdata bench folder")
    ap.add_argument("--out", required=True)
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--seed", type=int, default=20240611)
    a = ap.parse_args()

    # The list names files by absolute path, so it can be used from anywhere.
    a.data = os.path.abspath(a.data)
    a.out = os.path.abspath(a.out)
    jdir = os.path.join(a.data, "json")
    ydir = os.path.join(a.data, "yaml")
    # Without the data folder only the generated inputs are listed.
    jfiles = sorted(f for f in os.listdir(jdir) if f.endswith(".json")) \
        if os.path.isdir(jdir) else []
    yfiles = []
    for dp, _, fs in os.walk(ydir):
        for f in fs:
            if f.endswith((".yaml", ".yml")):
                yfiles.append(os.path.relpath(os.path.join(dp, f), ydir))
    yfiles.sort()

    if a.quick:
        jfiles = [f for f in jfiles if f == "github_events.json"]
        yfiles = [f for f in yfiles if f.endswith("pihole-cloudflared-DoH/compose.yaml")]
        gen_sizes = [("config-100KB", 100 << 10)]
    else:
        gen_sizes = [("config-1MB", 1 << 20), ("config-10MB", 10 << 20),
                     ("config-100MB", 100 << 20)]

    rows = []
    names = display_names(yfiles, ydir)
    for rel, name in zip(yfiles, names):
        flags = ",".join(f for f, on in (("compat", rel in _COMPAT_FILES),
                                         ("repeats-key", rel in _REPEATS_KEY_FILES))
                         if on) or "-"
        rows.append(("yaml", name, os.path.join(ydir, rel), flags))

    for f in jfiles:
        src = os.path.join(jdir, f)
        rows.append(("json", f, src, "-"))
    for f in jfiles:
        src = os.path.join(jdir, f)
        with open(src, encoding="utf-8") as fh:
            text = fh.read()
        dst = os.path.join(a.out, "block", f[:-5] + ".yaml")
        write_if_changed(dst, json_to_block(text).encode("utf-8"))
        rows.append(("block", f[:-5] + ".yaml", dst, "-"))

    # The generator's own text is part of the cache key: edit the script and
    # the files are made again.
    with open(os.path.abspath(__file__), "rb") as fh:
        stamp = hashlib.sha256(fh.read() + str(a.seed).encode()).hexdigest()
    for name, size in gen_sizes:
        dst = os.path.join(a.out, "gen", name + ".yaml")
        stamp_path = dst + ".stamp"
        fresh = os.path.exists(dst) and os.path.exists(stamp_path) and \
            open(stamp_path).read() == stamp
        if not fresh:
            write_if_changed(dst, generate(size, a.seed).encode("utf-8"))
            with open(stamp_path, "w") as fh:
                fh.write(stamp)
        rows.append(("gen", name + ".yaml", dst, "-"))

    lines = ["%s\t%s\t%s\t%s\n" % r for r in rows]
    write_if_changed(os.path.join(a.out, "inputs.tsv"), "".join(lines).encode())
    return 0


if __name__ == "__main__":
    sys.exit(main())
