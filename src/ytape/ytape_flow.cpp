// The flow classifier and the flow shortcut.
//
// A flow collection written like JSON (quoted strings, numbers, true,
// false, null, brackets) is recorded as one flow record: its bracket
// offset and the bound of its walk. Its nodes are made only when the tape
// is materialised, by the store's flow builder, which walks it again with
// the same JSON token walker. So the classifier must accept exactly what
// that builder accepts, with the same depth budget: it runs the same
// walker with the same settings (a TAB stops both), and it records the
// absolute nesting limit it classified with (ytape.h, flow_depth_limit).
//
// Where JSON and YAML read the same bytes differently, the classifier
// declines and the engine parses the collection as YAML. One such place:
// a number or literal key followed by `:` and a byte that may continue a
// plain scalar (`{1:2}`, `{true:"x"}`, `{1 :2}`) is, in YAML, a single plain
// scalar (`1:2`) with no value, not the pair 1 -> 2 that the JSON walker
// sees. A quoted key may be followed by its value right after the colon
// (`{"a":1}`), as in JSON.
//
// Cost: the walk that classifies also counts the nodes and the arena bytes
// the build will need, so the materialiser can pre-size the store
// exactly. The first 256 bytes are walked by the short road, token by
// token. A collection that outgrows it is taken again from its bracket by
// the long road: one inlined pass of the JSON tape walk (json/json_tape.h)
// up to the collection's closer, which writes no entries but sums up what
// it would write (nodes, escaped bytes, the longest key, the depth). It
// runs under the token walker's rules (numbers checked, TAB not
// whitespace) and is stricter where they differ (it takes string keys
// only), so whatever it accepts the materialiser's walker builds, and what
// it refuses the engine reads.
#include <cstring>

#include "json/json_tape.h"
#include "json/json_walk.h"
#include "ytape/ytape.h"
#include "ytape/ytape_write.h"

namespace {

constexpr uint64_t kShortWalk = 256;
constexpr uint8_t kStateKeyRead = 4; // walker state after a key (json_walk.h)

struct FlowWalk {
  tdr_json_walker w;
  tdr_ytape *tape = nullptr;
  uint32_t level = 0; // the collection's nesting level in the tape
  uint64_t nodes = 1; // the collection itself
  uint64_t arena = 0; // decoded escapes
};

// Walks tokens until the collection closes (1), the walker stops (2) or,
// with a bound, the walk passes it (0). Counts what the build will make.
int walk(FlowWalk *f, const uint8_t *text, uint64_t bound) {
  tdr_json_walker &w = f->w;
  tdr_keycheck *const keys = f->tape->keys;
  tdr_json_token tok;
  for (;;) {
    if (w.pos > bound) return 0;
    int r = tdr_json_walk_next(&w, &tok);
    if (r != 0) return r;
    switch (tok.kind) {
    case ']':
    case '}': break;
    case '"':
      f->nodes++;
      if (tok.has_escape) f->arena += tok.end - tok.start - 2; // decoded in the arena
      if (keys && w.is_mapping[w.depth - 1] && w.state[w.depth - 1] == kStateKeyRead) {
        // Keys are compared by their bytes: one with escapes is left to the
        // engine, which hands it over decoded.
        if (tok.has_escape) return 2;
        yt_key_add(f->tape, f->level + static_cast<uint32_t>(w.depth - 1),
                   text + tok.start + 1, tok.end - tok.start - 2);
      }
      break;
    case '#':
    case 'a':
      f->nodes++;
      // A number or literal key (the walker has refused one whose colon
      // YAML would read as part of the scalar).
      if (keys && w.is_mapping[w.depth - 1] && w.state[w.depth - 1] == kStateKeyRead)
        yt_key_add(f->tape, f->level + static_cast<uint32_t>(w.depth - 1), text + tok.start,
                   tok.end - tok.start);
      break;
    default: // '[' or '{'
      f->nodes++;
      if (tok.kind == '{' && keys)
        tdr_keycheck_open(f->tape->keys, f->level + static_cast<uint32_t>(w.depth - 1));
      break;
    }
  }
}

// The short road: the first bytes of the collection.
int walk_short(FlowWalk *f, const uint8_t *text, uint64_t start) {
  return walk(f, text, start + kShortWalk);
}

// Levels the token walker holds, whatever its limit says.
constexpr int32_t kWalkerLevels = 256;

// The long road: the whole collection from its bracket, after the short
// road passed its bound. 1 recorded (counts in f, closer in *close), 0
// declined. Keys of flow mappings have no length limit; when keys are
// checked for repeats, the one-pass walk enters them.
int walk_long(FlowWalk *f, const uint8_t *text, uint64_t start, uint64_t end, int64_t budget,
              uint64_t *close) {
  tdr_tape_stats st;
  tdr_tape_walk_info info{0, 0};
  // The walk enters its keys as the short road does: each mapping's level
  // opened again (which drops what the short road entered for it), each key
  // by its bytes; a key with an escape makes the road decline (the engine
  // hands keys over decoded).
  tdr_tape_key_sink sink{f->tape->keys, f->level, 0, 0};
  const int rc = tape_walk_stats(text, end, start, TDR_TW_STRICT_NUMBERS, &st, &info,
                                 f->tape->keys ? &sink : nullptr);
  if (sink.seen) f->tape->dup_seen = 1;
  if (rc != TDR_TW_OK) return 0;
  if (st.deepest > budget || st.deepest > kWalkerLevels || sink.escaped) return 0;
  f->nodes = st.nodes;
  f->arena = st.escaped_bytes;
  *close = info.close;
  return 1;
}

} // namespace

int yt_flow_classify_record(tdr_ytape *t, const uint8_t *text, uint64_t start, uint64_t end,
                            tdr_span anchor, tdr_span tag, uint32_t anchor_id,
                            uint32_t max_depth, uint64_t *close_out) {
  // A record awaiting its commit or rollback would be lost under this one.
  if (t->flow_pending) return yt_fail(t, TANDREL_E_INTERNAL, 0, 0);
  // Only collections of the tape's own text can be found again at
  // materialisation.
  if (!text || text != t->text || end > t->text_len || start >= end) return 0;
  if (text[start] != '[' && text[start] != '{') return 0;
  int64_t budget = int64_t{YT_MAX_DEPTH} - t->depth;
  if (int64_t{max_depth} < budget) budget = max_depth;
  if (budget <= 0) return 0;

  FlowWalk f;
  uint64_t close = 0;
  if (start + 1 < end && text[start + 1] == (text[start] == '[' ? ']' : '}')) {
    // `[]` or `{}`, the usual flow value of block documents: what the walk
    // finds (the collection alone, closed by the next byte) without it.
    if (t->keys && text[start] == '{')
      tdr_keycheck_open(t->keys, static_cast<uint32_t>(t->depth));
    close = start + 1;
  } else {
    tdr_json_walker &w = f.w;
    tdr_json_walk_begin(&w, text, end, start, static_cast<int32_t>(budget));
    w.string_keys_only = static_cast<int32_t>(t->flow_option);
    f.tape = t;
    f.level = static_cast<uint32_t>(t->depth);
    if (t->keys && w.is_mapping[0]) tdr_keycheck_open(t->keys, f.level);

    int r = walk_short(&f, text, start);
    if (r == 1) {
      close = w.end;
    } else if (r == 0) {
      r = walk_long(&f, text, start, end, budget, &close);
      if (r != 1) return 0;
    } else {
      return 0;
    }
  }

  const uint64_t arena = f.arena + tag.len + yt_copied(t, anchor.ptr, anchor.len, true);
  const uint32_t before = t->count;
  if (yt_w_flow(t, start, end, tag, anchor, anchor_id) < 0) return -1;
  t->saved_count = before;
  t->flow_pending = 1;
  t->flow_nodes = f.nodes;
  t->flow_arena = arena;
  t->nodes += f.nodes;
  t->arena_bytes += arena;
  // The build may open as many levels as this walk could.
  const uint64_t limit = uint64_t(t->depth) + uint64_t(budget);
  if (limit > t->flow_depth_limit) t->flow_depth_limit = static_cast<uint32_t>(limit);
  *close_out = close;
  return 1;
}

int yt_flow_shortcut(tdr_ytape *t, uint32_t max_depth) {
  if (max_depth == 0 || max_depth > uint32_t{YT_MAX_DEPTH}) max_depth = YT_MAX_DEPTH;
  const uint8_t *text = t->text;
  const uint64_t len = t->text_len;
  uint64_t p = 0;
  while (p < len && (text[p] == ' ' || text[p] == '\t' || text[p] == '\r' || text[p] == '\n'))
    p++;
  if (p >= len || (text[p] != '[' && text[p] != '{')) return 0;
  if (yt_w_simple(t, TANDREL_EVENT_STREAM_START) < 0 ||
      yt_w_simple(t, TANDREL_EVENT_DOCUMENT_START) < 0)
    goto failed;
  {
    uint64_t close = 0;
    int r = yt_flow_classify_record(t, text, p, len, tdr_span{nullptr, 0},
                                    tdr_span{nullptr, 0}, 0, max_depth, &close);
    if (r < 0) goto failed;
    if (r != 1) {
      yt_tape_clear(t);
      return 0;
    }
    t->flow_pending = 0; // committed: nothing follows but white space
    uint64_t q = close + 1;
    while (q < len &&
           (text[q] == ' ' || text[q] == '\t' || text[q] == '\r' || text[q] == '\n'))
      q++;
    if (q < len) {
      yt_tape_clear(t);
      return 0;
    }
  }
  if (yt_w_simple(t, TANDREL_EVENT_DOCUMENT_END) < 0 ||
      yt_w_simple(t, TANDREL_EVENT_STREAM_END) < 0)
    goto failed;
  return 1;
failed:
  // A full tape is the budget, not the text: let the next writer try.
  if (yt_tape_full(t)) {
    yt_tape_clear(t);
    return 0;
  }
  return -1;
}
