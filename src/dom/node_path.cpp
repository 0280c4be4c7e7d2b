// tandrel_node_path: a node by its path, "a.b[0].c".
//
// Grammar (bytes):
//   path   := first? ( '.' key | '[' digits ']' )*
//   first  := key                        (the path may also start with '[')
//   key    := bare | '"' ( [^"\\] | '\\' ["\\] )* '"'
//   bare   := one or more bytes other than '.' and '['
// A bare key of digits names an item when the node it applies to is a
// sequence ("list.0" is "list[0]"); a quoted key is always a key. The empty
// path names the node itself.
//
// Every step looks through aliases (the node an alias names stands in its
// place) and mapping lookups honour merge keys: a key not found among a
// mapping's own keys is looked up in the mapping a plain `<<` key merges
// in, or in each mapping of the sequence it merges in, earlier ones first,
// recursively. Merges that loop (an anchor merged into itself) end: a
// mapping is searched once per lookup, and nesting stops after kMaxMerge
// levels.
//
// Lookups go through the read side's indexes (key index, positional cache),
// so a step costs a hash probe or an array access after the first visit of
// a collection; only the node the path ends at gets a handle.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dom/document.h"
#include "dom/node_handle.h"
#include "scalar/schema.h"
#include "frame/alloc.h"
#include "frame/error.h"

namespace {

constexpr int kMaxMerge = 64;

// Looks through aliases; TDR_NONE for an alias without a target.
uint32_t resolve(const tdr_dom *s, uint32_t n) {
  for (int i = 0; i < 8 && n < s->node_count; i++) {
    if (dom_kind(s->nodes[n]) != TDR_NODE_ALIAS) return n;
    n = s->nodes[n].alias_target;
  }
  return n < s->node_count && dom_kind(s->nodes[n]) != TDR_NODE_ALIAS ? n : TDR_NONE;
}

// A plain `<<` without a tag (or tagged merge) is a merge key.
bool is_merge_key(const tdr_dom *s, uint32_t k) {
  const tdr_dom_node &n = s->nodes[k];
  if (dom_kind(n) != TDR_NODE_SCALAR || n.value.len != 2) return false;
  const uint8_t *t = dom_str_ptr(s, n.value);
  if (t[0] != '<' || t[1] != '<') return false;
  if (n.tag_id == TDR_TAG_MERGE) return true;
  return n.tag.len == 0 && dom_style(n) == TANDREL_STYLE_PLAIN;
}

// The mappings one lookup has searched. Merges can share mappings (every
// mapping of a chain merging the previous one twice), which without this
// would be searched once per path to them: exponentially often. A mapping
// that did not hold the key the first time does not the second, so it is
// skipped; past kMaxSeen distinct mappings a visit budget ends the search.
constexpr uint32_t kMaxSeen = 256;
constexpr uint32_t kMaxVisits = 1u << 16;

struct Seen {
  uint32_t ids[kMaxSeen];
  uint32_t count = 0;
  uint32_t visits = 0;
  // False when `map` was searched already or the budget is spent.
  bool first_visit(uint32_t map) {
    for (uint32_t i = 0; i < count; i++)
      if (ids[i] == map) return false;
    if (count < kMaxSeen) ids[count++] = map;
    return ++visits <= kMaxVisits;
  }
};

uint32_t find_key(tdr_dom *s, uint32_t map, const uint8_t *key, uint64_t len, int depth,
                  Seen *seen);

// The value of `key` in what a merge key's value brings in.
uint32_t find_merged(tdr_dom *s, uint32_t value, const uint8_t *key, uint64_t len, int depth,
                     Seen *seen) {
  uint32_t v = resolve(s, value);
  if (v == TDR_NONE) return TDR_NONE;
  if (dom_kind(s->nodes[v]) == TDR_NODE_MAPPING) return find_key(s, v, key, len, depth, seen);
  if (dom_kind(s->nodes[v]) != TDR_NODE_SEQUENCE) return TDR_NONE;
  const uint32_t count = s->nodes[v].child_count;
  for (uint32_t i = 0; i < count; i++) {
    uint32_t item = resolve(s, dom_child_at(s, v, i));
    if (item == TDR_NONE || dom_kind(s->nodes[item]) != TDR_NODE_MAPPING) continue;
    uint32_t found = find_key(s, item, key, len, depth, seen);
    if (found != TDR_NONE) return found;
  }
  return TDR_NONE;
}

// The value node of `key` in mapping `map`, merge keys included.
uint32_t find_key(tdr_dom *s, uint32_t map, const uint8_t *key, uint64_t len, int depth,
                  Seen *seen) {
  if (!seen->first_visit(map)) return TDR_NONE;
  uint32_t k = dom_key_find(s, map, key, len);
  if (k != TDR_NONE) return s->nodes[k].next_sibling;
  if (depth <= 0) return TDR_NONE;
  uint32_t m = dom_key_find(s, map, reinterpret_cast<const uint8_t *>("<<"), 2);
  if (m == TDR_NONE || !is_merge_key(s, m)) return TDR_NONE;
  return find_merged(s, s->nodes[m].next_sibling, key, len, depth - 1, seen);
}

bool all_digits(const uint8_t *p, uint64_t n) {
  if (n == 0) return false;
  for (uint64_t i = 0; i < n; i++)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}

// Digits as an index; values past 2^32 saturate (no sequence is that long).
uint64_t index_of(const uint8_t *p, uint64_t n) {
  uint64_t v = 0;
  for (uint64_t i = 0; i < n; i++) {
    v = v * 10 + (p[i] - '0');
    if (v > 0xffffffffu) return 0x100000000u;
  }
  return v;
}

struct Walk {
  tdr_dom *s;
  const uint8_t *path;
  uint64_t len;
  uint64_t *fail_at;

  // The step path[at .. at + n) could not be followed.
  uint32_t fail(uint64_t at, uint64_t n, const char *why) {
    if (fail_at) *fail_at = at;
    tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, at,
                  "path step \"%.*s\" (byte %llu): %s", static_cast<int>(n > 80 ? 80 : n),
                  reinterpret_cast<const char *>(path + at),
                  static_cast<unsigned long long>(at), why);
    return TDR_NONE;
  }

  uint32_t malformed(uint64_t at, const char *what) {
    if (fail_at) *fail_at = at;
    tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, at,
                  "malformed path at byte %llu: %s", static_cast<unsigned long long>(at),
                  what);
    return TDR_NONE;
  }

  // Unescapes the quoted key that starts at path[at] == '"' into buf (room
  // for `len` bytes); *end gets the offset after the closing quote. False
  // (with the failure recorded) when it is malformed.
  bool quoted(uint64_t at, char *buf, uint64_t *out_len, uint64_t *end) {
    uint64_t j = at + 1, n = 0;
    while (j < len && path[j] != '"') {
      uint8_t c = path[j];
      if (c == '\\') {
        if (j + 1 >= len || (path[j + 1] != '"' && path[j + 1] != '\\')) {
          malformed(j, "a backslash escapes only '\"' and '\\'");
          return false;
        }
        c = path[++j];
      }
      buf[n++] = static_cast<char>(c);
      j++;
    }
    if (j >= len) {
      malformed(at, "unterminated quoted key");
      return false;
    }
    *out_len = n;
    *end = j + 1;
    if (*end < len && path[*end] != '.' && path[*end] != '[') {
      malformed(*end, "expected '.' or '[' after a quoted key");
      return false;
    }
    return true;
  }

  // Follows `[digits]` at path[i]; the node, or TDR_NONE.
  uint32_t index_step(uint32_t cur, uint64_t *i) {
    const uint64_t at = *i;
    uint64_t j = at + 1;
    while (j < len && path[j] >= '0' && path[j] <= '9') j++;
    if (j == at + 1 || j >= len || path[j] != ']')
      return malformed(j < len ? j : len, "expected digits and ']' after '['");
    *i = j + 1;
    const tdr_dom_node &n = s->nodes[cur];
    if (dom_kind(n) != TDR_NODE_SEQUENCE)
      return fail(at, j + 1 - at,
                  dom_kind(n) == TDR_NODE_MAPPING ? "an index into a mapping"
                                                  : "an index into a scalar");
    return item(cur, index_of(path + at + 1, j - at - 1), at, j + 1 - at);
  }

  uint32_t item(uint32_t seq, uint64_t index, uint64_t at, uint64_t n) {
    const uint32_t count = s->nodes[seq].child_count;
    if (index >= count) {
      char why[64];
      std::snprintf(why, sizeof why, "index out of range (%u item%s)", count,
                    count == 1 ? "" : "s");
      return fail(at, n, why);
    }
    uint32_t next = resolve(s, dom_child_at(s, seq, index));
    return next == TDR_NONE ? fail(at, n, "an alias without target") : next;
  }

  // Follows the key at path[i] (after any '.'); the node, or TDR_NONE.
  uint32_t key_step(uint32_t cur, uint64_t *i, char *buf) {
    const uint64_t at = *i;
    const uint8_t *key;
    uint64_t key_len, end;
    const bool is_quoted = at < len && path[at] == '"';
    if (is_quoted) {
      if (!quoted(at, buf, &key_len, &end)) return TDR_NONE;
      key = reinterpret_cast<const uint8_t *>(buf);
    } else {
      end = at;
      while (end < len && path[end] != '.' && path[end] != '[') end++;
      if (end == at) return malformed(at, "empty key (quote it: \"\")");
      key = path + at;
      key_len = end - at;
    }
    *i = end;
    const tdr_dom_node &n = s->nodes[cur];
    if (dom_kind(n) == TDR_NODE_SEQUENCE && !is_quoted && all_digits(key, key_len))
      return item(cur, index_of(key, key_len), at, end - at);
    if (dom_kind(n) != TDR_NODE_MAPPING)
      return fail(at, end - at,
                  dom_kind(n) == TDR_NODE_SEQUENCE ? "a key into a sequence"
                                                   : "a key into a scalar");
    Seen seen;
    uint32_t next = find_key(s, cur, key, key_len, kMaxMerge, &seen);
    if (next == TDR_NONE) return fail(at, end - at, "no such key");
    next = resolve(s, next);
    return next == TDR_NONE ? fail(at, end - at, "an alias without target") : next;
  }

  uint32_t run(uint32_t node, char *buf) {
    uint32_t cur = resolve(s, node);
    if (cur == TDR_NONE) return fail(0, 0, "an alias without target");
    for (uint64_t i = 0; cur != TDR_NONE && i < len;) {
      if (path[i] == '[') {
        cur = index_step(cur, &i);
        continue;
      }
      if (i != 0) {
        if (path[i] != '.') return malformed(i, "expected '.' or '['");
        i++;
      }
      cur = key_step(cur, &i, buf);
    }
    return cur;
  }
};

} // namespace

extern "C" TANDREL_API tandrel_node *tandrel_node_path(const tandrel_node *node,
                                                       const char *path, uint64_t len,
                                                       uint64_t *fail_at) {
  if (fail_at) *fail_at = 0;
  tdr_dom *s = dom_handle_store(node);
  if (!s || (!path && len)) return nullptr;
  Walk w{s, reinterpret_cast<const uint8_t *>(path), len, fail_at};
  // Room for an unescaped quoted key: never longer than the path.
  char small[256];
  char *buf = small;
  if (len > sizeof small &&
      !(buf = static_cast<char *>(len > SIZE_MAX ? nullptr : tdr_alloc(s->allocator, len))))
    return nullptr;
  uint32_t n = w.run(node->index, buf);
  if (buf != small) tdr_free(s->allocator, buf);
  return n == TDR_NONE ? nullptr : wrap(node, n);
}
