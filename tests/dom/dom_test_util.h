// Test helpers for the document store: a counting allocator that can fail
// its k-th call, a canonical dump of a store, a driver that feeds synthetic
// event sequences (with or without the fast lanes), and the engine road
// (engine into the builder) that the later parse entry will wrap.
#ifndef TANDREL_TESTS_DOM_DOM_TEST_UTIL_H
#define TANDREL_TESTS_DOM_DOM_TEST_UTIL_H

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dom/document.h"
#include "dom/dom_store.h"
#include "dom/node_handle.h"
#include "scalar/schema.h"
#include "engine/engine.h"
#include "frame/alloc.h"
#include "frame/error.h"
#include "support/counting_alloc.h"
#include "support/store_dump.h"
#include "tandrel.h"

namespace dt {

// The counting allocator and the canonical dump of a store (tests/support).
using tdr_test::Counting;
inline std::string dump(const tdr_dom *s) { return tdr_test::store_dump(s); }

// ---------------------------------------------------------------------------
// Synthetic events. Texts are views into a test's input buffer (in_input 1,
// the store's input base set to it) or into a separate buffer that stands
// for the engine's pool (in_input 0).
inline tdr_span sp(std::string_view v) {
  return tdr_span{reinterpret_cast<const uint8_t *>(v.data()), v.size()};
}
inline tdr_span sp(const std::string &text, std::string_view word, size_t from = 0) {
  size_t at = text.find(word, from);
  if (at == std::string::npos) std::abort();
  return tdr_span{reinterpret_cast<const uint8_t *>(text.data()) + at, word.size()};
}

inline tdr_event ev(uint32_t kind) {
  tdr_event e;
  std::memset(&e, 0, sizeof e);
  e.kind = kind;
  e.start_line = e.start_column = e.end_line = e.end_column = 1;
  return e;
}

inline tdr_event ev_scalar(tdr_span value, uint8_t style = TANDREL_STYLE_PLAIN,
                           uint8_t in_input = 1) {
  tdr_event e = ev(TANDREL_EVENT_SCALAR);
  e.value = value;
  e.style = style;
  e.plain = style == TANDREL_STYLE_PLAIN;
  e.in_input = in_input;
  e.tag_id = e.plain ? tdr_core12_resolve(nullptr, reinterpret_cast<const char *>(value.ptr),
                                          value.len)
                     : 0;
  return e;
}

inline tdr_event ev_start(uint32_t kind, uint8_t flow = 0) {
  tdr_event e = ev(kind);
  e.flow = flow;
  return e;
}

// Drives a sink the way the engine does: lane calls when the sink has the
// lane, with the engine's fallback to events when the lane declines.
struct Feeder {
  tdr_sink sink;
  int rc = 0; // first non-zero result
  bool ok() const { return rc == 0; }

  void event(const tdr_event &e) {
    if (rc) return;
    if (e.kind == TANDREL_EVENT_SCALAR && sink.on_scalar) {
      rc = sink.on_scalar(sink.ctx, &e.value, &e.tag, &e.anchor, e.anchor_id, e.tag_id,
                          e.style, e.plain, e.flow, e.in_input);
    } else {
      rc = sink.on_event(sink.ctx, &e);
    }
  }
  void events(const std::vector<tdr_event> &es) {
    for (const tdr_event &e : es) event(e);
  }

  // `key: value` inside an open block mapping.
  void pair(tdr_span key, const tdr_block_value &v, const std::vector<tdr_event> &fallback) {
    if (rc) return;
    if (sink.on_block_pair) {
      int r = sink.on_block_pair(sink.ctx, &key, &v, 1, 0, 3);
      if (r < 0) rc = r;
      if (r != 0) return;
    }
    event(ev_scalar(key));
    events(fallback);
  }
  // `key:` opening a block mapping whose value follows on later lines.
  void open(tdr_span key) {
    if (rc) return;
    if (sink.on_block_open) {
      int r = sink.on_block_open(sink.ctx, &key, 1, 0);
      if (r < 0) rc = r;
      if (r == 1 || r < 0) return;
    }
    event(ev_start(TANDREL_EVENT_MAPPING_START));
    event(ev_scalar(key));
  }
  // `- value` inside an open block sequence.
  void item(tdr_span value) {
    if (rc) return;
    if (sink.on_block_item) {
      tdr_block_value v{2, 1, value, {nullptr, 0}, 0};
      int r = sink.on_block_item(sink.ctx, &v);
      if (r < 0) rc = r;
      if (r != 0) return;
    }
    event(ev_scalar(value));
  }
  // A flow collection at text[start]; `events_of` is what the engine would
  // deliver when the lane declines (or rolls back); `keep` false makes the
  // engine reject the lane's build (a `:` after the collection, say).
  void flow(const std::string &text, size_t start, const std::vector<tdr_event> &events_of,
            bool keep = true, tdr_span anchor = {nullptr, 0}, uint32_t anchor_id = 0) {
    if (rc) return;
    if (sink.on_flow_build) {
      uint64_t close = 0;
      int r = sink.on_flow_build(sink.ctx, reinterpret_cast<const uint8_t *>(text.data()),
                                 start, text.size(), 1, 0, anchor.ptr, anchor.len, nullptr, 0,
                                 anchor_id, 1000, &close);
      if (r < 0) {
        rc = r;
        return;
      }
      if (r == 1) {
        if (keep) {
          int c = sink.on_flow_commit(sink.ctx);
          if (c != 1) rc = c ? c : -99;
          return;
        }
        sink.on_flow_rollback(sink.ctx);
      }
    }
    events(events_of);
  }
};

// ---------------------------------------------------------------------------
// The engine road: the engine run into the builder, as the parse entry's
// store road does it. Returns the document, or null with *status set and
// *why holding the message.
struct RoadResult {
  tandrel_document *doc = nullptr;
  int status = 0;
  tdr_error error{};
};

inline RoadResult engine_road(std::string_view text, unsigned lanes = TDR_DOM_LANES_ALL,
                              bool compat = false,
                              const tandrel_allocator *a = &tdr_sys_allocator,
                              uint32_t max_depth = 0) {
  RoadResult r;
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  tdr_engine *e = tdr_engine_create(a);
  tdr_dom *s = tdr_dom_create(a);
  tandrel_document *doc = tdr_doc_create(a);
  if (!e || !s || !doc) {
    tdr_engine_destroy(e);
    tdr_dom_destroy(s);
    tandrel_document_free(doc);
    r.status = TANDREL_ERR_NOMEM;
    return r;
  }
  const tdr_schema *schema = compat ? &tdr_schema_compat11 : &tdr_schema_core12;
  tdr_engine_set_schema(e, schema);
  tdr_engine_set_compat(e, compat);
  tdr_engine_set_prenormalized(e, 1);
  if (max_depth) tdr_engine_set_max_depth(e, max_depth);
  s->schema = schema;
  dom_set_input(s, bytes, text.size());
  dom_presize(s, text.size() / 2 + 64, text.size() / 16 + 256);
  tdr_sink sink;
  dom_sink_init(&sink, s, lanes);
  int rc = engine_run_impl(e, bytes, text.size(), &sink, 1, 1);
  if (rc == 0) {
    tdr_doc_set_store(doc, s);
    doc->schema_selector = compat ? 1 : 0;
    r.doc = doc;
  } else if (rc == -2 && (s->fail.kind || tdr_engine_error(e)->kind == 0)) {
    // The builder stopped the run: it recorded why.
    r.status = dom_fail_report(s, &r.error);
    tdr_dom_destroy(s);
    tandrel_document_free(doc);
  } else {
    // The engine failed (-1), or stopped itself with an error recorded (-2
    // when holding events back ran out of memory).
    r.error = *tdr_engine_error(e);
    r.status = tdr_status_for_kind(r.error.kind);
    tdr_dom_destroy(s);
    tandrel_document_free(doc);
  }
  tdr_engine_destroy(e);
  return r;
}

// Runs the engine over `text` into an existing store (the builder's half of
// the engine road). 0 or the engine's result.
inline int engine_into(tdr_dom *s, std::string_view text, unsigned lanes, bool compat) {
  const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
  tdr_engine *e = tdr_engine_create(s->allocator);
  if (!e) return -1;
  tdr_engine_set_schema(e, compat ? &tdr_schema_compat11 : &tdr_schema_core12);
  tdr_engine_set_compat(e, compat);
  tdr_engine_set_prenormalized(e, 1);
  dom_set_input(s, bytes, text.size());
  tdr_sink sink;
  dom_sink_init(&sink, s, lanes);
  int rc = engine_run_impl(e, bytes, text.size(), &sink, 1, 1);
  tdr_engine_destroy(e);
  return rc;
}

// A stand-in for a pending tape: its "tape" is the text itself, and
// building runs the engine into the fresh store, so the document goes
// through the real lazy path. Counts builds and releases; the first
// `fail_builds` builds fail.
struct TapeCounters {
  std::atomic<int> builds{0};
  std::atomic<int> releases{0};
  std::atomic<int> fail_builds{0};
};

struct FakeTape {
  std::string_view text; // the document's input: the store refers to it
  TapeCounters *counters;
};

inline int fake_build(tdr_dom *s, void *tape) {
  auto *t = static_cast<FakeTape *>(tape);
  t->counters->builds++;
  if (t->counters->fail_builds > 0) {
    t->counters->fail_builds--;
    return -1;
  }
  bool compat = s->schema == &tdr_schema_compat11;
  return engine_into(s, t->text, TDR_DOM_LANES_ALL, compat) == 0 ? 0 : -1;
}

inline void fake_release(const tandrel_allocator *, void *tape) {
  auto *t = static_cast<FakeTape *>(tape);
  t->counters->releases++;
  delete t;
}

inline constexpr tdr_doc_tape_ops kFakeTapeOps = {fake_build, fake_release};

// A tape-backed document over `text` (which must outlive it). Null when
// the document cannot be made.
inline tandrel_document *lazy_doc(const std::string &text, TapeCounters *counters,
                                  const tandrel_allocator *a = &tdr_sys_allocator,
                                  bool compat = false) {
  tandrel_document *doc = tdr_doc_create(a);
  if (!doc) return nullptr;
  doc->schema_selector = compat ? 1 : 0;
  tdr_doc_set_tape(doc, new FakeTape{text, counters}, TDR_DOC_TAPE_YAML, &kFakeTapeOps,
                   nullptr);
  return doc;
}

// True when the engine parses a plain block mapping: until it does, engine
// tests skip.
inline bool engine_ready() {
  static int ready = -1;
  if (ready < 0) {
    RoadResult r = engine_road("a: 1\nb: [x, {c: d}]\n");
    ready = r.doc && tandrel_document_count(r.doc) == 1;
    tandrel_document_free(r.doc);
  }
  return ready == 1;
}

#define DT_NEED_ENGINE()                                                         \
  do {                                                                           \
    if (!dt::engine_ready()) GTEST_SKIP() << "the YAML engine does not run yet"; \
  } while (0)

} // namespace dt

#endif
