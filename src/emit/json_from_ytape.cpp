// Strict JSON output of a YAML document still held as its pending tape,
// written from the tape's records instead of from the node records.
//
// A config-style file costs about 3.7 bytes of store per input byte (48
// bytes per node, one node per 13 input bytes), more than the tape and the
// input together; writing from the tape leaves the store unbuilt. The
// output is the node walk's, byte for byte: every record is placed as the
// store's builder would place it (a `key: value` record is a key and a
// value, a `key:` record opens a mapping with its first key), scalars are
// typed as the builder types them (plain texts of the block lanes by the
// schema, other scalars by the tag id the record carries) and written by
// the same scalar writer, and the layout, the node count and the byte
// budget are checked at the same points.
//
// Two passes over the document's records:
//
//   survey   records the tape range of every anchored collection and the
//            scalar every anchored scalar is, resolves each alias to what
//            it names (an index of alias record -> anchor), and measures
//            the expanded tree: nodes (keys included, as the node walk's
//            expansion check counts them) and nesting, bottom-up, one
//            figure per anchored collection, so the measure is linear in
//            the records however often an anchor is aliased;
//   write    walks the records again and writes; an alias of a collection
//            is written by walking its anchor's range again.
//
// The survey declines (nothing written; the caller builds the store and
// takes the node walk) whatever this road does not settle itself: merge
// keys to apply, documents whose keys may repeat, a collection as a key,
// an alias of a collection inside itself, an expanded tree past the node
// budget or deeper than the tape allows, an unknown anchor, a damaged
// tape. A failure while writing (the byte budget, a non-finite float under
// the error setting, an integer too long) is reported by the caller, who
// runs the node walk to learn the failure's node and position: both roads
// have written the same bytes up to that point.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dom/document.h"
#include "emit/json_key_set.h"
#include "emit/json_strict.h"
#include "frame/alloc.h"
#include "json/json_walk.h"
#include "scalar/schema.h"
#include "ytape/ytape.h"
#include "ytape/ytape_read.h"

namespace {

// A scalar as the writer needs it. Texts of the block lanes (`lane`) are
// plain and untagged, their tag id found by the schema when written.
struct Scalar {
  const uint8_t *text;
  uint64_t len;
  uint8_t tag_id;
  bool plain;  // plain style
  bool tagged; // an explicit tag text
  bool lane;
};

// What an anchor names: a scalar, or a collection by the record it starts
// at, with its expanded measure (nodes, nesting levels).
struct Target {
  Scalar s;
  uint64_t size;
  uint32_t pos;
  uint32_t height;
  uint8_t kind; // kScalar, kOpen (collection not closed yet), kClosed
  // A flow record, or a sequence with one among its items: not a source
  // the merge gathering below reads.
  bool flowish;
};
enum : uint8_t { kScalar = 1, kOpen = 2, kClosed = 3 };

// An alias record and the target (index into the target list) it names.
struct AliasAt {
  uint32_t pos;
  uint32_t target;
};

// A growable array through the allocator table.
template <class T> struct Vec {
  T *items = nullptr;
  uint32_t count = 0, cap = 0;
  const tandrel_allocator *allocator = nullptr;
  ~Vec() { tdr_free(allocator, items); }
  bool push(const T &v) {
    if (count == cap) {
      if (cap >= (UINT32_MAX >> 2)) return false;
      const uint32_t grown = cap ? cap * 2 : 16;
      auto *fresh = static_cast<T *>(tdr_alloc(allocator, sizeof(T) * grown));
      if (!fresh) return false;
      if (count) std::memcpy(static_cast<void *>(fresh), items, sizeof(T) * count);
      tdr_free(allocator, items);
      items = fresh;
      cap = grown;
    }
    items[count++] = v;
    return true;
  }
};

// Tokens: the nodes and ends the records stand for, in the builder's order.
enum : uint8_t {
  T_SCALAR,
  T_ALIAS,
  T_SEQ,
  T_MAP,
  T_END, // a collection's end
  T_FLOW,
  T_DOC_START,
  T_DOC_END,
  T_EOF,
  T_BAD,
};

struct Tok {
  uint8_t kind;
  uint32_t pos;       // the record it came from
  uint32_t anchor_id; // anchored nodes: the id defined; aliases: the id named
  Scalar s;
  uint64_t start, end; // flow records: the text range
};

// Reads the records from `at` as tokens. A record that stands for two
// tokens (a pair; a `key:` opening) leaves the second one pending.
struct Reader {
  const tdr_ytape *t;
  uint32_t at;
  Tok pending;
  bool has_pending = false;
  // The survey reads every record of the document through the checking
  // decoders; the write reads the same records again, and decodes them
  // without the checks (unchecked).
  bool unchecked = false;

  // The empty string has no address in the tape; the writers want one.
  static const uint8_t *text_of(tdr_span v) {
    static const uint8_t kEmpty[1] = {0};
    return v.ptr ? v.ptr : kEmpty;
  }
  static Scalar lane(tdr_span v) { return Scalar{text_of(v), v.len, 0, true, false, true}; }

  // One dispatch on the record kind per record, each kind decoded by its
  // own reader of ytape_read.h (the same checks as yt_next); only the
  // fields a token of its kind uses are set.
  // The next token, written into the caller's record.
  __attribute__((always_inline)) Tok next() {
    Tok k;
    if (unchecked)
      read_surveyed(k);
    else
      read(k);
    return k;
  }

  // A string field of a surveyed record.
  static tdr_span str_at(const tdr_ytape *t, uint32_t *i) {
    const uint64_t w = t->words[*i];
    if (yt_kind_of(w) == 0) {
      *i += 1;
      return tdr_span{t->text + yt_span_offset(w), yt_span_len(w)};
    }
    const uint64_t n = w & YT_LOW56;
    const uint64_t a = t->words[*i + 1];
    *i += 2;
    return tdr_span{n ? reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(a)) : nullptr,
                    n};
  }

  // The optional fields after the value: [tag], [anchor], [id word].
  static uint32_t props_at(const tdr_ytape *t, uint32_t *i, uint64_t h, bool tag, bool anchor,
                           bool id_word, bool *tagged) {
    *tagged = false;
    if (tag) *tagged = str_at(t, i).len != 0;
    if (anchor) str_at(t, i);
    return id_word ? static_cast<uint32_t>(t->words[(*i)++]) : yt_anchor_id_of(h);
  }

  // read() for a record the survey has checked: the same tokens.
  void read_surveyed(Tok &k) {
    if (has_pending) {
      has_pending = false;
      k = pending;
      return;
    }
    for (;;) {
      k.pos = at;
      k.anchor_id = 0;
      if (at >= t->count) {
        k.kind = T_EOF;
        return;
      }
      uint32_t i = at;
      const uint64_t h = t->words[i++];
      bool tagged;
      switch (yt_kind_of(h)) {
      case YT_SIMPLE:
        at = i;
        if ((h & 0xff) == TANDREL_EVENT_DOCUMENT_START) {
          k.kind = T_DOC_START;
          return;
        }
        if ((h & 0xff) == TANDREL_EVENT_DOCUMENT_END) {
          k.kind = T_DOC_END;
          return;
        }
        continue;
      case YT_EVENT: {
        const tdr_span v = str_at(t, &i);
        const uint32_t id = props_at(t, &i, h, h & (YT_E_TAG_IN | YT_E_TAG_OUT),
                                     h & (YT_E_ANCHOR_IN | YT_E_ANCHOR_OUT), h & YT_E_ID_WORD,
                                     &tagged);
        at = i;
        switch (h & YT_E_KIND) {
        case TANDREL_EVENT_SEQUENCE_START:
        case TANDREL_EVENT_MAPPING_START:
          k.kind = (h & YT_E_KIND) == TANDREL_EVENT_SEQUENCE_START ? T_SEQ : T_MAP;
          k.anchor_id = id;
          return;
        case TANDREL_EVENT_SEQUENCE_END:
        case TANDREL_EVENT_MAPPING_END: k.kind = T_END; return;
        case TANDREL_EVENT_SCALAR:
          k.kind = T_SCALAR;
          k.s = Scalar{text_of(v),
                       v.len,
                       static_cast<uint8_t>(h >> YT_E_TAG_ID_SHIFT),
                       ((h >> YT_E_STYLE_SHIFT) & 7) == TANDREL_STYLE_PLAIN,
                       tagged,
                       false};
          k.anchor_id = id;
          return;
        default:
          k.kind = T_ALIAS;
          k.anchor_id = id;
          return;
        }
      }
      case YT_SCALAR: {
        const tdr_span v = str_at(t, &i);
        if (h == YT_COMPACT_ITEM || h == YT_COMPACT_OPEN) {
          at = i;
          if (h == YT_COMPACT_ITEM) {
            k.kind = T_SCALAR;
            k.s = lane(v);
          } else {
            k.kind = T_MAP;
            pend_key(k.pos, v);
          }
          return;
        }
        const uint32_t id = props_at(t, &i, h, h & (YT_S_TAG_IN | YT_S_TAG_OUT),
                                     h & (YT_S_ANCHOR_IN | YT_S_ANCHOR_OUT), h & YT_S_ID_WORD,
                                     &tagged);
        at = i;
        k.kind = T_SCALAR;
        k.s = Scalar{text_of(v),
                     v.len,
                     static_cast<uint8_t>(h),
                     ((h >> YT_S_STYLE_SHIFT) & 7) == TANDREL_STYLE_PLAIN,
                     tagged,
                     false};
        k.anchor_id = id;
        return;
      }
      case YT_ITEM:
      case YT_KEY: {
        at = i;
        const tdr_span v{t->text + yt_span_offset(h), yt_span_len(h)};
        if (yt_kind_of(h) == YT_ITEM) {
          k.kind = T_SCALAR;
          k.s = lane(v);
        } else {
          k.kind = T_MAP;
          pend_key(k.pos, v);
        }
        return;
      }
      case YT_PAIR: {
        const tdr_span key = str_at(t, &i);
        const tdr_span v = str_at(t, &i);
        const uint32_t id = props_at(t, &i, h, false, h & (YT_P_ANCHOR_IN | YT_P_ANCHOR_OUT),
                                     h & YT_P_ID_WORD, &tagged);
        at = i;
        k.kind = T_SCALAR;
        k.s = lane(key);
        pending.pos = k.pos;
        const uint64_t shape = h & YT_P_SHAPE;
        if (shape == TDR_BLOCK_ALIAS) {
          pending.kind = T_ALIAS;
          pending.anchor_id = id;
        } else {
          pending.kind = T_SCALAR;
          pending.s = lane(v);
          pending.anchor_id = shape == TDR_BLOCK_ANCHORED ? id : 0;
        }
        has_pending = true;
        return;
      }
      default: { // flow
        const uint64_t pos = t->words[i++];
        const uint32_t id = props_at(t, &i, h, h & (YT_F_TAG_IN | YT_F_TAG_OUT),
                                     h & (YT_F_ANCHOR_IN | YT_F_ANCHOR_OUT), h & YT_F_ID_WORD,
                                     &tagged);
        at = i;
        k.kind = T_FLOW;
        k.start = pos & 0xffffffffu;
        k.end = pos >> 32;
        k.anchor_id = id;
        return;
      }
      }
    }
  }

  void read(Tok &k) {
    if (has_pending) {
      has_pending = false;
      k = pending;
      return;
    }
    for (;;) {
      k.pos = at;
      k.anchor_id = 0;
      if (at >= t->count) {
        k.kind = T_EOF;
        return;
      }
      uint32_t i = at;
      const uint64_t h = t->words[i++];
      yt_rec r;
      r.head = h;
      r.tag.len = 0;
      r.anchor_id = 0;
      k.kind = T_BAD;
      switch (yt_kind_of(h)) {
      case YT_SIMPLE:
        if (!yt_rd_simple(h, &r)) return;
        at = i;
        if (r.event == TANDREL_EVENT_DOCUMENT_START) {
          k.kind = T_DOC_START;
          return;
        }
        if (r.event == TANDREL_EVENT_DOCUMENT_END) {
          k.kind = T_DOC_END;
          return;
        }
        continue; // stream start and end
      case YT_EVENT:
        if (!yt_rd_event(t, &i, h, &r)) return;
        at = i;
        switch (r.event) {
        case TANDREL_EVENT_SEQUENCE_START:
        case TANDREL_EVENT_MAPPING_START:
          k.kind = r.event == TANDREL_EVENT_SEQUENCE_START ? T_SEQ : T_MAP;
          k.anchor_id = r.anchor_id;
          return;
        case TANDREL_EVENT_SEQUENCE_END:
        case TANDREL_EVENT_MAPPING_END: k.kind = T_END; return;
        case TANDREL_EVENT_SCALAR:
          k.kind = T_SCALAR;
          k.s = Scalar{text_of(r.value),
                       r.value.len,
                       static_cast<uint8_t>(h >> YT_E_TAG_ID_SHIFT),
                       ((h >> YT_E_STYLE_SHIFT) & 7) == TANDREL_STYLE_PLAIN,
                       r.tag.len != 0,
                       false};
          k.anchor_id = r.anchor_id;
          return;
        default: // alias
          k.kind = T_ALIAS;
          k.anchor_id = r.anchor_id;
          return;
        }
      case YT_SCALAR:
        if (!yt_rd_scalar(t, &i, h, &r)) return;
        at = i;
        if (h == YT_COMPACT_ITEM) {
          k.kind = T_SCALAR;
          k.s = lane(r.value);
          return;
        }
        if (h == YT_COMPACT_OPEN) {
          k.kind = T_MAP;
          pend_key(k.pos, r.value);
          return;
        }
        k.kind = T_SCALAR;
        k.s = Scalar{text_of(r.value),
                     r.value.len,
                     static_cast<uint8_t>(h),
                     ((h >> YT_S_STYLE_SHIFT) & 7) == TANDREL_STYLE_PLAIN,
                     r.tag.len != 0,
                     false};
        k.anchor_id = r.anchor_id;
        return;
      case YT_ITEM:
        if (!yt_rd_inline(t, h, &r)) return;
        at = i;
        k.kind = T_SCALAR;
        k.s = lane(r.value);
        return;
      case YT_KEY:
        if (!yt_rd_inline(t, h, &r)) return;
        at = i;
        k.kind = T_MAP;
        pend_key(k.pos, r.value);
        return;
      case YT_PAIR: {
        if (!yt_rd_pair(t, &i, h, &r)) return;
        at = i;
        k.kind = T_SCALAR;
        k.s = lane(r.key);
        pending.pos = k.pos;
        const uint64_t shape = h & YT_P_SHAPE;
        if (shape == TDR_BLOCK_ALIAS) {
          pending.kind = T_ALIAS;
          pending.anchor_id = r.anchor_id;
        } else {
          pending.kind = T_SCALAR;
          pending.s = lane(r.value);
          pending.anchor_id = shape == TDR_BLOCK_ANCHORED ? r.anchor_id : 0;
        }
        has_pending = true;
        return;
      }
      case YT_FLOW:
        if (!yt_rd_flow(t, &i, h, &r)) return;
        at = i;
        k.kind = T_FLOW;
        k.start = r.start;
        k.end = r.end;
        k.anchor_id = r.anchor_id;
        return;
      default: return;
      }
    }
  }

  // The first key of a mapping opened by a `key:` record, for next time.
  void pend_key(uint32_t pos, tdr_span key) {
    pending.kind = T_SCALAR;
    pending.pos = pos;
    pending.anchor_id = 0;
    pending.s = lane(key);
    has_pending = true;
  }
};

// Opens a walk of the flow collection of a flow token.
inline void flow_begin(const uint8_t *text, const Tok &k, tdr_json_walker *w) {
  tdr_json_walk_begin(w, text, k.end, k.start, TDR_DOM_MAX_DEPTH);
}

// ---------------------------------------------------------------------------
// The survey.

struct Survey {
  tdr_jw *j;
  const tdr_ytape *t;
  Vec<Target> targets;
  Vec<AliasAt> aliases;
  Vec<uint32_t> anchors;    // anchor id -> target index + 1 (0: none)
  Vec<uint32_t> merge_maps; // mappings with a `<<` key to look at, by record
  uint32_t doc_pos = 0;     // the record after the document's start
  uint64_t root_size = 0;
  uint32_t root_height = 0;

  struct Level {
    uint64_t size;
    uint32_t height; // of the children, deepest
    uint32_t target; // target index + 1 of an anchored collection
    uint32_t pos;    // the record the collection starts at
    bool map;
    bool at_value;   // a mapping: the next node is a value
    bool merge_next; // a mapping: the next node is a `<<` key's value
    bool merge_map;  // a mapping with a `<<` key
    bool merge_seq;  // a sequence as a `<<` key's value
    bool flow_item;  // a sequence: some item is flowish
  };
  Level *stack = nullptr;
  int32_t depth = 0;

  ~Survey() { tdr_free(targets.allocator, stack); }

  uint64_t cap(uint64_t n) const { return n > j->max_nodes ? j->max_nodes + 1 : n; }

  bool anchor(uint32_t id, const Target &tg) {
    if (!id) return true;
    if (id > (1u << 24)) return false;
    while (anchors.count < id)
      if (!anchors.push(0)) return false;
    if (!targets.push(tg)) return false;
    anchors.items[id - 1] = targets.count;
    return true;
  }

  // Whether a scalar key is a `<<` the node walk may merge (it also looks
  // at the value).
  static bool merge_word(const Scalar &s) {
    return s.len == 2 && s.text[0] == '<' && s.text[1] == '<' &&
           ((!s.lane && s.tag_id == TDR_TAG_MERGE) || (s.plain && !s.tagged));
  }

  // A node placed in the open collection: false when it is a key the node
  // walk refuses (a collection), or a flowish value of a `<<` key.
  bool place(bool collection, const Scalar *s, bool flowish) {
    if (depth == 0) return true;
    Level &p = stack[depth - 1];
    if (!p.map) {
      p.flow_item |= flowish;
      return true;
    }
    p.at_value = !p.at_value;
    if (!p.at_value) return !(p.merge_next && flowish);
    if (collection) return false; // this node is a key
    p.merge_next = j->merge && merge_word(*s);
    p.merge_map |= p.merge_next;
    return true;
  }

  // Adds a finished node's measure to its parent (or makes it the root's).
  void add(uint64_t size, uint32_t height) {
    if (depth == 0) {
      root_size = size;
      root_height = height;
      return;
    }
    Level &p = stack[depth - 1];
    p.size = cap(p.size + size);
    if (height > p.height) p.height = height;
  }

  // The flow collection of token k: nodes (keys included) and levels;
  // false when a key is a collection or the walk fails.
  bool measure_flow(const Tok &k, uint64_t *size, uint32_t *height, bool *objects) {
    tdr_json_walker w;
    flow_begin(t->text, k, &w);
    // Per open level: 1 a mapping, 2 a mapping whose next token is a value.
    uint8_t lv[TDR_DOM_MAX_DEPTH + 1];
    int32_t d = 0;
    lv[d++] = t->text[k.start] == '{' ? 1 : 0;
    *objects = lv[0] != 0;
    uint64_t n = 1;
    uint32_t deepest = 1;
    for (;;) {
      tdr_json_token tk;
      const int r = tdr_json_walk_next(&w, &tk);
      if (r == 2 || d <= 0) return false;
      if (tk.kind == ']' || tk.kind == '}') {
        d--;
        if (r == 1) break;
        continue;
      }
      n = cap(n + 1);
      uint8_t &p = lv[d - 1];
      const bool is_key = p == 1;
      if (p) p = p == 1 ? 2 : 1;
      if (tk.kind == '[' || tk.kind == '{') {
        if (is_key || d > TDR_DOM_MAX_DEPTH - 1) return false;
        lv[d++] = tk.kind == '{' ? 1 : 0;
        *objects |= tk.kind == '{';
        if (static_cast<uint32_t>(d) > deepest) deepest = static_cast<uint32_t>(d);
      }
    }
    *size = n;
    *height = deepest;
    return true;
  }

  // 1 surveyed, 0 declined.
  int run(uint64_t index) {
    stack =
        static_cast<Level *>(tdr_alloc(targets.allocator, sizeof(Level) * (YT_MAX_DEPTH + 1)));
    if (!stack) return 0;
    Reader rd{t, 0, {}, false};
    for (uint64_t seen = 0;;) { // to the document's start
      const Tok k = rd.next();
      if (k.kind == T_DOC_START) {
        if (seen++ == index) break;
      } else if (k.kind == T_EOF || k.kind == T_BAD) {
        return 0;
      }
    }
    doc_pos = rd.at;
    bool have_root = false;
    for (;;) {
      const Tok k = rd.next();
      switch (k.kind) {
      case T_SCALAR:
        if (!place(false, &k.s, false)) return 0;
        if (k.anchor_id && !anchor(k.anchor_id, Target{k.s, 1, k.pos, 0, kScalar, false}))
          return 0;
        add(1, 0);
        break;
      case T_ALIAS: {
        const uint32_t id = k.anchor_id;
        if (!id || id > anchors.count || !anchors.items[id - 1]) return 0;
        const uint32_t ti = anchors.items[id - 1] - 1;
        const Target tg = targets.items[ti];
        if (tg.kind == kOpen) return 0; // inside itself
        if (!place(tg.kind != kScalar, &tg.s, tg.flowish)) return 0;
        if (!aliases.push(AliasAt{k.pos, ti})) return 0;
        add(tg.size, tg.height);
        break;
      }
      case T_SEQ:
      case T_MAP: {
        if (depth >= YT_MAX_DEPTH || !place(true, nullptr, false)) return 0;
        uint32_t ti = 0;
        if (k.anchor_id) {
          if (!anchor(k.anchor_id, Target{Scalar{}, 0, k.pos, 0, kOpen, false})) return 0;
          ti = targets.count;
        }
        const bool merge_seq = depth > 0 && stack[depth - 1].merge_next && k.kind == T_SEQ;
        stack[depth++] =
            Level{1, 0, ti, k.pos, k.kind == T_MAP, false, false, false, merge_seq, false};
        break;
      }
      case T_END: {
        if (depth == 0) return 0;
        const Level l = stack[--depth];
        if ((l.map && l.at_value) || (l.merge_seq && l.flow_item)) return 0;
        if (l.merge_map && !merge_maps.push(l.pos)) return 0;
        const uint32_t height = l.height + 1;
        if (l.target) {
          Target &tg = targets.items[l.target - 1];
          tg.kind = kClosed;
          tg.size = l.size;
          tg.height = height;
          tg.flowish = l.flow_item;
        }
        add(l.size, height);
        break;
      }
      case T_FLOW: {
        if (!place(true, nullptr, true)) return 0;
        uint64_t size;
        uint32_t height;
        bool objects;
        // The flow writer below keeps repeated keys: such documents' flow
        // mappings are left to the node walk.
        if (!measure_flow(k, &size, &height, &objects) || (objects && j->dedup)) return 0;
        if (k.anchor_id &&
            !anchor(k.anchor_id, Target{Scalar{}, size, k.pos, height, kClosed, true}))
          return 0;
        add(size, height);
        break;
      }
      case T_DOC_END:
        if (depth != 0 || !have_root) return 0;
        std::sort(merge_maps.items, merge_maps.items + merge_maps.count);
        // The expanded tree must pass the node walk's expansion check
        // (nodes, keys included, within the budget; nesting well within
        // the writer's limit) for both roads to write it.
        return root_size <= j->max_nodes && root_height <= YT_MAX_DEPTH ? 1 : 0;
      default: return 0;
      }
      if (depth == 0) have_root = true;
    }
  }
};

// ---------------------------------------------------------------------------
// The write.

using KeySet = tdr_jw_key_set;

// Where a value starts: its record, and whether it is the record's second
// token (the value of a pair).
struct Ref {
  uint32_t pos;
  bool second;
};

// A pair of a mapping gathered for merging or for dropping repeated keys:
// the key's scalar (aliases followed), whether the key is a scalar itself,
// and where the value starts.
struct PairRef {
  Scalar key;
  Ref value;
  bool direct;
};

// Documents past this index of a stream are left to the node walk.
constexpr uint64_t kMaxTapeDocument = 8;

// Merged mappings nest at most this deep, as on the node walk.
constexpr uint32_t kMaxMergeDepth = 64;

// Output can hand text to the caller's callback, which may build the store
// and so release the tape: after every write that can hand text over, the
// walk checks `dead` (the relay stops the writer then) before it reads the
// tape again, and the input text is kept apart from the tape record.
struct Writer {
  tdr_jw *j;
  const tdr_ytape *t;
  const Survey *sv;
  const uint8_t *text;        // the tape's text
  uint8_t *scratch = nullptr; // decoded flow strings
  uint64_t scratch_cap = 0;
  const tandrel_allocator *allocator;

  ~Writer() { tdr_free(allocator, scratch); }

  const Target *alias_target(uint32_t pos) const {
    uint32_t lo = 0, hi = sv->aliases.count;
    while (lo < hi) {
      const uint32_t mid = (lo + hi) / 2;
      if (sv->aliases.items[mid].pos < pos)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo == sv->aliases.count || sv->aliases.items[lo].pos != pos) return nullptr;
    return &sv->targets.items[sv->aliases.items[lo].target];
  }

  void newline() {
    static const char kLine[] =
        "\n                                                                "
        "                                                                ";
    constexpr uint64_t kMax = sizeof kLine - 2;
    const uint64_t spaces = uint64_t{j->depth} * j->indent;
    if (spaces <= kMax) {
      wr_text(&j->w, kLine, spaces + 1);
      return;
    }
    wr_byte(&j->w, '\n');
    wr_spaces(&j->w, spaces);
  }

  void separate(bool first) {
    if (j->indent) {
      if (!first) wr_byte(&j->w, ',');
      newline();
    } else if (!first) {
      if (j->compact)
        wr_byte(&j->w, ',');
      else
        wr_text(&j->w, ", ", 2);
    }
  }

  bool open_level(uint8_t bracket) {
    if (j->depth >= TDR_JW_MAX_DEPTH) {
      jw_fail(j, TDR_JW_DEPTH, TDR_NONE);
      return false;
    }
    j->path[j->depth++] = TDR_NONE;
    wr_byte(&j->w, bracket);
    return true;
  }

  void close_level(bool empty, uint8_t bracket) {
    j->depth--;
    if (j->indent && !empty) newline();
    wr_byte(&j->w, bracket);
  }

  void key_text(const uint8_t *p, uint64_t n) {
    emit_json_string(&j->w, p, n);
    if (j->compact && !j->indent)
      wr_byte(&j->w, ':');
    else
      wr_text(&j->w, ": ", 2);
  }

  // The node count and the byte budget, before each value.
  bool count_value() {
    if (++j->nodes > j->max_nodes) {
      jw_fail(j, TDR_JW_BUDGET_NODES, TDR_NONE);
      return false;
    }
    if (j->w.count + j->w.handed > j->max_bytes) {
      jw_fail(j, TDR_JW_BUDGET_BYTES, TDR_NONE);
      return false;
    }
    return true;
  }

  void scalar(const Scalar &s) {
    uint8_t tag = s.tag_id;
    if (s.lane)
      tag = tdr_schema_resolve(j->schema, reinterpret_cast<const char *>(s.text), s.len);
    jw_scalar_text(j, TDR_NONE, s.text, s.len, tag, s.plain);
  }

  // Writes the value whose first token is k, read from rd.
  void value(Reader &rd, const Tok &k) {
    if (j->w.dead) return;
    if (k.kind == T_ALIAS) {
      const Target *tg = alias_target(k.pos);
      if (!tg) {
        jw_fail(j, TDR_JW_BROKEN, TDR_NONE);
        return;
      }
      if (!count_value()) return;
      if (tg->kind == kScalar) {
        scalar(tg->s);
        return;
      }
      Reader sub{t, tg->pos, {}, false, true};
      const Tok start = sub.next();
      body(sub, start);
      return;
    }
    if (!count_value()) return;
    body(rd, k);
  }

  // Writes a value already counted.
  void body(Reader &rd, const Tok &k) {
    switch (k.kind) {
    case T_SCALAR: scalar(k.s); return;
    case T_SEQ: seq(rd); return;
    case T_MAP: map(rd, k.pos); return;
    case T_FLOW: flow(k); return;
    default: jw_fail(j, TDR_JW_BROKEN, TDR_NONE); return;
    }
  }

  void seq(Reader &rd) {
    if (!open_level('[')) return;
    bool first = true;
    for (;; first = false) {
      if (j->w.dead) return;
      const Tok k = rd.next();
      if (k.kind == T_END) break;
      separate(first);
      value(rd, k);
    }
    close_level(first, ']');
  }

  void map(Reader &rd, uint32_t pos) {
    // Merged pairs, and the pairs of a document whose keys may repeat, are
    // gathered first, as on the node walk.
    if (j->dedup || is_merge_map(pos)) {
      Vec<PairRef> pairs;
      pairs.allocator = allocator;
      if (!pairs_of(rd, pos, &pairs)) return;
      if (!open_level('{')) return;
      for (uint32_t i = 0; i < pairs.count && !j->w.dead; i++) {
        separate(i == 0);
        if (j->w.dead) return;
        key_text(pairs.items[i].key.text, pairs.items[i].key.len);
        if (j->w.dead) return;
        Reader vr = at_ref(pairs.items[i].value);
        value(vr, vr.next());
      }
      close_level(pairs.count == 0, '}');
      return;
    }
    if (!open_level('{')) return;
    bool first = true;
    for (;; first = false) {
      if (j->w.dead) return;
      const Tok k = rd.next();
      if (k.kind == T_END) break;
      separate(first);
      if (j->w.dead) return;
      const Scalar *s = key_of(k);
      if (!s) { // the survey declines these
        jw_fail(j, TDR_JW_KEY_COLLECTION, TDR_NONE);
        return;
      }
      key_text(s->text, s->len);
      if (j->w.dead) return;
      value(rd, rd.next());
    }
    close_level(first, '}');
  }

  // The scalar a key token stands for (aliases followed); null for a
  // collection.
  const Scalar *key_of(const Tok &k) const {
    if (k.kind == T_SCALAR) return &k.s;
    if (k.kind != T_ALIAS) return nullptr;
    const Target *tg = alias_target(k.pos);
    return tg && tg->kind == kScalar ? &tg->s : nullptr;
  }

  bool is_merge_map(uint32_t pos) const {
    const Vec<uint32_t> &m = sv->merge_maps;
    return m.count && std::binary_search(m.items, m.items + m.count, pos);
  }

  // A reader whose next token is the value at `r`.
  Reader at_ref(Ref r) const {
    Reader rd{t, r.pos, {}, false, true};
    if (r.second) rd.next();
    return rd;
  }

  // Reads past the rest of the value whose first token is k.
  static void skip(Reader &rd, const Tok &k) {
    if (k.kind != T_SEQ && k.kind != T_MAP) return;
    for (uint32_t open = 1; open;) {
      const Tok x = rd.next();
      if (x.kind == T_SEQ || x.kind == T_MAP)
        open++;
      else if (x.kind == T_END)
        open--;
      else if (x.kind == T_EOF || x.kind == T_BAD || x.kind == T_DOC_END)
        return;
    }
  }

  // The pairs of the mapping whose start was just read from rd, in order;
  // rd is left past its end.
  bool read_pairs(Reader &rd, Vec<PairRef> *out) {
    for (;;) {
      const Tok k = rd.next();
      if (k.kind == T_END) return true;
      const Scalar *s = key_of(k);
      if (!s) {
        jw_fail(j, TDR_JW_KEY_COLLECTION, TDR_NONE);
        return false;
      }
      PairRef p{*s, Ref{0, false}, k.kind == T_SCALAR};
      p.value.second = rd.has_pending;
      const Tok v = rd.next();
      if (v.kind == T_END || v.kind == T_EOF || v.kind == T_BAD || v.kind == T_DOC_END) {
        jw_fail(j, TDR_JW_BROKEN, TDR_NONE);
        return false;
      }
      p.value.pos = v.pos;
      skip(rd, v);
      if (!out->push(p)) {
        jw_fail(j, TDR_JW_NOMEM, TDR_NONE);
        return false;
      }
    }
  }

  // The collection a value stands for (aliases followed): its kind (T_SEQ,
  // T_MAP; anything else for a scalar or a flow record), a reader past its
  // start and the record it starts at.
  uint8_t collection_at(Ref r, Reader *body, uint32_t *pos) const {
    Reader rd = at_ref(r);
    Tok k = rd.next();
    if (k.kind == T_ALIAS) {
      const Target *tg = alias_target(k.pos);
      if (!tg || tg->kind == kScalar) return T_SCALAR;
      rd = Reader{t, tg->pos, {}, false, true};
      k = rd.next();
    }
    *body = rd;
    *pos = k.pos;
    return k.kind;
  }

  // The items of the sequence read from rd (past its start).
  void items(Reader &rd, Vec<Ref> *out, bool *ok) {
    for (;;) {
      const bool second = rd.has_pending;
      const Tok k = rd.next();
      if (k.kind == T_END) return;
      if (k.kind == T_EOF || k.kind == T_BAD || k.kind == T_DOC_END ||
          !out->push(Ref{k.pos, second})) {
        *ok = false;
        return;
      }
      skip(rd, k);
    }
  }

  // Whether pair p is a merge key to apply: a `<<` scalar key whose value
  // is a mapping or a non-empty sequence of mappings (aliases followed).
  bool is_merge(const PairRef &p) {
    if (!p.direct || !Survey::merge_word(p.key)) return false;
    Reader body{t, 0, {}, false};
    uint32_t pos;
    const uint8_t kind = collection_at(p.value, &body, &pos);
    if (kind == T_MAP) return true;
    if (kind != T_SEQ) return false;
    Vec<Ref> list;
    list.allocator = allocator;
    bool ok = true;
    items(body, &list, &ok);
    if (!ok || list.count == 0) return false;
    for (uint32_t i = 0; i < list.count; i++) {
      Reader b{t, 0, {}, false};
      uint32_t p2;
      if (collection_at(list.items[i], &b, &p2) != T_MAP) return false;
    }
    return true;
  }

  // Gathering, as the node walk's merge does it: a mapping's own keys win,
  // then the merged mappings' keys in order, each merged mapping's own
  // merges applied first.
  uint32_t merge_stack[kMaxMergeDepth];
  uint32_t merge_depth = 0;

  bool pairs_of(Reader &rd, uint32_t pos, Vec<PairRef> *out) {
    Vec<PairRef> all;
    all.allocator = allocator;
    if (!read_pairs(rd, &all)) return false;
    bool merging = false;
    if (j->merge && is_merge_map(pos))
      for (uint32_t i = 0; i < all.count && !merging; i++) merging = is_merge(all.items[i]);
    if (!merging) {
      KeySet seen(allocator);
      for (uint32_t i = 0; i < all.count; i++) {
        if (j->dedup) {
          if (seen.contains(all.items[i].key.text, all.items[i].key.len)) continue;
          if (!seen.add(all.items[i].key.text, all.items[i].key.len))
            return fail(TDR_JW_NOMEM);
        }
        if (!out->push(all.items[i])) return fail(TDR_JW_NOMEM);
      }
      return true;
    }
    for (uint32_t i = 0; i < merge_depth; i++)
      if (merge_stack[i] == pos) return fail(TDR_JW_MERGE_LOOP);
    if (merge_depth == kMaxMergeDepth) return fail(TDR_JW_MERGE_LOOP);
    merge_stack[merge_depth++] = pos;
    const bool ok = merge(all, out);
    merge_depth--;
    return ok;
  }

  bool fail(uint8_t why) {
    jw_fail(j, why, TDR_NONE);
    return false;
  }

  bool merge(const Vec<PairRef> &all, Vec<PairRef> *out) {
    KeySet own(allocator), merged(allocator), written(allocator);
    for (uint32_t i = 0; i < all.count; i++) {
      const PairRef &p = all.items[i];
      if (!is_merge(p) && !own.contains(p.key.text, p.key.len) &&
          !own.add(p.key.text, p.key.len))
        return fail(TDR_JW_NOMEM);
    }
    for (uint32_t i = 0; i < all.count; i++) {
      const PairRef &p = all.items[i];
      if (!is_merge(p)) {
        if (j->dedup) {
          if (written.contains(p.key.text, p.key.len)) continue;
          if (!written.add(p.key.text, p.key.len)) return fail(TDR_JW_NOMEM);
        }
        if (!out->push(p)) return fail(TDR_JW_NOMEM);
        continue;
      }
      Reader body{t, 0, {}, false};
      uint32_t pos;
      if (collection_at(p.value, &body, &pos) == T_MAP) {
        if (!merge_source(body, pos, own, merged, out)) return false;
        continue;
      }
      Vec<Ref> list;
      list.allocator = allocator;
      bool ok = true;
      items(body, &list, &ok);
      if (!ok) return fail(TDR_JW_BROKEN);
      for (uint32_t k = 0; k < list.count; k++) {
        Reader b{t, 0, {}, false};
        uint32_t p2;
        if (collection_at(list.items[k], &b, &p2) != T_MAP) return fail(TDR_JW_BROKEN);
        if (!merge_source(b, p2, own, merged, out)) return false;
      }
    }
    return true;
  }

  bool merge_source(Reader &body, uint32_t pos, const KeySet &own, KeySet &merged,
                    Vec<PairRef> *out) {
    Vec<PairRef> sub;
    sub.allocator = allocator;
    if (!pairs_of(body, pos, &sub)) return false;
    j->nodes += sub.count;
    if (j->nodes > j->max_nodes) return fail(TDR_JW_BUDGET_NODES);
    for (uint32_t i = 0; i < sub.count; i++) {
      const Scalar &k = sub.items[i].key;
      if (own.contains(k.text, k.len) || merged.contains(k.text, k.len)) continue;
      if (!merged.add(k.text, k.len) || !out->push(sub.items[i])) return fail(TDR_JW_NOMEM);
    }
    return true;
  }

  // A string token of a flow collection: its text, decoded when it holds
  // escapes.
  bool flow_string(const tdr_json_token &tk, const uint8_t **p, uint64_t *n) {
    const uint64_t body = tk.start + 1, len = tk.end - 1 - body;
    if (!tk.has_escape) {
      *p = text + body;
      *n = len;
      return true;
    }
    if (len > UINT32_MAX) return false;
    if (len > scratch_cap) {
      tdr_free(allocator, scratch);
      scratch_cap = len < 256 ? 256 : len;
      scratch = static_cast<uint8_t *>(tdr_alloc(allocator, scratch_cap));
      if (!scratch) {
        scratch_cap = 0;
        return false;
      }
    }
    *n = tdr_finish_double_into(text + body, 0, static_cast<uint32_t>(len), scratch,
                                static_cast<uint32_t>(len));
    *p = scratch;
    return true;
  }

  // A flow collection, its outer level already counted, written as the
  // node walk writes the nodes the flow build makes of it.
  void flow(const Tok &k) {
    tdr_json_walker w;
    flow_begin(text, k, &w);
    struct Lv {
      bool map, at_value, first;
    };
    Lv lv[TDR_DOM_MAX_DEPTH + 1];
    int32_t d = 0;
    if (!open_level(text[k.start])) return;
    lv[d++] = Lv{text[k.start] == '{', false, true};
    for (;;) {
      tdr_json_token tk;
      const int r = tdr_json_walk_next(&w, &tk);
      if (r == 2 || d <= 0) {
        jw_fail(j, TDR_JW_BROKEN, TDR_NONE);
        return;
      }
      if (tk.kind == ']' || tk.kind == '}') {
        const Lv l = lv[--d];
        close_level(l.first, tk.kind);
        if (r == 1) return;
        continue;
      }
      if (j->w.dead) return;
      Lv &lp = lv[d - 1];
      const bool is_key = lp.map && !lp.at_value;
      if (!lp.map || is_key) {
        separate(lp.first);
        lp.first = false;
      }
      if (lp.map) lp.at_value = !lp.at_value;
      const uint8_t *p = text + tk.start;
      uint64_t n = tk.end - tk.start;
      if (tk.kind == '"' && !flow_string(tk, &p, &n)) {
        jw_fail(j, TDR_JW_NOMEM, TDR_NONE);
        return;
      }
      if (is_key) {
        if (tk.kind == '[' || tk.kind == '{') { // the survey declines these
          jw_fail(j, TDR_JW_KEY_COLLECTION, TDR_NONE);
          return;
        }
        key_text(p, n);
        continue;
      }
      if (!count_value()) return;
      if (tk.kind == '[' || tk.kind == '{') {
        if (!open_level(tk.kind)) return;
        lv[d++] = Lv{tk.kind == '{', false, true};
        continue;
      }
      if (tk.kind == '"')
        jw_scalar_text(j, TDR_NONE, p, n, TDR_TAG_STR, false);
      else if (tk.kind == '#')
        jw_scalar_text(j, TDR_NONE, p, n, tdr_schema_number(j->schema, tk.is_float), true);
      else
        jw_scalar_text(j, TDR_NONE, p, n,
                       tdr_schema_resolve(j->schema, reinterpret_cast<const char *>(p), n),
                       true);
    }
  }
};

} // namespace

int jw_from_ytape(tdr_jw *j, const tdr_ytape *t, uint64_t index) {
  // Finding document `index` reads the records of those before it: past
  // the first few the store (built once) serves the rest of a long stream.
  if (!t || !t->text || (t->count && !t->words) || t->flow_pending || !t->nodes ||
      index >= kMaxTapeDocument)
    return 0;
  const tandrel_allocator *a = t->allocator ? t->allocator : &tdr_sys_allocator;
  Survey sv;
  sv.j = j;
  sv.t = t;
  sv.targets.allocator = sv.aliases.allocator = sv.anchors.allocator =
      sv.merge_maps.allocator = a;
  if (sv.run(index) != 1) return 0;
  Writer wr{j, t, &sv, t->text, nullptr, 0, a};
  Reader rd{t, sv.doc_pos, {}, false, true};
  wr.value(rd, rd.next());
  if (j->fail == TDR_JW_OK) wr_byte(&j->w, '\n');
  return 1;
}
