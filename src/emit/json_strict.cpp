// Strict JSON output: the node walk, the layout and the entry points.
//
// Layout. With indent 0 the text is one line, separated by ", " and ": "
// (or "," and ":" when compact). With indent N every entry stands on a line
// of its own, N spaces deeper than its collection's brackets; empty
// collections stay `[]` and `{}`:
//
//   {
//     "a": [
//       1,
//       {}
//     ]
//   }
//
// Every value is written by its type (json_strict.h says how types are
// found); keys are strings. Aliases are written by walking their target
// again, checked against the budget at every node and against the path of
// open collections at every alias of a collection.
//
// The walk runs once, into a growable buffer or through the stream buffer
// of the writer; nothing is measured first, so that an alias bomb costs
// no more than the budget it is allowed.
#include <cstdlib>
#include <cstring>

#include "dom/document.h"
#include "ytape/ytape.h"
#include "scalar/schema.h"
#include "emit/json_strict.h"
#include "frame/alloc.h"
#include "frame/error.h"

namespace {

void write_value(tdr_jw *j, uint32_t n);

inline void newline(tdr_jw *j) {
  static const char kLine[] =
      "\n                                                                "
      "                                                                ";
  constexpr uint64_t kMax = sizeof kLine - 2; // spaces after the LF
  uint64_t spaces = uint64_t{j->depth} * j->indent;
  if (spaces <= kMax) {
    wr_text(&j->w, kLine, spaces + 1);
    return;
  }
  wr_byte(&j->w, '\n');
  wr_spaces(&j->w, spaces);
}

// Between two entries, and after the opening bracket (first = true).
inline void separate(tdr_jw *j, bool first) {
  if (j->indent) {
    if (!first) wr_byte(&j->w, ',');
    newline(j);
  } else if (!first) {
    if (j->compact)
      wr_byte(&j->w, ',');
    else
      wr_text(&j->w, ", ", 2);
  }
}

// Opens a collection level: false (failure recorded) past the depth limit.
inline bool open_level(tdr_jw *j, uint32_t n, uint8_t bracket) {
  if (j->depth >= TDR_JW_MAX_DEPTH) {
    jw_fail(j, TDR_JW_DEPTH, n);
    return false;
  }
  j->path[j->depth++] = n;
  wr_byte(&j->w, bracket);
  return true;
}

inline void close_level(tdr_jw *j, bool empty, uint8_t bracket) {
  j->depth--;
  if (j->indent && !empty) newline(j);
  wr_byte(&j->w, bracket);
}

void write_key(tdr_jw *j, uint32_t k) {
  const tdr_dom *d = j->dom;
  const tdr_dom_node &direct = d->nodes[k];
  if (dom_kind(direct) == TDR_NODE_SCALAR) { // nearly every key
    emit_json_string(&j->w, emit_str(d, direct.value), direct.value.len);
    if (j->compact && !j->indent)
      wr_byte(&j->w, ':');
    else
      wr_text(&j->w, ": ", 2);
    return;
  }
  const uint32_t r = jw_resolve(d, k);
  if (r == TDR_NONE) {
    jw_fail(j, TDR_JW_BROKEN, k);
    return;
  }
  const tdr_dom_node &kn = d->nodes[r];
  if (dom_kind(kn) != TDR_NODE_SCALAR) {
    jw_fail(j, TDR_JW_KEY_COLLECTION, k);
    return;
  }
  emit_json_string(&j->w, emit_str(d, kn.value), kn.value.len);
  if (j->compact && !j->indent)
    wr_byte(&j->w, ':');
  else
    wr_text(&j->w, ": ", 2);
}

void write_seq(tdr_jw *j, uint32_t n, const tdr_dom_node &s) {
  if (!open_level(j, n, '[')) return;
  const tdr_dom *d = j->dom;
  uint32_t c = s.first_child;
  uint32_t left = s.child_count;
  for (bool first = true; left && c != TDR_NONE && !j->w.dead; first = false, left--) {
    if (c >= d->node_count) {
      jw_fail(j, TDR_JW_BROKEN, n);
      break;
    }
    separate(j, first);
    write_value(j, c);
    c = d->nodes[c].next_sibling;
  }
  close_level(j, s.child_count == 0, ']');
}

void write_map(tdr_jw *j, uint32_t n, const tdr_dom_node &m) {
  // Merged pairs, and the pairs of a document whose keys may repeat (the
  // first pair of a key is the one a lookup gives, so it is the one kept),
  // are collected first.
  if ((j->merge && m.child_count && jw_has_merge(j, m)) || (j->dedup && m.child_count > 2)) {
    tdr_jw_pairs pairs;
    pairs.allocator = j->dom->allocator;
    if (!jw_merge_pairs(j, n, &pairs)) return;
    if (!open_level(j, n, '{')) return;
    for (uint32_t i = 0; i < pairs.count && !j->w.dead; i++) {
      separate(j, i == 0);
      write_key(j, pairs.items[i].key);
      write_value(j, pairs.items[i].value);
    }
    close_level(j, pairs.count == 0, '}');
    return;
  }
  if (!open_level(j, n, '{')) return;
  const tdr_dom *d = j->dom;
  uint32_t c = m.first_child;
  uint32_t left = m.child_count;
  for (bool first = true; left && c != TDR_NONE && !j->w.dead; first = false) {
    if (c >= d->node_count) {
      jw_fail(j, TDR_JW_BROKEN, n);
      break;
    }
    separate(j, first);
    write_key(j, c);
    const uint32_t v = left >= 2 ? d->nodes[c].next_sibling : TDR_NONE;
    if (v == TDR_NONE) {
      wr_text(&j->w, "null", 4); // a key without a value (not made by parsing)
      break;
    }
    write_value(j, v);
    left -= 2;
    c = v < d->node_count ? d->nodes[v].next_sibling : TDR_NONE;
  }
  close_level(j, m.child_count == 0, '}');
}

void write_value(tdr_jw *j, uint32_t n) {
  const tdr_dom *d = j->dom;
  if (j->w.dead) return;
  if (n >= d->node_count) {
    jw_fail(j, TDR_JW_BROKEN, TDR_NONE);
    return;
  }
  uint32_t r = n;
  if (dom_kind(d->nodes[n]) == TDR_NODE_ALIAS) {
    r = jw_resolve(d, n);
    if (r == TDR_NONE) {
      jw_fail(j, TDR_JW_BROKEN, n);
      return;
    }
    if (dom_kind(d->nodes[r]) != TDR_NODE_SCALAR) {
      for (uint32_t i = 0; i < j->depth; i++) {
        if (j->path[i] == r) {
          jw_fail(j, TDR_JW_CYCLE, n);
          return;
        }
      }
    }
  }
  if (++j->nodes > j->max_nodes) {
    jw_fail(j, TDR_JW_BUDGET_NODES, n);
    return;
  }
  if (j->w.count + j->w.handed > j->max_bytes) {
    jw_fail(j, TDR_JW_BUDGET_BYTES, n);
    return;
  }
  const tdr_dom_node &node = d->nodes[r];
  switch (dom_kind(node)) {
  case TDR_NODE_SCALAR: {
    // The common cases here, the rest in jw_scalar.
    const uint8_t *t = emit_str(d, node.value);
    if (node.tag_id == TDR_TAG_STR) {
      emit_json_string(&j->w, t, node.value.len);
      return;
    }
    if ((node.tag_id == TDR_TAG_FLOAT && jn_is_json_number(t, node.value.len)) ||
        (node.tag_id == TDR_TAG_INT && jn_is_json_int(t, node.value.len))) {
      wr_text(&j->w, t, node.value.len);
      return;
    }
    jw_scalar(j, r, node);
    return;
  }
  case TDR_NODE_SEQUENCE: write_seq(j, r, node); return;
  default: write_map(j, r, node); return;
  }
}

struct Settings {
  int32_t indent = 0, compact = 0, no_merge = 0, nonfinite = 0;
  uint64_t max_bytes = 0, max_nodes = 0;
};

// Fields past the caller's `size` keep their defaults.
Settings read_settings(const tandrel_json_options *o) {
  Settings s;
  if (!o) return s;
  auto has = [&](size_t offset, size_t width) { return o->size >= offset + width; };
  if (has(offsetof(tandrel_json_options, indent), 4)) s.indent = o->indent;
  if (has(offsetof(tandrel_json_options, compact), 4)) s.compact = o->compact;
  if (has(offsetof(tandrel_json_options, no_merge), 4)) s.no_merge = o->no_merge;
  if (has(offsetof(tandrel_json_options, nonfinite), 4)) s.nonfinite = o->nonfinite;
  if (has(offsetof(tandrel_json_options, max_bytes), 8)) s.max_bytes = o->max_bytes;
  if (has(offsetof(tandrel_json_options, max_nodes), 8)) s.max_nodes = o->max_nodes;
  return s;
}

// Line and column (1-based, columns in bytes, as the reader counts them:
// LF, CR and CR LF each end a line) of byte `at` of a text.
void offset_position(const uint8_t *t, uint64_t at, uint32_t *line, uint32_t *column) {
  uint64_t l = 1, start = 0;
  for (uint64_t i = 0; i < at; i++) {
    if (t[i] == '\n' || (t[i] == '\r' && (i + 1 >= at || t[i + 1] != '\n'))) {
      l++;
      start = i + 1;
    }
  }
  *line = static_cast<uint32_t>(l);
  *column = static_cast<uint32_t>(at - start + 1);
}

// The JSON text a document was read from, when its store (built or still
// pending as a tape) holds exactly what that text says under the core
// schema (a JSON parse) and never changed since. Such a
// document is written from its text (json_from_text.cpp).
bool json_source(tandrel_document *doc, const uint8_t **text, uint64_t *len) {
  if (!doc->json_text || doc->schema_selector != 0) return false;
  if (const tdr_dom *d = tdr_doc_store_if_built(doc)) {
    if (d->attached || !d->input || !d->input_len ||
        (d->schema && d->schema != &tdr_schema_core12))
      return false; // changed through the mutation interface, or not its text
    *text = d->input;
    *len = d->input_len;
    return true;
  }
  pthread_mutex_lock(&doc->lock);
  bool found = false;
  if (const tdr_dom *d = doc->store) { // built meanwhile
    found = !d->attached && d->input && d->input_len &&
            (!d->schema || d->schema == &tdr_schema_core12);
    *text = d->input;
    *len = d->input_len;
  } else if (const auto *tape = doc->tape_kind == TDR_DOC_TAPE_JSON
                                    ? static_cast<const tandrel_tape *>(doc->tape)
                                    : nullptr) {
    found = tape->source && tape->source_len;
    *text = reinterpret_cast<const uint8_t *>(tape->source);
    *len = tape->source_len;
  }
  pthread_mutex_unlock(&doc->lock);
  return found;
}

// Records the failure in the thread's last error and returns its status.
int report(const tdr_jw *j) {
  uint32_t line = 0, column = 0;
  if (j->fail_node != TDR_NONE && j->dom)
    tdr_node_locate(j->dom, j->fail_node, &line, &column);
  else if (j->source && j->fail_offset < j->source_len)
    offset_position(j->source, j->fail_offset, &line, &column);
  const int l = static_cast<int>(line), c = static_cast<int>(column);
  tdr_error *e = &tdr_tls_error;
  switch (j->fail) {
  case TDR_JW_KEY_COLLECTION:
    tdr_error_set(e, TANDREL_E_SYNTAX, l, c, 0,
                  "a collection as a mapping key has no JSON form (keys are strings)");
    return TANDREL_ERR_UNSUPPORTED;
  case TDR_JW_NONFINITE:
    tdr_error_set(e, TANDREL_E_SYNTAX, l, c, 0, "infinite or NaN float has no JSON form");
    return TANDREL_ERR_UNSUPPORTED;
  case TDR_JW_CYCLE:
    tdr_error_set(e, TANDREL_E_SYNTAX, l, c, 0,
                  "alias refers to a collection that contains it; it has no JSON form");
    return TANDREL_ERR_UNSUPPORTED;
  case TDR_JW_INT_TOO_LONG:
    tdr_error_set(e, TANDREL_E_SYNTAX, l, c, 0,
                  "integer too long to convert exactly (limit %llu digits)",
                  static_cast<unsigned long long>(TDR_JW_MAX_INT_DIGITS));
    return TANDREL_ERR_UNSUPPORTED;
  case TDR_JW_MERGE_LOOP:
    tdr_error_set(e, TANDREL_E_SYNTAX, l, c, 0, "merge keys merge their own mapping");
    return TANDREL_ERR_UNSUPPORTED;
  case TDR_JW_BUDGET_BYTES:
    tdr_error_set(e, TANDREL_E_SYNTAX, l, c, 0,
                  "alias expansion exceeds the output budget (%llu bytes)",
                  static_cast<unsigned long long>(j->max_bytes));
    return TANDREL_ERR_ABORTED;
  case TDR_JW_BUDGET_NODES:
    tdr_error_set(e, TANDREL_E_SYNTAX, l, c, 0,
                  "alias expansion exceeds the output budget (%llu nodes)",
                  static_cast<unsigned long long>(j->max_nodes));
    return TANDREL_ERR_ABORTED;
  case TDR_JW_DEPTH:
    tdr_error_set(e, TANDREL_E_DEPTH, l, c, 0,
                  "nesting too deep after alias expansion (limit %u)", TDR_JW_MAX_DEPTH);
    return TANDREL_ERR_DEPTH;
  case TDR_JW_BROKEN:
    tdr_error_set(e, TANDREL_E_INTERNAL, 0, 0, 0, nullptr);
    return TANDREL_ERR_ARG;
  default: tdr_error_set(e, TANDREL_E_NOMEM, 0, 0, 0, nullptr); return TANDREL_ERR_NOMEM;
  }
}

// An argument the strict writer refuses, in the last error.
int refuse_arg(const char *why) {
  tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, 0, "strict JSON: %s (status %d)", why,
                TANDREL_ERR_ARG);
  return TANDREL_ERR_ARG;
}

// The figures of a pending YAML tape the budgets are made from; false when
// the document holds none (its store is built, or it never had a tape).
bool pending_yaml_tape(tandrel_document *doc, uint64_t *text_len, uint64_t *nodes) {
  if (tdr_doc_store_if_built(doc)) return false;
  pthread_mutex_lock(&doc->lock);
  const bool found = !doc->store && doc->tape && doc->tape_kind == TDR_DOC_TAPE_YAML;
  if (found) {
    const auto *t = static_cast<const tdr_ytape *>(doc->tape);
    *text_len = t->text_len;
    *nodes = t->nodes;
  }
  pthread_mutex_unlock(&doc->lock);
  return found;
}

// Sets up `j` for document `index` of `doc`; a status on failure. With
// `tape` set and the document holding a pending YAML tape, `j` is set up
// for writing from the tape (*from_tape true: no store is built).
int open_session(tdr_jw *j, tandrel_document *doc, uint64_t index,
                 const tandrel_json_options *options, bool tape, bool *from_tape) {
  *from_tape = false;
  if (!doc) return refuse_arg("no document");
  const Settings s = read_settings(options);
  if (s.indent < 0 || s.indent > 32) return refuse_arg("indent outside 0..32");
  j->fail_node = TDR_NONE;
  j->fail_offset = ~uint64_t{0};
  j->w.threshold = ~uint64_t{0};
  j->indent = static_cast<uint32_t>(s.indent);
  j->compact = s.compact != 0;
  j->nonfinite_error = s.nonfinite == TANDREL_JSON_NONFINITE_ERROR;
  j->dedup = doc->keys_may_repeat != 0;
  const uint8_t *text;
  uint64_t text_len;
  if (json_source(doc, &text, &text_len)) {
    if (index != 0)
      return refuse_arg("no document of that index"); // a JSON text is one document
    j->source = text;
    j->source_len = text_len;
    j->max_bytes = s.max_bytes ? s.max_bytes
                               : (text_len > (uint64_t{64} << 20) / 100 ? text_len * 100
                                                                        : uint64_t{64} << 20);
    // Without aliases no more nodes are written than the store has, which
    // the default budget (100 times that) never limits.
    j->max_nodes = s.max_nodes ? s.max_nodes : ~uint64_t{0};
    return TANDREL_OK;
  }
  uint64_t tape_text = 0, tape_nodes = 0;
  if (tape && pending_yaml_tape(doc, &tape_text, &tape_nodes) && tape_nodes) {
    // The budgets the store would give: its input is the tape's text, its
    // node count the tape's figure.
    *from_tape = true;
    j->schema = doc->schema_selector == 1 ? &tdr_schema_compat11 : &tdr_schema_core12;
    j->merge = s.no_merge == 0;
    j->max_bytes = s.max_bytes ? s.max_bytes
                               : (tape_text > (uint64_t{64} << 20) / 100 ? tape_text * 100
                                                                         : uint64_t{64} << 20);
    j->max_nodes = s.max_nodes ? s.max_nodes
                               : (tape_nodes > (uint64_t{1} << 24) / 100 ? tape_nodes * 100
                                                                         : uint64_t{1} << 24);
    j->source_len = tape_text; // the first guess of the output's size
    return TANDREL_OK;
  }
  const tdr_dom *d = tdr_doc_dom(doc);
  if (!d) {
    tdr_error_set(&tdr_tls_error, TANDREL_E_NOMEM, 0, 0, 0, nullptr);
    return TANDREL_ERR_NOMEM;
  }
  if (index >= d->root_count || d->roots[index] >= d->node_count)
    return refuse_arg("no document of that index");
  j->dom = d;
  j->schema = d->schema;
  j->merge = s.no_merge == 0 && jw_store_has_merge_word(d);
  const uint64_t input = d->input_len;
  j->max_bytes = s.max_bytes
                     ? s.max_bytes
                     : (input > (uint64_t{64} << 20) / 100 ? input * 100 : uint64_t{64} << 20);
  const uint64_t nodes = d->node_count;
  j->max_nodes = s.max_nodes
                     ? s.max_nodes
                     : (nodes > (uint64_t{1} << 24) / 100 ? nodes * 100 : uint64_t{1} << 24);
  return TANDREL_OK;
}

// The expanded size of a tree with aliases, measured before anything is
// written, so that an alias bomb or a cyclic alias fails before the first
// byte goes out (a stream would otherwise have handed the budget's worth
// of text to its reader). One memo per node: sizes are summed once per
// node, not once per expansion, so this is linear in the store. The
// recursion follows the expanded tree's nesting, which the writer limits
// to TDR_JW_MAX_DEPTH levels too.
struct Expansion {
  tdr_jw *j;
  uint64_t *memo; // 0: not measured; kBusy: on the path; else size + 1
  uint32_t depth = 0;
  static constexpr uint64_t kBusy = ~uint64_t{0};

  // Nodes written for node n (saturating past the budget); kBusy on
  // failure (recorded in j).
  uint64_t size(uint32_t n) {
    const tdr_dom *d = j->dom;
    if (n >= d->node_count) return fail(TDR_JW_BROKEN, TDR_NONE);
    const uint32_t r = jw_resolve(d, n);
    if (r == TDR_NONE) return fail(TDR_JW_BROKEN, n);
    const tdr_dom_node &node = d->nodes[r];
    if (dom_kind(node) == TDR_NODE_SCALAR) return 1;
    if (memo[r] == kBusy) return fail(TDR_JW_CYCLE, n);
    if (memo[r]) return memo[r] - 1;
    if (depth >= TDR_JW_MAX_DEPTH) return fail(TDR_JW_DEPTH, n);
    memo[r] = kBusy;
    depth++;
    uint64_t total = 1;
    uint32_t c = node.first_child;
    for (uint32_t left = node.child_count; left && c < d->node_count; left--) {
      const uint64_t s = size(c);
      if (s == kBusy) return kBusy;
      total += s;
      if (total > j->max_nodes) total = j->max_nodes + 1; // saturate
      c = d->nodes[c].next_sibling;
    }
    depth--;
    memo[r] = total + 1;
    return total;
  }

  uint64_t fail(uint8_t why, uint32_t n) {
    jw_fail(j, why, n);
    return kBusy;
  }
};

// True when the store may hold aliases: a parsed store has one only when
// some anchor was recorded and its text holds a `*`. (A false "may" costs
// one measuring walk; the writer's own budget checks stay in any case.)
bool may_have_aliases(const tdr_dom *d) {
  if (d->input && d->input_len)
    return d->anchor_cap != 0 && std::memchr(d->input, '*', d->input_len) != nullptr;
  for (uint32_t i = 0; i < d->node_count; i++)
    if (dom_kind(d->nodes[i]) == TDR_NODE_ALIAS) return true;
  return false;
}

// Fails the serialisation (nothing written) when the expanded tree passes
// the node budget, holds a cyclic alias or nests too deep.
void check_expansion(tdr_jw *j, uint32_t root) {
  const tdr_dom *d = j->dom;
  if (!may_have_aliases(d)) return;
  auto *memo = static_cast<uint64_t *>(std::calloc(d->node_count ? d->node_count : 1, 8));
  if (!memo) {
    jw_fail(j, TDR_JW_NOMEM, TDR_NONE);
    return;
  }
  Expansion x{j, memo};
  const uint64_t total = x.size(root);
  if (total != Expansion::kBusy && total > j->max_nodes) jw_fail(j, TDR_JW_BUDGET_NODES, root);
  std::free(memo);
}

// Writes from the pending tape when the document still holds it: 1 when
// written (or failed, recorded in j), 0 when declined with nothing written.
// The tape is read under the document's lock, so that no other thread's
// first read releases it meanwhile.
//
// Stream output goes through a relay that lets the lock go while the
// caller's callback runs (the callback may read the document, which builds
// its store), and stops the writer when the tape is gone on its return.
struct Relay {
  tandrel_document *doc;
  const void *tape;
  tandrel_write_fn fn;
  void *user;
  uint64_t delivered; // bytes the callback took
  bool lost;          // the tape went while the callback ran
};

int relay(void *user, const char *data, uint64_t len) {
  auto *r = static_cast<Relay *>(user);
  pthread_mutex_unlock(&r->doc->lock);
  const int rc = r->fn(r->user, data, len);
  pthread_mutex_lock(&r->doc->lock);
  if (rc != 0) return rc;
  r->delivered += len;
  if (r->doc->store || r->doc->tape != r->tape) {
    r->lost = true;
    return 1;
  }
  return 0;
}

int run_tape(tdr_jw *j, tandrel_document *doc, uint64_t index, Relay *via = nullptr) {
  pthread_mutex_lock(&doc->lock);
  int r = 0;
  if (!doc->store && doc->tape && doc->tape_kind == TDR_DOC_TAPE_YAML) {
    if (via) {
      via->tape = doc->tape;
      j->w.fn = relay;
      j->w.user = via;
    }
    r = jw_from_ytape(j, static_cast<const tdr_ytape *>(doc->tape), index);
  }
  pthread_mutex_unlock(&doc->lock);
  if (via) {
    j->w.fn = via->fn;
    j->w.user = via->user;
  }
  return r;
}

// Hands the caller's callback what follows the first `skip` bytes.
struct Skip {
  tandrel_write_fn fn;
  void *user;
  uint64_t skip;
};

int skip_then_write(void *user, const char *data, uint64_t len) {
  auto *s = static_cast<Skip *>(user);
  if (s->skip >= len) {
    s->skip -= len;
    return 0;
  }
  data += s->skip;
  len -= s->skip;
  s->skip = 0;
  return s->fn(s->user, data, len);
}

void run(tdr_jw *j, uint64_t index) {
  wr_sync(&j->w);
  if (j->source) {
    jw_from_text(j, j->source, j->source_len);
    return;
  }
  check_expansion(j, j->dom->roots[index]);
  if (j->fail != TDR_JW_OK) return;
  write_value(j, j->dom->roots[index]);
  wr_byte(&j->w, '\n');
}

inline void set_status(int *status, int v) {
  if (status) *status = v;
}

// The session is large (the path array); it lives on the heap.
tdr_jw *new_session() { return static_cast<tdr_jw *>(std::calloc(1, sizeof(tdr_jw))); }

} // namespace

uint32_t jw_resolve(const tdr_dom *d, uint32_t n) {
  // An alias never refers to an alias in a parsed store; a chain made by
  // hand is followed a bounded number of steps.
  for (int steps = 0; steps < 64; steps++) {
    if (n >= d->node_count) return TDR_NONE;
    if (dom_kind(d->nodes[n]) != TDR_NODE_ALIAS) return n;
    n = d->nodes[n].alias_target;
  }
  return TDR_NONE;
}

namespace {

// Into a new buffer. With `tape`, a document still holding its pending
// YAML tape is written from it; when that road declines or fails, the
// node walk writes (or fails) instead, which gives the failure its node.
char *strict_buffer(tandrel_document *doc, uint64_t index, const tandrel_json_options *options,
                    uint64_t *out_len, int *status, bool tape) {
  tdr_jw *j = new_session();
  if (!j) {
    tdr_error_set(&tdr_tls_error, TANDREL_E_NOMEM, 0, 0, 0, nullptr);
    set_status(status, TANDREL_ERR_NOMEM);
    return nullptr;
  }
  bool from_tape;
  int st = open_session(j, doc, index, options, tape, &from_tape);
  if (st != TANDREL_OK) {
    std::free(j);
    set_status(status, st);
    return nullptr;
  }
  // Most output is about as long as the input; start there.
  uint64_t cap = (j->source || from_tape ? j->source_len : j->dom->input_len) + 64;
  if (cap < 256) cap = 256;
  auto *buf = static_cast<uint8_t *>(std::malloc(cap));
  if (!buf) {
    std::free(j);
    tdr_error_set(&tdr_tls_error, TANDREL_E_NOMEM, 0, 0, 0, nullptr);
    set_status(status, TANDREL_ERR_NOMEM);
    return nullptr;
  }
  j->w.mode = TDR_WR_GROW;
  j->w.out = buf;
  j->w.capacity = cap;
  j->w.limit = cap - 1;
  if (from_tape) {
    wr_sync(&j->w);
    if (run_tape(j, doc, index) == 0 || j->fail != TDR_JW_OK || j->w.failed) {
      std::free(j->w.out);
      std::free(j);
      return strict_buffer(doc, index, options, out_len, status, false);
    }
  } else {
    run(j, index);
  }
  buf = j->w.out;
  char *result = nullptr;
  if (j->fail != TDR_JW_OK) {
    set_status(status, report(j));
    std::free(buf);
  } else if (j->w.failed) {
    set_status(status, report(j)); // the buffer could not grow
    std::free(buf);
  } else {
    const uint64_t len = j->w.count;
    if (j->w.capacity / 8 < j->w.capacity - len - 1) {
      // Much shorter than the buffer. Up to some megabytes the text is
      // copied into a block of its own size and the buffer freed whole: the
      // C heap keeps blocks of that size and hands the same memory to the
      // next call, where shrinking in place would leave the pages of a
      // freshly mapped buffer to be mapped again each time (which costs
      // more than the copy). Larger buffers are mapped afresh anyway.
      constexpr uint64_t kCopyLimit = uint64_t{32} << 20;
      if (j->w.capacity <= kCopyLimit) {
        if (auto *own = static_cast<uint8_t *>(std::malloc(len + 1))) {
          std::memcpy(own, buf, len);
          std::free(buf);
          buf = own;
        }
      } else if (auto *shrunk = static_cast<uint8_t *>(std::realloc(buf, len + 1))) {
        buf = shrunk;
      }
    }
    buf[len] = '\0';
    if (out_len) *out_len = len;
    result = reinterpret_cast<char *>(buf);
  }
  std::free(j);
  return result;
}

int discard(void *, const char *, uint64_t) { return 0; }

// Through the callback, with `tape` as for strict_buffer. When the tape
// road fails after handing text over, the node walk has handed the same
// text up to the same failure: it is run again into nothing to report
// that failure with its node.
uint64_t strict_stream(tandrel_document *doc, uint64_t index,
                       const tandrel_json_options *options, tandrel_write_fn fn, void *user,
                       int *status, bool tape) {
  if (!fn) {
    set_status(status, refuse_arg("no write callback"));
    return 0;
  }
  tdr_jw *j = new_session();
  if (!j) {
    tdr_error_set(&tdr_tls_error, TANDREL_E_NOMEM, 0, 0, 0, nullptr);
    set_status(status, TANDREL_ERR_NOMEM);
    return 0;
  }
  bool from_tape;
  int st = open_session(j, doc, index, options, tape, &from_tape);
  auto *buf = st == TANDREL_OK ? static_cast<uint8_t *>(std::malloc(TDR_EMIT_STREAM_BUF))
                               : nullptr;
  if (st == TANDREL_OK && !buf) {
    tdr_error_set(&tdr_tls_error, TANDREL_E_NOMEM, 0, 0, 0, nullptr);
    st = TANDREL_ERR_NOMEM;
  }
  if (st != TANDREL_OK) {
    std::free(j);
    set_status(status, st);
    return 0;
  }
  j->w.mode = TDR_WR_STREAM;
  j->w.fn = fn;
  j->w.user = user;
  j->w.out = buf;
  j->w.limit = TDR_EMIT_STREAM_BUF;
  j->w.threshold = TDR_EMIT_STREAM_FLUSH;
  if (from_tape) {
    wr_sync(&j->w);
    Relay via{doc, nullptr, fn, user, 0, false};
    const int r = run_tape(j, doc, index, &via);
    if (r != 0 && via.lost) {
      // The store was built meanwhile: the node walk writes the same
      // text; the caller has its first bytes already.
      std::free(buf);
      std::free(j);
      Skip rest{fn, user, via.delivered};
      return strict_stream(doc, index, options, skip_then_write, &rest, status, false);
    }
    if (r == 0 || j->fail != TDR_JW_OK) {
      const bool handed = r != 0 && j->w.handed != 0;
      std::free(buf);
      std::free(j);
      if (!handed) return strict_stream(doc, index, options, fn, user, status, false);
      int why = TANDREL_OK;
      if (strict_stream(doc, index, options, discard, nullptr, &why, false) != 0 ||
          why == TANDREL_OK) {
        // The two roads disagree: never report success for a cut text.
        tdr_error_set(&tdr_tls_error, TANDREL_E_INTERNAL, 0, 0, 0, nullptr);
        why = TANDREL_ERR_ARG;
      }
      set_status(status, why);
      return 0;
    }
  } else {
    run(j, index);
  }
  if (j->fail == TDR_JW_OK) wr_stream_finish(&j->w);
  uint64_t total = 0;
  if (j->fail != TDR_JW_OK)
    set_status(status, report(j));
  else if (j->w.failed) {
    // The callback refused.
    tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, 0,
                  "strict JSON: the write callback stopped the output (status %d)",
                  TANDREL_ERR_ABORTED);
    set_status(status, TANDREL_ERR_ABORTED);
  } else
    total = j->w.handed;
  std::free(buf);
  std::free(j);
  return total;
}

} // namespace

extern "C" {

TANDREL_API char *tandrel_serialize_json_strict(tandrel_document *doc, uint64_t index,
                                                const tandrel_json_options *options,
                                                uint64_t *out_len, int *status) {
  return strict_buffer(doc, index, options, out_len, status, true);
}

TANDREL_API uint64_t tandrel_serialize_json_strict_stream(tandrel_document *doc,
                                                          uint64_t index,
                                                          const tandrel_json_options *options,
                                                          tandrel_write_fn fn, void *user,
                                                          int *status) {
  return strict_stream(doc, index, options, fn, user, status, true);
}

} // extern "C"
