// What mutation refuses so that a changed document still writes as YAML
// that parses back: anchor names and tag texts a reader would read
// differently, and aliases that would name no anchor (or another node's).
#include <cstring>

#include "dom/mutation.h"
#include "frame/alloc.h"
#include "frame/encoding.h"
#include "frame/error.h"
#include "frame/nametab.h"

namespace {

// Characters that end an anchor or alias name on reading, or that the
// reader turns into something else: white space, the flow indicators, and
// the line-break characters NEL, LS, PS and the byte order mark (which
// YAML 1.1 readers treat as breaks, and which the input checks rewrite).
bool ends_name(const uint8_t *p, uint64_t i, uint64_t len) {
  switch (p[i]) {
  case ' ':
  case '\t':
  case '\r':
  case '\n':
  case '[':
  case ']':
  case '{':
  case '}':
  case ',': return true;
  case 0xc2: return i + 1 < len && p[i + 1] == 0x85; // NEL
  case 0xe2: return i + 2 < len && p[i + 1] == 0x80 && (p[i + 2] == 0xa8 || p[i + 2] == 0xa9);
  case 0xef: return i + 2 < len && p[i + 1] == 0xbb && p[i + 2] == 0xbf; // BOM
  default: return false;
  }
}

} // namespace

bool tdr_mut_anchor_ok(const char *name, uint64_t len) {
  if (!name || len == 0 || len > TDR_DOM_MAX_ARENA) return false;
  const auto *p = reinterpret_cast<const uint8_t *>(name);
  if (!validate(p, len, nullptr, 1)) return false;
  for (uint64_t i = 0; i < len; i++)
    if (ends_name(p, i, len)) return false;
  return true;
}

bool tdr_mut_text_ok(const char *text, uint64_t len) {
  return len == 0 || validate(reinterpret_cast<const uint8_t *>(text), len, nullptr, 0);
}

bool tdr_mut_tag_ok(const char *tag, uint64_t len) {
  if (!tag || len == 0 || len > TDR_DOM_MAX_ARENA) return false;
  const auto *p = reinterpret_cast<const uint8_t *>(tag);
  if (!validate(p, len, nullptr, 1)) return false;
  // The emitter percent-encodes every byte outside the URI set, and the
  // reader decodes it again; it refuses decoded control characters.
  for (uint64_t i = 0; i < len; i++)
    if (p[i] < 0x20) return false;
  return true;
}

bool tdr_mut_aliases_ok(const tdr_dom *s, tdr_error *err) {
  if (!s->attached) return true; // never mutated: as the builders made it
  tdr_nametab names;
  if (!tdr_nametab_init(&names, s->allocator, 64)) {
    tdr_error_set(err, TANDREL_E_NOMEM, 0, 0, 0, nullptr);
    return false;
  }
  // One iterative walk per document in the order the emitter writes nodes:
  // an anchor is defined where its node starts, an alias must find its own
  // target under its name at that point.
  uint32_t stack[TDR_DOM_MAX_DEPTH + 24];
  bool ok = true;
  for (uint32_t r = 0; ok && r < s->root_count; r++) {
    tdr_nametab_clear(&names); // anchors do not cross documents
    uint32_t sp = 0;
    uint64_t steps = 0;
    uint32_t n = s->roots[r];
    for (;;) {
      if (n >= s->node_count || sp + 1 >= sizeof stack / sizeof stack[0] ||
          ++steps > s->node_count) {
        tdr_error_set(err, TANDREL_E_INTERNAL, 0, 0, 0, nullptr);
        ok = false;
        break;
      }
      const tdr_dom_node &node = s->nodes[n];
      const uint8_t *name = nullptr;
      uint64_t len = 0;
      if (dom_kind(node) == TDR_NODE_ALIAS) {
        name = dom_str_ptr(s, node.value);
        len = node.value.len;
        uint32_t at = len ? tdr_nametab_get(&names, name, len) : TDR_NAMETAB_ABSENT;
        if (at != node.alias_target) {
          tdr_error_set(err, TANDREL_E_UNDEFINED_ALIAS, 0, 0, 0,
                        at == TDR_NAMETAB_ABSENT
                            ? "alias *%.*s names no anchor written before it"
                            : "alias *%.*s would refer to another node",
                        static_cast<int>(len > 64 ? 64 : len), name);
          ok = false;
          break;
        }
      } else if (node.anchor.len) {
        if (!tdr_nametab_set(&names, dom_str_ptr(s, node.anchor), node.anchor.len, n)) {
          tdr_error_set(err, TANDREL_E_NOMEM, 0, 0, 0, nullptr);
          ok = false;
          break;
        }
      }
      if (node.first_child != TDR_NONE) {
        stack[sp++] = n;
        n = node.first_child;
        continue;
      }
      bool done = false;
      for (;;) {
        if (sp == 0) {
          done = true;
          break;
        }
        uint32_t next = s->nodes[n].next_sibling;
        if (next != TDR_NONE) {
          n = next;
          break;
        }
        n = stack[--sp];
      }
      if (done) break;
    }
  }
  tdr_nametab_free(&names);
  return ok;
}

const char *tdr_mut_verify(const tdr_dom *s) {
  if (!s->attached) return "no bookkeeping";
  const uint32_t n = s->node_count;
  // Per node: how many lists (or the root list) hold it.
  auto *held = static_cast<uint8_t *>(tdr_alloc(s->allocator, uint64_t{n} + 1));
  if (!held) return nullptr; // nothing to say without memory
  std::memset(held, 0, uint64_t{n} + 1);
  const char *bad = nullptr;
  for (uint32_t p = 0; !bad && p < n; p++) {
    const tdr_dom_node &node = s->nodes[p];
    uint32_t count = 0, last = TDR_NONE;
    for (uint32_t c = node.first_child; c != TDR_NONE; c = s->nodes[c].next_sibling) {
      if (c >= n) {
        bad = "a child index out of range";
        break;
      }
      if (held[c]++) {
        bad = "a node in two lists";
        break;
      }
      last = c;
      count++;
    }
    if (bad) break;
    if (count != node.child_count)
      bad = "a child count that is not the list's length";
    else if (last != node.last_child)
      bad = "a last child that is not the list's tail";
    else if (dom_kind(node) == TDR_NODE_MAPPING && (count & 1))
      bad = "a mapping with half a pair";
  }
  for (uint32_t r = 0; !bad && r < s->root_count; r++)
    if (s->roots[r] >= n || held[s->roots[r]]++) bad = "a root that is also held elsewhere";
  for (uint32_t i = 0; !bad && i < n; i++)
    if ((held[i] != 0) != tdr_mut_attached(s, i)) bad = "an attached bit that is wrong";
  // Depths, from every top (a root, or a node no list holds): each node's
  // depth is its parent's + 1, collections nest at most 1000 deep. Every
  // node is reached from exactly one top because no node is held twice; a
  // cycle would leave its nodes unreached (they are all held).
  uint64_t reached = 0;
  uint32_t stack[TDR_DOM_MAX_DEPTH + 24];
  auto tree = [&](uint32_t t) {
    if (tdr_mut_depth(s, t) != 0) {
      bad = "a top whose depth is not 0";
      return;
    }
    uint32_t sp = 0, cur = t;
    for (;;) {
      reached++;
      const tdr_dom_node &node = s->nodes[cur];
      const uint8_t k = dom_kind(node);
      if ((k == TDR_NODE_SEQUENCE || k == TDR_NODE_MAPPING) &&
          tdr_mut_depth(s, cur) >= TDR_DOM_MAX_DEPTH) {
        bad = "more than 1000 nested collections";
        return;
      }
      if (node.first_child != TDR_NONE) {
        if (sp + 1 >= sizeof stack / sizeof stack[0]) {
          bad = "a tree too deep to walk";
          return;
        }
        if (tdr_mut_depth(s, node.first_child) != tdr_mut_depth(s, cur) + 1) {
          bad = "a wrong depth";
          return;
        }
        stack[sp++] = cur;
        cur = node.first_child;
        continue;
      }
      for (;;) {
        if (sp == 0) return;
        uint32_t next = s->nodes[cur].next_sibling;
        if (next != TDR_NONE) {
          if (tdr_mut_depth(s, next) != tdr_mut_depth(s, stack[sp - 1]) + 1) {
            bad = "a wrong depth";
            return;
          }
          cur = next;
          break;
        }
        cur = stack[--sp];
      }
    }
  };
  for (uint32_t r = 0; !bad && r < s->root_count; r++) tree(s->roots[r]);
  for (uint32_t t = 0; !bad && t < n; t++)
    if (!held[t]) tree(t);
  if (!bad && reached != n) bad = "a cycle (nodes no top reaches)";
  tdr_free(s->allocator, held);
  return bad;
}
