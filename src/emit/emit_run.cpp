// The emit driver and the nine serialisation entry points.
//
// tdr_emit_run writes one pass over the stream: document markers, the
// property line of a block root, each root, and the final LF. The entry
// points differ only in the writer they set up:
//
//   tandrel_serialize_ex       one pass into a growable heap buffer that
//                              starts near the source size, shrunk at the
//                              end when more than an eighth is unused;
//   tandrel_serialize_into_ex  a measuring pass (recording the style cache),
//                              then, when the caller's buffer is large
//                              enough, a writing pass into it that replays
//                              the cache and may not pass the measured size;
//   tandrel_serialize_json*    a measuring pass and one exact allocation;
//   tandrel_serialize_stream   one pass through a 128 KiB buffer handed to
//                              the callback from 64 KiB on;
//   tandrel_serialize_ext and _stream_ext  the heap and stream forms with
//                              the extended options (layout, !! tags).
//
// Markers. A stream of one document is written bare unless canonical or
// explicit_start asks for `---`; with two or more every document gets one.
// A document whose root writes nothing (the empty document) always gets
// its `---` line, or it would read back as no document at all; a root
// block scalar with a tag or an anchor always follows `--- ` on its line.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "dom/document.h"
#include "dom/mutation.h"
#include "emit/emit.h"
#include "frame/alloc.h"
#include "frame/error.h"

namespace {

inline bool writes_nothing(const tdr_emitter *e, const tdr_dom_node &n) {
  return dom_kind(n) == TDR_NODE_SCALAR && n.value.len == 0 && n.tag.len == 0 &&
         n.anchor.len == 0 && sc_route(e, n, nullptr, 0, TDR_EF_ROOT) == TDR_SC_NOTHING;
}

// `!<tag> &anchor` and an LF before a non-empty block root.
void emit_root_props(tdr_emitter *e, const tdr_dom_node &n) {
  tdr_emit_writer *w = &e->w;
  if (n.tag.len == 0 && n.anchor.len == 0) return;
  if (n.tag.len) emit_tag_text(e, n, 0);
  if (n.anchor.len) {
    if (n.tag.len) wr_byte(w, ' ');
    emit_anchor_name(e, n);
  }
  wr_lf(w);
}

void run_yaml(tdr_emitter *e) {
  tdr_emit_writer *w = &e->w;
  const tdr_dom *d = e->dom;
  const bool markers = d->root_count >= 2 || w->canonical || w->explicit_start;
  for (uint32_t r = 0; r < d->root_count; r++) {
    const uint32_t root = d->roots[r];
    if (root >= d->node_count) continue;
    const tdr_dom_node &n = d->nodes[root];
    const bool empty = !w->canonical && writes_nothing(e, n);
    // A block scalar with properties goes on the marker's line: readers in
    // use (libfyaml) reject `!t |` at the start of a line of its own.
    const bool props_block =
        !w->canonical && dom_kind(n) == TDR_NODE_SCALAR && (n.tag.len || n.anchor.len) &&
        sc_route(e, n, emit_str(d, n.value), n.value.len, TDR_EF_ROOT) == TDR_SC_LITERAL;
    if (markers || empty || props_block) {
      if ((w->explicit_start || props_block) && dom_kind(n) == TDR_NODE_SCALAR && !empty)
        wr_text(w, "--- ", 4);
      else
        wr_put(w, "---\n", 4);
    }
    if (!w->canonical &&
        (dom_kind(n) == TDR_NODE_SEQUENCE || dom_kind(n) == TDR_NODE_MAPPING) &&
        !emit_is_flow(e, n) && n.child_count)
      emit_root_props(e, n);
    emit_node(e, root, -2, TDR_EF_ROOT);
    if (w->last != '\n') wr_lf(w);
  }
}

void run_json(tdr_emitter *e) {
  const tdr_dom *d = e->dom;
  if (d->root_count != 1 || d->roots[0] >= d->node_count) return;
  const uint32_t root = d->roots[0];
  emit_node(e, root, -2, TDR_EF_ROOT);
  if (dom_kind(d->nodes[root]) != TDR_NODE_SCALAR && e->w.last != '\n') wr_lf(&e->w);
}

struct Options {
  int canonical = 0;
  int width = 80;
  int explicit_start = 0;
  int layout = TANDREL_LAYOUT_KEEP;
  int tag_shorthand = 0;
};

Options read_options(const tandrel_serialize_options *o) {
  Options r;
  if (!o || o->size < sizeof(tandrel_serialize_options)) return r;
  r.canonical = o->canonical != 0;
  r.width = o->width > 0 ? o->width : 80;
  r.explicit_start = o->explicit_start != 0;
  return r;
}

// The extended record: the base fields as above, then the fields that
// base.size covers.
Options read_options_ext(const tandrel_serialize_options_ext *x) {
  if (!x) return Options{};
  Options r = read_options(&x->base);
  const uint32_t size = x->base.size;
  if (size >= offsetof(tandrel_serialize_options_ext, layout) + sizeof x->layout &&
      (x->layout == TANDREL_LAYOUT_BLOCK || x->layout == TANDREL_LAYOUT_FLOW))
    r.layout = x->layout;
  if (size >= offsetof(tandrel_serialize_options_ext, tag_shorthand) + sizeof x->tag_shorthand)
    r.tag_shorthand = x->tag_shorthand != 0;
  return r;
}

// Why a serialisation failed, in the thread's last error: a message that
// ends with the status the failure stands for ("serialize: out of memory
// (status 2)"), and the kind that goes with it.
void fail_with(int status, const char *why) {
  tdr_error_set(&tdr_tls_error,
                status == TANDREL_ERR_NOMEM ? TANDREL_E_NOMEM : TANDREL_E_SYNTAX, 0, 0, 0,
                "serialize: %s (status %d)", why, status);
}

void fail_nomem() { fail_with(TANDREL_ERR_NOMEM, "out of memory"); }

// The stream writer's callback stands between the writer and the caller's,
// so that a refusal can be told from the writer's other failures.
struct Relay {
  tandrel_write_fn fn;
  void *user;
  bool refused;
};

int relay(void *user, const char *data, uint64_t len) {
  auto *r = static_cast<Relay *>(user);
  if (r->fn(r->user, data, len) == 0) return 0;
  r->refused = true;
  return 1;
}

// One serialisation: the emitter, and what it allocated.
struct Session {
  tdr_emitter e{};
  tdr_nametab names{};
  bool names_ready = false;

  // False, with the reason in the last error, when there is no document,
  // its store cannot be had or the renaming table cannot be made, or the
  // document holds an alias that cannot be written.
  bool open(tandrel_document *doc, const Options &o, bool json, bool compact) {
    if (!doc) {
      fail_with(TANDREL_ERR_ARG, "no document");
      return false;
    }
    const tdr_dom *d = tdr_doc_dom(doc);
    if (!d) {
      fail_nomem(); // the node tree could not be built
      return false;
    }
    // A changed document may hold an alias that no longer names an anchor
    // written before it: refuse rather than write text that does not parse.
    tdr_error why{};
    if (!tdr_mut_aliases_ok(d, &why)) {
      const int status = why.kind == TANDREL_E_NOMEM ? TANDREL_ERR_NOMEM
                                                     : TANDREL_ERR_UNSUPPORTED;
      tdr_error_set(&tdr_tls_error, why.kind, 0, 0, 0, "%s (status %d)", why.message, status);
      return false;
    }
    e.dom = d;
    e.schema = d->schema;
    e.w.canonical = static_cast<uint8_t>(o.canonical);
    e.w.explicit_start = static_cast<uint8_t>(o.explicit_start);
    e.w.json = json;
    e.w.compact = compact;
    e.w.width = json ? 0 : o.width;
    e.w.layout = static_cast<uint8_t>(json || o.canonical ? TANDREL_LAYOUT_KEEP : o.layout);
    e.w.tag_shorthand = static_cast<uint8_t>(json ? 0 : o.tag_shorthand);
    if (o.canonical && !json) {
      if (!tdr_nametab_init(&names, d->allocator, 64)) {
        fail_nomem();
        return false;
      }
      names_ready = true;
      e.names = &names;
    }
    return true;
  }

  ~Session() {
    if (names_ready) tdr_nametab_free(&names);
    if (e.style_cache) tdr_free(e.dom->allocator, e.style_cache);
  }

  // A pass in the given mode over an output area of `limit` bytes.
  uint64_t pass(uint8_t mode, uint8_t *out, uint64_t limit) {
    tdr_emit_writer &w = e.w;
    w.mode = mode;
    w.out = out;
    w.limit = limit;
    w.threshold = ~uint64_t{0};
    return tdr_emit_run(&e);
  }
};

// A measuring pass stores nothing, so it fails only when the renaming table
// cannot grow or the tree nests past the writer's depth guard.
void fail_measure(const tdr_emitter &e) {
  if (e.names)
    fail_nomem();
  else
    fail_with(TANDREL_ERR_DEPTH, "nodes nested past the writer's limit");
}

// A writing pass that fails after its measuring pass succeeded met a
// different tree than the measure did.
void fail_write() {
  fail_with(TANDREL_ERR_ABORTED, "the measuring and writing passes disagreed");
}

char *serialize_heap(tandrel_document *doc, const Options &o, bool json, bool compact,
                     uint64_t *out_len) {
  Session s;
  if (!s.open(doc, o, json, compact)) return nullptr;
  if (json) {
    // Measure, then write into a block of exactly that size.
    const uint64_t len = s.pass(TDR_WR_MEASURE, nullptr, 0);
    if (s.e.w.failed || len == ~uint64_t{0}) {
      if (s.e.w.failed)
        fail_measure(s.e);
      else
        fail_nomem(); // no block can hold it
      return nullptr;
    }
    auto *out = static_cast<char *>(std::malloc(len + 1));
    if (!out) {
      fail_nomem();
      return nullptr;
    }
    const uint64_t got = s.pass(TDR_WR_FIXED, reinterpret_cast<uint8_t *>(out), len);
    if (s.e.w.failed || got != len) {
      fail_write();
      std::free(out);
      return nullptr;
    }
    out[len] = '\0';
    if (out_len) *out_len = len;
    return out;
  }
  uint64_t cap = s.e.dom->input_len + 64;
  if (cap < 256) cap = 256;
  auto *buf = static_cast<uint8_t *>(std::malloc(cap));
  if (!buf) {
    fail_nomem();
    return nullptr;
  }
  s.e.w.capacity = cap;
  const uint64_t len = s.pass(TDR_WR_GROW, buf, cap - 1);
  buf = s.e.w.out; // it may have moved
  cap = s.e.w.capacity;
  if (s.e.w.failed) {
    fail_nomem(); // the buffer could not grow
    std::free(buf);
    return nullptr;
  }
  if (cap / 8 < cap - len - 1) {
    if (auto *shrunk = static_cast<uint8_t *>(std::realloc(buf, len + 1))) buf = shrunk;
  }
  buf[len] = '\0';
  if (out_len) *out_len = len;
  return reinterpret_cast<char *>(buf);
}

uint64_t serialize_stream(tandrel_document *doc, const Options &o, tandrel_write_fn fn,
                          void *user) {
  if (!fn) {
    fail_with(TANDREL_ERR_ARG, "no write callback");
    return 0;
  }
  Session s;
  if (!s.open(doc, o, false, false)) return 0;
  const tandrel_allocator *a = s.e.dom->allocator;
  auto *buf = static_cast<uint8_t *>(tdr_alloc(a, TDR_EMIT_STREAM_BUF));
  if (!buf) {
    fail_nomem();
    return 0;
  }
  Relay r = {fn, user, false};
  s.e.w.fn = relay;
  s.e.w.user = &r;
  s.e.w.mode = TDR_WR_STREAM;
  s.e.w.out = buf;
  s.e.w.limit = TDR_EMIT_STREAM_BUF;
  s.e.w.threshold = TDR_EMIT_STREAM_FLUSH;
  tdr_emit_run(&s.e);
  wr_stream_finish(&s.e.w);
  const uint64_t total = s.e.w.failed ? 0 : s.e.w.handed;
  tdr_free(a, buf);
  if (r.refused)
    fail_with(TANDREL_ERR_ABORTED, "the write callback stopped the output");
  else if (s.e.w.failed)
    fail_nomem(); // the renaming table could not grow
  return total;
}

} // namespace

uint64_t tdr_emit_run(tdr_emitter *e) {
  tdr_emit_writer *w = &e->w;
  w->count = 0;
  w->handed = 0;
  w->column = 0;
  w->last = 0;
  w->dead = 0;
  w->failed = 0;
  wr_sync(w);
  e->style_cursor = 0;
  e->depth = 0;
  e->flow_column = 0;
  e->in_key = 0;
  e->next_anchor = 0;
  if (e->names) tdr_nametab_clear(e->names);
  if (w->json)
    run_json(e);
  else
    run_yaml(e);
  return w->count + w->handed;
}

extern "C" {

TANDREL_API char *tandrel_serialize(tandrel_document *doc, uint64_t *out_len) {
  return tandrel_serialize_ex(doc, nullptr, out_len);
}

TANDREL_API char *tandrel_serialize_ex(tandrel_document *doc,
                                       const tandrel_serialize_options *options,
                                       uint64_t *out_len) {
  return serialize_heap(doc, read_options(options), false, false, out_len);
}

TANDREL_API uint64_t tandrel_serialize_into(tandrel_document *doc, char *buf,
                                            uint64_t buf_len) {
  return tandrel_serialize_into_ex(doc, nullptr, buf, buf_len);
}

TANDREL_API uint64_t tandrel_serialize_into_ex(tandrel_document *doc,
                                               const tandrel_serialize_options *options,
                                               char *buf, uint64_t buf_len) {
  Session s;
  if (!s.open(doc, read_options(options), false, false)) return 0;
  const tdr_dom *d = s.e.dom;
  const uint32_t cache_len = d->node_count ? d->node_count : 1;
  s.e.style_cache = static_cast<uint8_t *>(tdr_alloc(d->allocator, cache_len));
  if (!s.e.style_cache) {
    fail_nomem();
    return 0;
  }
  s.e.style_cache_len = cache_len;
  s.e.style_cache_filled = 0;
  const uint64_t len = s.pass(TDR_WR_MEASURE, nullptr, 0);
  if (s.e.w.failed) {
    fail_measure(s.e);
    return 0;
  }
  if (buf && len < buf_len) {
    s.e.style_cache_filled = 1;
    const uint64_t got = s.pass(TDR_WR_FIXED, reinterpret_cast<uint8_t *>(buf), len);
    if (s.e.w.failed || got != len) {
      fail_write();
      return 0;
    }
    buf[len] = '\0';
  }
  return len;
}

TANDREL_API char *tandrel_serialize_json(tandrel_document *doc, uint64_t *out_len) {
  return tandrel_serialize_json_ex(doc, out_len, 0);
}

TANDREL_API char *tandrel_serialize_json_ex(tandrel_document *doc, uint64_t *out_len,
                                            int compact) {
  return serialize_heap(doc, Options{}, true, compact != 0, out_len);
}

TANDREL_API uint64_t tandrel_serialize_stream(tandrel_document *doc,
                                              const tandrel_serialize_options *options,
                                              tandrel_write_fn fn, void *user) {
  return serialize_stream(doc, read_options(options), fn, user);
}

TANDREL_API char *tandrel_serialize_ext(tandrel_document *doc,
                                        const tandrel_serialize_options_ext *options,
                                        uint64_t *out_len) {
  return serialize_heap(doc, read_options_ext(options), false, false, out_len);
}

TANDREL_API uint64_t tandrel_serialize_stream_ext(tandrel_document *doc,
                                                  const tandrel_serialize_options_ext *options,
                                                  tandrel_write_fn fn, void *user) {
  return serialize_stream(doc, read_options_ext(options), fn, user);
}

} // extern "C"
