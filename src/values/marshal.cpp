// The marshaller: refusals, child counts, and the two writing passes.
#include <cstdlib>
#include <cstring>

#include "dom/document.h"
#include "dom/node_handle.h"
#include "scalar/schema.h"
#include "frame/error.h"
#include "values/marshal.h"

namespace {

const char kMergeMessage[] =
    "marshal: merge key, timestamp or forward alias not expressible; fall back to the value walk";
const char kTagMessage[] =
    "marshal: explicitly tagged node not expressible; fall back to the value walk";

int refuse(const char *message) {
  tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, 0, "%s", message);
  return TANDREL_ERR_UNSUPPORTED;
}

// Marks a mapping's entry on the counting stack.
constexpr uint64_t kMapBit = uint64_t{1} << 63;

// The values to write: one range per document, or the whole stream.
struct Range {
  uint64_t begin, end;
};

// Most bytes a record writes beyond the length of its text: a container
// header (6), a string's or symbol's framing (13), a float's shortest
// digits (26), a 64-bit integer (11). A big integer's bytes are fewer than
// its digits.
constexpr uint64_t kRecordSlack = 32;

// An anchor of the document being written: slots of an open-addressing
// table keyed by name, so that aliases find their anchor in constant time
// however many there are. A slot of an earlier document (`doc` differs)
// counts as free for a new anchor and is passed over by lookups; a name
// defined again takes over its slot (an alias names the latest).
struct Anchor {
  const uint8_t *name; // null: never used
  uint32_t len;
  uint32_t doc;
  bool object;    // the anchored value took an object index
  uint64_t index; // its object index, or the record to write again
};

// A mapping key string already written: its bytes and object index.
struct KeySlot {
  uint32_t off, len; // in the arena; len + 1 so that 0 marks a free slot
  uint64_t index;
};

struct Writer {
  const tdr_value_ctx *s;
  int compat;
  tdr_marshal_out out;
  uint64_t cap; // bytes allocated at out.buf
  bool out_of_memory;
  uint64_t objects;
  const uint32_t *counts; // children per container, in order of their starts
  uint64_t cursor;
  Anchor *anchors; // a power of two of slots, at most half of them used
  uint64_t anchor_mask;
  uint32_t doc;         // the document being written, counted from 1
  bool not_expressible; // an alias without anchor, an integer too long
  uint8_t *kinds;       // kinds of the open containers
  uint64_t depth;
  KeySlot *keys; // open addressing, a power of two of slots, or null
  uint64_t key_mask;

  // The slot of a key string: the one holding the same bytes, or the free
  // one where it goes.
  KeySlot *key_slot(const tandrel_value &v) {
    const uint8_t *p = s->arena + v.text_off;
    for (uint64_t i = tdr_marshal_text_hash(p, v.text_len) & key_mask;;
         i = (i + 1) & key_mask) {
      KeySlot &k = keys[i];
      if (k.len == 0 ||
          (k.len == v.text_len + 1 && std::memcmp(s->arena + k.off, p, v.text_len) == 0))
        return &k;
    }
  }

  // The slot of the current document's anchor named by v's text, or, when
  // there is none, the free (or stale) slot where it would go; with
  // `found` telling which.
  Anchor *anchor_slot(const tandrel_value &v, bool *found) {
    const uint8_t *p = s->arena + v.text_off;
    Anchor *free_slot = nullptr;
    for (uint64_t i = tdr_marshal_text_hash(p, v.text_len) & anchor_mask;;
         i = (i + 1) & anchor_mask) {
      Anchor &a = anchors[i];
      if (!a.name) {
        *found = false;
        return free_slot ? free_slot : &a;
      }
      if (a.doc != doc) {
        if (!free_slot) free_slot = &a;
      } else if (a.len == v.text_len && std::memcmp(a.name, p, a.len) == 0) {
        *found = true;
        return &a;
      }
    }
  }

  // Starts the entry of an anchor for the value that follows.
  Anchor *anchor_open(const tandrel_value &v) {
    bool found;
    Anchor *a = anchor_slot(v, &found);
    *a = Anchor{s->arena + v.text_off, v.text_len, doc, false, 0};
    return a;
  }

  // The anchor an alias names, or null.
  const Anchor *anchor_find(const tandrel_value &v) {
    bool found;
    const Anchor *a = anchor_slot(v, &found);
    return found ? a : nullptr;
  }

  // Room for n more bytes: the buffer doubles as needed.
  bool room(uint64_t n) {
    if (cap - out.pos >= n) return true;
    uint64_t c = cap ? cap * 2 : 256;
    while (c - out.pos < n) c *= 2;
    void *grown = std::realloc(out.buf, c);
    if (!grown) {
      out_of_memory = true;
      return false;
    }
    out.buf = static_cast<uint8_t *>(grown);
    cap = c;
    return true;
  }

  // Writes values [begin, end), at most one top-level value; nil when the
  // range holds none. 0, -1 not expressible, -3 out of memory.
  int range(Range r) {
    bool wrote = false;
    Anchor *pending = nullptr; // the anchor entry waiting for its value
    for (uint64_t i = r.begin; i < r.end; i++) {
      const tandrel_value &v = s->values[i];
      bool object = false;
      uint64_t index = objects;
      switch (v.kind) {
      case TANDREL_VALUE_ANCHOR: pending = anchor_open(v); continue;
      case TANDREL_VALUE_END:
        if (depth) depth--;
        continue;
      case TANDREL_VALUE_DOCUMENT: continue;
      case TANDREL_VALUE_SEQUENCE:
      case TANDREL_VALUE_MAPPING: {
        if (!room(kRecordSlack)) return -3;
        objects++;
        object = true;
        const uint32_t n = counts[cursor++];
        out.byte(v.kind == TANDREL_VALUE_SEQUENCE ? '[' : '{');
        e_long(&out, v.kind == TANDREL_VALUE_SEQUENCE ? n : n / 2);
        kinds[depth++] = v.kind;
        break;
      }
      case TANDREL_VALUE_ALIAS: {
        const Anchor *a = anchor_find(v);
        if (!a) {
          not_expressible = true;
          return -1;
        }
        if (!room(kRecordSlack + (a->object ? 0 : s->values[a->index].text_len))) return -3;
        if (a->object) {
          out.byte('@');
          e_long(&out, static_cast<int64_t>(a->index));
        } else if (e_scalar(&out, s->values[a->index], s->arena, compat) ==
                   TDR_MARSHAL_OBJECT) {
          objects++;
        }
        break;
      }
      default: {
        if (!room(kRecordSlack + v.text_len)) return -3;
        // A string key seen before links to the first one (keys of
        // mappings only, and none that carries an anchor).
        KeySlot *slot = nullptr;
        if (keys && !pending && v.is_key && depth &&
            kinds[depth - 1] == TANDREL_VALUE_MAPPING && v.kind == TANDREL_VALUE_STRING &&
            v.tag_id == TDR_TAG_STR && !e_symbol_text(v, s->arena)) {
          slot = key_slot(v);
          if (slot->len) {
            out.byte('@');
            e_long(&out, static_cast<int64_t>(slot->index));
            wrote = true;
            continue;
          }
          *slot = KeySlot{v.text_off, v.text_len + 1, objects};
        }
        const int r2 = e_scalar(&out, v, s->arena, compat);
        if (r2 == TDR_MARSHAL_TOO_BIG) {
          not_expressible = true;
          return -1;
        }
        object = r2 == TDR_MARSHAL_OBJECT;
        if (object)
          objects++;
        else
          index = i; // written again for an alias
        break;
      }
      }
      if (pending) {
        pending->object = object;
        pending->index = index;
        pending = nullptr;
      }
      wrote = true;
    }
    if (!wrote) {
      if (!room(1)) return -3;
      out.byte('0');
    }
    return 0;
  }
};

// Writes the ranges into w->out, which grows as needed. Allocates
// nothing else. 0, -1 out of memory, or -2 not expressible.
int run_pass(Writer *w, int mode, int node_mode, const Range *ranges, uint64_t range_count) {
  w->objects = 0;
  w->cursor = 0;
  w->depth = 0;
  w->doc = 1;
  std::memset(w->anchors, 0, (w->anchor_mask + 1) * sizeof(Anchor));
  if (w->keys) std::memset(w->keys, 0, (w->key_mask + 1) * sizeof(KeySlot));
  if (!w->room(16)) return -1;
  w->out.byte(4);
  w->out.byte(8);
  int rc = 0;
  if (node_mode) {
    rc = w->range(ranges[0]);
  } else if (mode == 1) {
    if (range_count)
      rc = w->range(ranges[0]);
    else
      w->out.byte('0');
  } else {
    // A text with no document at all is an array of one nil.
    w->out.byte('[');
    e_long(&w->out, static_cast<int64_t>(range_count ? range_count : 1));
    w->objects++;
    if (range_count == 0) w->out.byte('0');
    for (uint64_t i = 0; rc == 0 && i < range_count; i++) {
      w->doc = static_cast<uint32_t>(i + 1); // anchors do not cross documents
      rc = w->range(ranges[i]);
    }
  }
  return rc == 0 ? 0 : rc == -3 ? -1 : -2;
}

// Checks the values to be written for what Marshal cannot say and counts
// the direct children of every container. 0, or a status.
int prepare(const tdr_value_ctx *s, const Range *ranges, uint64_t range_count,
            uint32_t *counts, uint64_t *count_n, uint64_t *max_depth, uint64_t *keys,
            uint64_t *anchor_n) {
  *max_depth = 0;
  *keys = 0;
  *anchor_n = 0;
  uint64_t *stack = nullptr; // positions in `counts` of the open containers
  uint64_t depth = 0, cap = 0, n = 0;
  int status = 0;
  for (uint64_t r = 0; r < range_count && status == 0; r++) {
    depth = 0;
    for (uint64_t i = ranges[r].begin; i < ranges[r].end; i++) {
      const tandrel_value &v = s->values[i];
      *anchor_n += v.kind == TANDREL_VALUE_ANCHOR;
      if (v.kind == TANDREL_VALUE_ANCHOR || v.kind == TANDREL_VALUE_DOCUMENT) continue;
      if (v.kind == TANDREL_VALUE_END) {
        if (depth) depth--;
        continue;
      }
      if (depth) {
        const uint64_t top = stack[depth - 1];
        const uint64_t parent = top & ~kMapBit;
        // A merge key, quoted or not: the first of a pair whose text is <<.
        const bool key = (top & kMapBit) && (counts[parent] & 1) == 0;
        counts[parent]++;
        *keys += key && v.kind == TANDREL_VALUE_STRING;
        if (key && v.kind == TANDREL_VALUE_STRING && v.text_len == 2 &&
            std::memcmp(s->arena + v.text_off, "<<", 2) == 0) {
          status = refuse(kMergeMessage);
          break;
        }
      }
      if (v.kind == TANDREL_VALUE_TIMESTAMP ||
          (v.kind == TANDREL_VALUE_STRING && v.tag_id == TDR_TAG_BINARY)) {
        status = refuse(kMergeMessage);
        break;
      }
      if (v.tag_id == TDR_TAG_OTHER) {
        status = refuse(kTagMessage);
        break;
      }
      if (v.kind == TANDREL_VALUE_SEQUENCE || v.kind == TANDREL_VALUE_MAPPING) {
        if (depth == cap) {
          const uint64_t c2 = cap ? cap * 2 : 64;
          void *grown = std::realloc(stack, c2 * sizeof(uint64_t));
          if (!grown) {
            status = TANDREL_ERR_NOMEM;
            break;
          }
          stack = static_cast<uint64_t *>(grown);
          cap = c2;
        }
        counts[n] = 0;
        stack[depth++] = n++ | (v.kind == TANDREL_VALUE_MAPPING ? kMapBit : 0);
        if (depth > *max_depth) *max_depth = depth;
      }
    }
  }
  std::free(stack);
  *count_n = n;
  return status;
}

} // namespace

int marshal_records(const tdr_value_ctx *s, int compat, int mode, int node_mode, uint8_t **out,
                    uint64_t *out_len) {
  // The producer's child counts serve when nothing needs a look record by
  // record (no timestamp, binary, foreign tag, "<<" or very deep level);
  // otherwise a pre-pass checks and counts.
  const bool gathered = !s->needs_check && (s->containers == 0 || s->child_counts);
  // Ranges: the values of each document, or all of them for a node.
  uint64_t docs = 0;
  if (!node_mode)
    for (uint64_t i = 0; i < s->count; i++)
      docs += s->values[i].kind == TANDREL_VALUE_DOCUMENT;
  const uint64_t range_cap = node_mode ? 1 : docs;
  const uint64_t containers = s->containers;
  Range *ranges =
      static_cast<Range *>(std::malloc((range_cap ? range_cap : 1) * sizeof(Range)));
  uint32_t *counts = gathered ? nullptr
                              : static_cast<uint32_t *>(std::malloc(
                                    (containers ? containers : 1) * sizeof(uint32_t)));
  if (!ranges || (!gathered && !counts)) {
    std::free(ranges);
    std::free(counts);
    return TANDREL_ERR_NOMEM;
  }
  uint64_t range_count = 0;
  if (node_mode) {
    ranges[range_count++] = Range{0, s->count};
  } else {
    for (uint64_t i = 0; i < s->count; i++) {
      if (s->values[i].kind != TANDREL_VALUE_DOCUMENT) continue;
      if (range_count) ranges[range_count - 1].end = i;
      ranges[range_count++] = Range{i + 1, s->count};
    }
    if (mode == 1 && range_count > 1) range_count = 1; // only the first is written
  }
  uint64_t used = 0, max_depth = s->max_depth, key_count = s->key_strings,
           anchor_count = s->anchors;
  int status = gathered ? 0
                        : prepare(s, ranges, range_count, counts, &used, &max_depth,
                                  &key_count, &anchor_count);
  const uint32_t *child_counts = gathered ? s->child_counts : counts;
  Writer w{s,       compat, {}, 0,     false,   0, child_counts, 0,
           nullptr, 0,      0,  false, nullptr, 0, nullptr,      0};
  if (status == 0) {
    uint64_t slots = 16;
    while (slots < 2 * anchor_count) slots *= 2;
    w.anchors = static_cast<Anchor *>(std::malloc(slots * sizeof(Anchor)));
    if (w.anchors)
      w.anchor_mask = slots - 1;
    else
      status = TANDREL_ERR_NOMEM;
  }
  if (status == 0) {
    w.kinds = static_cast<uint8_t *>(std::malloc(max_depth + 1));
    if (!w.kinds) status = TANDREL_ERR_NOMEM;
  }
  if (status == 0 && key_count > 1) {
    // At most half full.
    uint64_t slots = 16;
    while (slots < 2 * key_count) slots *= 2;
    w.keys = static_cast<KeySlot *>(std::malloc(slots * sizeof(KeySlot)));
    if (w.keys)
      w.key_mask = slots - 1;
    else
      status = TANDREL_ERR_NOMEM;
  }
  if (status == 0) {
    // Texts and a few bytes per record; growth covers the rest.
    const uint64_t guess = s->arena_len + 4 * s->count + 64;
    w.out = tdr_marshal_out{static_cast<uint8_t *>(std::malloc(guess)), 0};
    if (w.out.buf) w.cap = guess;
    const int rc = run_pass(&w, mode, node_mode, ranges, range_count);
    if (rc == -1)
      status = TANDREL_ERR_NOMEM;
    else if (rc == -2)
      status = refuse(kMergeMessage);
  }
  std::free(w.anchors);
  std::free(w.kinds);
  std::free(w.keys);
  std::free(ranges);
  std::free(counts);
  if (status != 0) {
    std::free(w.out.buf);
    return status;
  }
  // Give back a large unused tail.
  if (w.cap > w.out.pos + 4096) {
    void *shrunk = std::realloc(w.out.buf, w.out.pos);
    if (shrunk) w.out.buf = static_cast<uint8_t *>(shrunk);
  }
  *out = w.out.buf;
  *out_len = w.out.pos;
  return TANDREL_OK;
}

namespace {

// Whether the node or any node below it carries an explicit tag. Every
// child is looked at.
bool dom_subtree_tagged(const tdr_dom *store, uint32_t node) {
  const tdr_dom_node &n = store->nodes[node];
  if (n.tag.len) return true;
  if (dom_kind(n) != TDR_NODE_SEQUENCE && dom_kind(n) != TDR_NODE_MAPPING) return false;
  uint32_t c = n.first_child;
  for (uint32_t i = 0; i < n.child_count && c < store->node_count; i++) {
    if (dom_subtree_tagged(store, c)) return true;
    c = store->nodes[c].next_sibling;
  }
  return false;
}

} // namespace

extern "C" {

TANDREL_API int tandrel_marshal(const char *text, uint64_t len, int schema, int mode,
                                uint8_t **out, uint64_t *out_len) {
  if (!out || !out_len || (!text && len) || (mode != 0 && mode != 1)) return TANDREL_ERR_ARG;
  *out = nullptr;
  *out_len = 0;
  const int compat = schema == 1;
  if (text) {
    const int j = marshal_json_text(reinterpret_cast<const uint8_t *>(text), len, compat, mode,
                                    out, out_len);
    if (j != 1) return j;
  }
  tdr_value_ctx *stream = nullptr;
  const int rc =
      tdr_values_from_input(reinterpret_cast<const uint8_t *>(text), len, compat, &stream);
  if (rc != 0) return tdr_values_status(rc);
  const int status = marshal_records(stream, compat, mode, 0, out, out_len);
  tdr_value_ctx_free(stream);
  return status;
}

TANDREL_API int tandrel_marshal_node(const tandrel_node *node, uint8_t **out,
                                     uint64_t *out_len) {
  if (!node || !node->doc || !out || !out_len) return TANDREL_ERR_ARG;
  *out = nullptr;
  *out_len = 0;
  const tdr_dom *store = tdr_doc_dom(node->doc);
  if (!store) return TANDREL_ERR_NOMEM;
  if (node->index >= store->node_count) return TANDREL_ERR_ARG;
  if (dom_subtree_tagged(store, node->index)) return refuse(kTagMessage);
  const int compat = tdr_schema_is_compat11(store->schema);
  tdr_value_ctx *stream = tdr_value_ctx_new(compat);
  if (!stream) return TANDREL_ERR_NOMEM;
  lin_node(stream, store, node->index);
  int status = stream->out_of_memory ? TANDREL_ERR_NOMEM
                                     : marshal_records(stream, compat, 0, 1, out, out_len);
  tdr_value_ctx_free(stream);
  return status;
}

TANDREL_API void tandrel_marshal_free(uint8_t *bytes) { std::free(bytes); }

} // extern "C"
