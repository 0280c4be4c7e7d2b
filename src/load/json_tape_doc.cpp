// Documents backed by a JSON tape: the first road of tandrel_parse_json,
// and the build of the store from the tape on first access.
//
// A text with a container root is walked once into a tape and handed to a
// document that builds its store only when a consumer first asks
// (tdr_doc_dom). The walk is the index walk (json/json_tape_index.cpp) for
// texts of some size where the CPU has the index kernel, which checks UTF-8
// as it goes; otherwise, or when that walk refuses, the one-pass walk (no
// validation pass, nothing but the tape's one block allocated) and then
// the utf8_check kernel (one vector pass; ASCII blocks cost a test each).
// Everything else (a TAB between tokens of a text the index walk did not
// take, a scalar root, ill-formed UTF-8) takes the validating road. Both
// walks write the same entries, so the document is the same either way.
//
// The walks mark the strings whose body holds a backslash (a kind bit no
// public tape has), so the build decodes those (json_string_decode.h) and
// takes every other body as it stands. The build replays the entries in
// order, appending and linking with the store-writing helpers the JSON
// builder uses and placing keys and values by dom_place's rules, so a
// tape-backed document reads exactly like a store-backed one: same node
// records, same texts. Every span is checked against the source before it
// is referenced or decoded, the nesting and the closers against the
// store's own stack, and every key is a string followed by its value, so a
// malformed tape fails the build (the document keeps its tape) instead of
// making a broken store.
#include <cstring>

#include "dom/document.h"
#include "scalar/schema.h"
#include "frame/alloc.h"
#include "frame/encoding.h"
#include "load/json_store_write.h"
#include "load/json_string_decode.h"
#include "json/json_tape.h"
#include "text/text_ops.h"

namespace {

// Places `node` in the innermost open container (`parent`, at `depth`) as
// dom_place would: in a sequence it is linked; in a mapping `key` is its
// key (made just before it: a mapping's key and value are adjacent
// entries), and the two are linked together. The root goes through
// dom_place, and so does a container that cannot count another child,
// which refuses. 0 or -1.
inline int place(tdr_dom *s, int32_t depth, uint32_t parent, uint32_t key, uint32_t node) {
  if (depth == 0) [[unlikely]] {
    s->depth = 0;
    return dom_place(s, node);
  }
  if (s->index) dom_index_drop(s, parent);
  tdr_dom_node &pn = s->nodes[parent];
  if (key == TDR_NONE) {
    if (pn.child_count == UINT32_MAX) [[unlikely]] {
      s->depth = depth;
      return dom_place(s, node); // refuses
    }
    jw_link(s, pn, node);
    return 0;
  }
  if (pn.child_count >= UINT32_MAX - 1) [[unlikely]] {
    s->depth = depth;
    s->pending_key[depth - 1] = key;
    return dom_place(s, node); // refuses
  }
  jw_link(s, pn, key);
  jw_link(s, pn, node);
  return 0;
}

// The string node of an entry (kind TDR_TK_STRING, or with TDR_TK_ESCAPED
// when its body holds a backslash and is decoded into the arena), not yet
// placed; TDR_NONE when its span lies beyond the source or memory ran out.
inline uint32_t string_node(tdr_dom *s, const uint8_t *src, uint64_t src_len, uint8_t k,
                            uint64_t a, uint64_t b) {
  if (a + b > src_len) return TDR_NONE; // a span beyond the source
  tdr_strref v = b ? tdr_strref{static_cast<uint32_t>(a), static_cast<uint32_t>(b)}
                   : tdr_strref{0, 0};
  if (k != TDR_TK_STRING) {
    if (!str_grow(s, b)) return TDR_NONE;
    const uint32_t at = s->arena_len;
    const uint32_t n = json_body_decode(src + a, static_cast<uint32_t>(b), s->arena + at);
    s->arena_len = at + n;
    v = n ? tdr_strref{at | TDR_STR_ARENA, n} : tdr_strref{0, 0};
  }
  return jw_append(s, kJwStringFlags, v, TDR_TAG_STR);
}

inline bool is_number(uint8_t kind) { return kind == TDR_TK_INT || kind == TDR_TK_FLOAT; }

// A run of numbers in a sequence (coordinate pairs, vertex and index
// arrays), under the core schema where the tape's kind gives the tag: the
// records appended and linked as the entry-by-entry loop would, with the
// sequence's record, the array and the count in locals. Returns the index
// of the first entry it left (any other kind, a span beyond the source, an
// array that must grow, a full sequence), which the caller then takes, or
// i itself when it took none. Inlined into the build: most runs are
// coordinate pairs, where a call cost as much as the records.
__attribute__((always_inline)) inline uint64_t number_run(tdr_dom *s, uint32_t parent,
                                                          const uint8_t *kinds,
                                                          const uint32_t *starts,
                                                          const uint32_t *lengths, uint64_t i,
                                                          uint64_t count, uint64_t src_len) {
  tdr_dom_node *const nodes = s->nodes;
  tdr_dom_node &pn = nodes[parent];
  uint32_t at = s->node_count;
  uint32_t last = pn.last_child;
  const uint32_t children = pn.child_count;
  // As many entries as the array has room for and the sequence can count.
  uint64_t stop = count;
  if (stop - i > uint64_t{s->node_cap} - at) stop = i + (uint64_t{s->node_cap} - at);
  if (stop - i > uint64_t{UINT32_MAX} - children) stop = i + (uint64_t{UINT32_MAX} - children);
  const uint64_t from = i;
  for (; i < stop; i++) {
    const uint8_t k = kinds[i];
    if (k != TDR_TK_INT && k != TDR_TK_FLOAT) break;
    const uint64_t a = starts[i], b = lengths[i];
    if (b == 0 || a + b > src_len) break;
    tdr_dom_node &n = nodes[at];
    n.flags = kJwPlainFlags;
    n.tag_id = k == TDR_TK_INT ? TDR_TAG_INT : TDR_TAG_FLOAT;
    n.first_child = n.last_child = n.next_sibling = TDR_NONE;
    n.child_count = 0;
    n.alias_target = TDR_NONE;
    n.value = tdr_strref{static_cast<uint32_t>(a), static_cast<uint32_t>(b)};
    n.tag = tdr_strref{0, 0};
    n.anchor = tdr_strref{0, 0};
    if (last != TDR_NONE)
      nodes[last].next_sibling = at;
    else
      pn.first_child = at;
    last = at++;
  }
  s->node_count = at;
  pn.last_child = last;
  pn.child_count = children + uint32_t(i - from);
  return i;
}

// The store from the tape, entry by entry. The open containers are the
// store's own stack, with the depth, the innermost container and whether
// it is a mapping kept in locals. Inside a mapping a key and its value are
// taken together (the walks write them as adjacent entries), so no key is
// ever left pending in the store. The tape comes from json_tape_document's
// walks, which mark the strings holding a backslash (TDR_TW_MARK_ESCAPES),
// so only those are decoded or even looked at again.
int build_from_tape(tdr_dom *s, void *p) {
  auto *tape = static_cast<tandrel_tape *>(p);
  if (!tape || !tape->source || !tape_columns_usable(tape)) return -1;
  const auto *src = reinterpret_cast<const uint8_t *>(tape->source);
  const uint64_t src_len = tape->source_len;
  if (dom_set_input(s, src, src_len) < 0) return -1; // beyond 2^31 - 1 bytes
  s->depth = 0;
  const bool core = s->schema == nullptr || s->schema == &tdr_schema_core12;
  // Runs need the tape's kinds to be the tags, and no index to drop.
  const bool runs = core && !s->index;
  dom_presize(s, tape->count, 0);

  const uint8_t *kinds = tape->kinds;
  const uint32_t *starts = tape->starts, *lengths = tape->lengths;
  const uint64_t count = tape->count;
  int32_t depth = 0;
  uint32_t parent = TDR_NONE; // the innermost open container
  bool in_map = false;
  for (uint64_t i = 0; i < count; i++) {
    uint8_t k = kinds[i];
    uint64_t a = starts[i], b = lengths[i];
    uint32_t key = TDR_NONE;
    if (in_map && k != TDR_TK_END) {
      // A key, then its value in the next entry.
      if ((k & ~TDR_TK_ESCAPED) != TDR_TK_STRING) return -1; // keys are strings
      key = string_node(s, src, src_len, k, a, b);
      if (key == TDR_NONE || ++i >= count) return -1;
      k = kinds[i];
      a = starts[i];
      b = lengths[i];
      // A key left without its value means the tape is broken.
      if (k == TDR_TK_END || k == TDR_TK_HEADER) return -1;
    }
    uint32_t node;
    uint8_t tag;
    switch (k) {
    case TDR_TK_HEADER: continue;
    case TDR_TK_SEQ:
    case TDR_TK_MAP:
      if (depth >= TDR_DOM_MAX_DEPTH) return dom_fail(s, TANDREL_E_DEPTH, 0, 0);
      node = jw_append(s, k == TDR_TK_MAP ? kJwMapFlags : kJwSeqFlags, tdr_strref{0, 0}, 0);
      if (node == TDR_NONE || place(s, depth, parent, key, node) < 0) return -1;
      // A sequence that starts with a number (coordinate pairs, vertex and
      // index arrays): its numbers go as one run, and when nothing else
      // follows them it is closed right here, never opened on the stack.
      if (runs && k == TDR_TK_SEQ && count - i > 1 && is_number(kinds[i + 1])) {
        const uint64_t j = number_run(s, node, kinds, starts, lengths, i + 1, count, src_len);
        if (j < count && kinds[j] == TDR_TK_END) {
          i = j;
          continue;
        }
        i = j - 1;
      }
      s->stack[depth] = node;
      s->pending_key[depth] = TDR_NONE;
      depth++;
      parent = node;
      in_map = k == TDR_TK_MAP;
      continue;
    case TDR_TK_END:
      if (depth == 0) return -1;
      depth--;
      if (depth > 0) {
        parent = s->stack[depth - 1];
        in_map = dom_kind(s->nodes[parent]) == TDR_NODE_MAPPING;
      } else {
        parent = TDR_NONE;
        in_map = false;
      }
      continue;
    case TDR_TK_STRING:
    case TDR_TK_STRING | TDR_TK_ESCAPED:
      node = string_node(s, src, src_len, k, a, b);
      if (node == TDR_NONE || place(s, depth, parent, key, node) < 0) return -1;
      continue;
    case TDR_TK_NULL: tag = TDR_TAG_NULL; break;
    case TDR_TK_TRUE:
    case TDR_TK_FALSE: tag = TDR_TAG_BOOL; break;
    case TDR_TK_INT: tag = TDR_TAG_INT; break;
    case TDR_TK_FLOAT: tag = TDR_TAG_FLOAT; break;
    case TDR_TK_RAW: {
      // Must be one whole JSON number.
      if (a + b > src_len) return -1;
      uint64_t q = a;
      int is_float = 0;
      if (b == 0 || !tdr_json_number_shape(src, a + b, &q, &is_float) || q != a + b) return -1;
      tag = is_float ? TDR_TAG_FLOAT : TDR_TAG_INT;
      break;
    }
    default: return -1; // no such kind
    }
    if (a + b > src_len) return -1; // a span beyond the source
    const tdr_strref text = b ? tdr_strref{static_cast<uint32_t>(a), static_cast<uint32_t>(b)}
                              : tdr_strref{0, 0};
    if (!core) tag = dom_resolve(s, src + a, b);
    node = jw_append(s, kJwPlainFlags, text, tag);
    if (node == TDR_NONE || place(s, depth, parent, key, node) < 0) return -1;
  }
  s->depth = depth;
  return depth == 0 ? 0 : -1;
}

void release_tape(const tandrel_allocator *allocator, void *p) {
  auto *tape = static_cast<tandrel_tape *>(p);
  tandrel_tape_free(tape);
  tdr_free(allocator, tape);
}

const tdr_doc_tape_ops kJsonTapeOps = {build_from_tape, release_tape, nullptr};

} // namespace

tandrel_document *json_tape_document(const uint8_t *text, uint64_t len,
                                     const void *caller_input, int *status) {
  if (len == 0 || len > TDR_DOM_MAX_INPUT) return nullptr;
  uint64_t p = 0;
  while (p < len && (text[p] == ' ' || text[p] == '\n' || text[p] == '\r' || text[p] == '\t'))
    p++;
  if (p >= len || (text[p] != '[' && text[p] != '{')) return nullptr;
  auto *tape =
      static_cast<tandrel_tape *>(tdr_alloc(&tdr_sys_allocator, sizeof(tandrel_tape)));
  if (!tape) return nullptr;
  // The index walk first where it pays (it checks UTF-8 on the way); what
  // it refuses goes to the byte walk, and from there to the validating
  // road, as every text went before.
  const tdr_json_index_fn kernel = len >= TDR_TAPE_INDEX_MIN ? tdr_json_index() : nullptr;
  if (!kernel ||
      tape_index_walk(text, len, p, tape, kernel, TDR_TW_MARK_ESCAPES) != TDR_TW_OK) {
    if (tape_walk(text, len, p, tape,
                  TDR_TW_STRICT_NUMBERS | TDR_TW_REQUIRE_END | TDR_TW_MARK_ESCAPES,
                  nullptr) != TDR_TW_OK) {
      tdr_free(&tdr_sys_allocator, tape); // the walk released its block
      return nullptr;
    }
    // The grammar held; the bytes must be UTF-8 too. Ill-formed text goes
    // to the validating road, which reports it.
    if (!validate(text, len, nullptr, 0)) {
      release_tape(&tdr_sys_allocator, tape);
      return nullptr;
    }
  }
  tandrel_document *doc = tdr_doc_create(&tdr_sys_allocator);
  if (!doc) {
    release_tape(&tdr_sys_allocator, tape);
    return nullptr;
  }
  doc->caller_input = caller_input;
  doc->keys_may_repeat = 1; // JSON objects may repeat a name
  doc->json_text = 1;
  tdr_doc_set_tape(doc, tape, TDR_DOC_TAPE_JSON, &kJsonTapeOps, nullptr);
  if (status) *status = TANDREL_OK;
  return doc;
}
