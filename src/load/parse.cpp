// The parse entry points.
#include "load/parse.h"

#include <cstddef>

#include "dom/document.h"
#include "dom/dom_store.h"
#include "scalar/schema.h"
#include "engine/engine.h"
#include "frame/alloc.h"
#include "frame/encoding.h"
#include "frame/error.h"
#include "text/text_ops.h"
#include "ytape/ytape.h"
#include "ytape/ytape_scan.h"

namespace {

int fail(int *status, int code) {
  if (status) *status = code;
  return code;
}

int too_large(int *status) {
  tdr_error_too_large(TDR_DOM_MAX_INPUT);
  return fail(status, TANDREL_ERR_ARG);
}

int out_of_memory(int *status) {
  tdr_error_set(&tdr_tls_error, TANDREL_E_NOMEM, 0, 0, 0, nullptr);
  return fail(status, TANDREL_ERR_NOMEM);
}

const tdr_schema *schema_of(const tdr_parse_config &c) {
  return c.schema == 1 ? &tdr_schema_compat11 : &tdr_schema_core12;
}

// An engine set up for this parse; null when it cannot be made.
tdr_engine *make_engine(const tdr_input &in, const tdr_parse_run &r) {
  const tdr_parse_config &c = r.config;
  tdr_engine *e = tdr_engine_create(r.allocator);
  if (!e) return nullptr;
  tdr_engine_set_schema(e, schema_of(c));
  tdr_engine_set_compat(e, c.schema == 1 ? 1 : 0);
  tdr_engine_set_lenient_flow(e, c.lenient_flow ? 1 : 0);
  if (c.max_depth > 0)
    tdr_engine_set_max_depth(e,
                             c.max_depth < 1000 ? static_cast<uint32_t>(c.max_depth) : 1000u);
  tdr_engine_set_prenormalized(e, 1);
  tdr_engine_set_quoted_only(e, in.quoted_only);
  if (!r.trusted && in.len) {
    // Every anchor needs a '&'; counting them sizes the table so it never
    // grows during the run (the table caps what a count may reserve).
    tdr_engine_presize_anchors(e, tdr_text()->count_char(in.text, in.len, '&'));
  }
  return e;
}

// Maps a failed engine run to the thread's record and a status. The sink's
// own record (a stop for out of memory or depth) comes first; an engine
// failure or an engine stop with its own error recorded comes next.
int run_failure(int rc, const tdr_engine *e, bool sink_failed,
                int (*sink_report)(const void *, tdr_error *), const void *sink_ctx,
                int *status) {
  const tdr_error *engine_error = tdr_engine_error(e);
  if (rc == -2 && (sink_failed || engine_error->kind == 0)) {
    int code = sink_report(sink_ctx, &tdr_tls_error);
    return fail(status, code);
  }
  tdr_tls_error = *engine_error;
  if (tdr_tls_error.kind == 0)
    tdr_error_set(&tdr_tls_error, TANDREL_E_INTERNAL, 0, 0, 0, nullptr);
  return fail(status, tdr_status_for_kind(tdr_tls_error.kind));
}

int dom_report(const void *store, tdr_error *err) {
  return dom_fail_report(static_cast<const tdr_dom *>(store), err);
}
int tape_report(const void *tape, tdr_error *err) {
  return yt_fail_report(static_cast<const tdr_ytape *>(tape), err);
}

tandrel_document *wrap(tdr_input *in, const uint8_t *caller, const tdr_parse_run &r,
                       int *status) {
  const uint32_t selector = r.config.schema == 1;
  const uint32_t repeats = r.config.allow_duplicate_keys ? 1 : 0;
  tandrel_document *doc = tdr_doc_create(r.allocator);
  if (!doc) {
    out_of_memory(status);
    return nullptr;
  }
  doc->schema_selector = selector;
  doc->keys_may_repeat = repeats;
  doc->caller_input = caller;
  doc->converted = in->owned;
  doc->converted_len = in->owned_len;
  in->owned = nullptr; // the document owns the copy now
  return doc;
}

tandrel_document *store_road(tdr_input *in, const uint8_t *caller, const tdr_parse_run &r,
                             int *status) {
  const tdr_parse_config &c = r.config;
  tdr_engine *e = make_engine(*in, r);
  tdr_dom *store = e ? tdr_dom_create(r.allocator) : nullptr;
  if (!store) {
    tdr_engine_destroy(e);
    out_of_memory(status);
    return nullptr;
  }
  store->schema = schema_of(c);
  dom_set_input(store, in->text, in->len);
  // A modest first guess (one node per 32 bytes: 1.5 times the text's size
  // in node records); the arrays double on demand beyond it.
  dom_presize(store, in->len / 32 + 64, in->len / 16 + 256);
  // A text with characters allowed only inside quoted scalars is read by
  // the engine alone, which checks where each lies.
  unsigned lanes = in->quoted_only == UINT64_MAX ? TDR_DOM_LANES_ALL : 0u;
  if (!c.allow_duplicate_keys) {
    // Unique keys are checked on events, which carry every key with its
    // position: the lanes stay off (this road is the fallback of the tape).
    store->keys = tdr_keycheck_new(r.allocator, TDR_DOM_MAX_DEPTH);
    if (!store->keys) {
      tdr_engine_destroy(e);
      tdr_dom_destroy(store);
      out_of_memory(status);
      return nullptr;
    }
    lanes = 0;
  }
  tdr_sink sink;
  dom_sink_init(&sink, store, lanes);
  int rc = engine_run_impl(e, in->text, in->len, &sink, 1, 1);
  if (rc != 0) {
    run_failure(rc, e, store->fail.kind != 0, dom_report, store, status);
    tdr_engine_destroy(e);
    tdr_dom_destroy(store);
    return nullptr;
  }
  tdr_engine_destroy(e);          // the store holds its own copies
  tdr_keycheck_free(store->keys); // its keys pointed into the engine's pool
  store->keys = nullptr;
  if (store->root_count == 0) {
    tdr_dom_destroy(store);
    fail(status, TANDREL_OK);
    return nullptr;
  }
  tandrel_document *doc = wrap(in, caller, r, status);
  if (!doc) {
    tdr_dom_destroy(store);
    return nullptr;
  }
  tdr_doc_set_store(doc, store);
  return doc;
}

tandrel_document *tape_road(tdr_input *in, const uint8_t *caller, const tdr_parse_run &r,
                            int *status, tdr_parse_trace *trace) {
  const tdr_parse_config &c = r.config;
  tdr_ytape *tape = yt_tape_create(r.allocator);
  // A small text gets room for its records at once (a word per 4 bytes
  // covers block documents of short lines, whose records take three or four
  // words a line) instead of growing and copying the array on the way.
  const uint64_t first = in->len < 65536 ? in->len / 4 + 64 : in->len / 32 + 64;
  if (!tape || yt_tape_reset(tape, in->text, in->len, first) != 0) {
    yt_tape_free(tape);
    out_of_memory(status);
    return nullptr;
  }
  tape->text_ascii = in->ascii ? 1 : 0;
  if (!c.allow_duplicate_keys &&
      !(tape->keys = tdr_keycheck_new(r.allocator, YT_MAX_DEPTH, true))) {
    yt_tape_free(tape);
    out_of_memory(status);
    return nullptr;
  }
  tdr_engine *e = nullptr;
  uint32_t limit = c.max_depth > 0 && c.max_depth < 1000 ? static_cast<uint32_t>(c.max_depth)
                                                         : 1000u;
  int shortcut = r.flow_shortcut ? yt_flow_shortcut(tape, limit) : 0;
  if (shortcut < 0) {
    fail(status, yt_fail_report(tape, &tdr_tls_error));
    yt_tape_free(tape);
    return nullptr;
  }
  if (shortcut == 1 && trace) trace->flow_shortcut = true;
  if (shortcut == 0 && r.block_scanner &&
      yt_f_run(tape, schema_of(c), limit, nullptr, c.lenient_flow ? 1 : 0) == 0) {
    shortcut = 1; // the block scanner wrote the whole tape
    if (trace) trace->block_scanned = true;
  } else if (shortcut == 0) {
    yt_tape_clear(tape);
    // The engine is made only now: a document that is one flow collection
    // or that the block scanner reads never pays for it, nor for counting
    // lines to size the tape.
    const uint64_t words = yt_initial_words_for(in->text, in->len);
    if (words > tape->capacity && yt_grow(tape, words - tape->count) != 0) {
      yt_tape_free(tape);
      out_of_memory(status);
      return nullptr;
    }
    e = make_engine(*in, r);
    if (!e) {
      yt_tape_free(tape);
      out_of_memory(status);
      return nullptr;
    }
    tdr_sink sink;
    yt_sink_init(&sink, tape);
    int rc = engine_run_impl(e, in->text, in->len, &sink, 1, 1);
    if ((rc == -2 && yt_tape_full(tape)) || (rc != 0 && tape->dup_seen)) {
      // The word budget, not the text, ran out: the store road takes it.
      // So it does when a key may repeat before the failure: it reports
      // whichever comes first.
      tdr_engine_destroy(e);
      yt_tape_free(tape);
      if (trace) trace->fell_back = true;
      return store_road(in, caller, r, status);
    }
    if (rc != 0) {
      run_failure(rc, e, yt_failed(tape), tape_report, tape, status);
      tdr_engine_destroy(e);
      yt_tape_free(tape);
      return nullptr;
    }
  }
  if (tape->dup_seen) {
    // A key may repeat: the store road checks exactly and says where.
    tdr_engine_destroy(e);
    yt_tape_free(tape);
    if (trace) trace->fell_back = true;
    return store_road(in, caller, r, status);
  }
  // The key sets pointed into the engine's pool; they are not needed now.
  tdr_keycheck_free(tape->keys);
  tape->keys = nullptr;
  if (tape->arena_bytes > dom_arena_limit(in->len)) {
    // The store this tape builds on first access could not hold its texts:
    // fail now, with the store's own message, rather than give a document
    // whose nodes never appear.
    fail(status, dom_arena_limit_report(in->len, &tdr_tls_error));
    tdr_engine_destroy(e);
    yt_tape_free(tape);
    return nullptr;
  }
  if (tape->doc_count == 0) {
    tdr_engine_destroy(e);
    yt_tape_free(tape);
    fail(status, TANDREL_OK);
    return nullptr;
  }
  tandrel_document *doc = wrap(in, caller, r, status);
  if (!doc) {
    tdr_engine_destroy(e);
    yt_tape_free(tape);
    return nullptr;
  }
  // Tape records may point into the engine's pool: it goes with the tape.
  tdr_pool *pool = e ? tdr_engine_detach_pool(e) : nullptr;
  if (e && !pool) { // could not hand the pool over: it would die with the engine
    tdr_engine_destroy(e);
    yt_tape_free(tape);
    tandrel_document_free(doc);
    out_of_memory(status);
    return nullptr;
  }
  tdr_engine_destroy(e);
  tdr_doc_set_tape(doc, tape, TDR_DOC_TAPE_YAML, &tdr_ytape_doc_ops, pool);
  return doc;
}

} // namespace

tdr_parse_config tdr_parse_config_of(const tandrel_parse_options *options) {
  tdr_parse_config c;
  if (options) {
    c.schema = options->schema;
    c.max_depth = options->max_depth;
    c.lenient_flow = options->schema == 1; // the compatibility schema brings it
  }
  return c;
}

tandrel_document *parse_impl(const uint8_t *text, uint64_t len,
                             const tandrel_parse_options *options, int trusted, int use_tape,
                             int *status) {
  return parse_config(text, len, tdr_parse_config_of(options), trusted, use_tape, status);
}

tandrel_document *parse_config(const uint8_t *text, uint64_t len, const tdr_parse_config &c,
                               int trusted, int use_tape, int *status) {
  tdr_parse_run r;
  r.config = c;
  r.trusted = trusted != 0;
  r.road = use_tape ? tdr_parse_road::tape : tdr_parse_road::store;
  return parse_run(text, len, r, status);
}

tandrel_document *parse_run(const uint8_t *text, uint64_t len, const tdr_parse_run &r,
                            int *status, tdr_parse_trace *trace) {
  const tdr_parse_config &c = r.config;
  if (!text && len) {
    fail(status, TANDREL_ERR_ARG);
    return nullptr;
  }
  // Stores and tapes address their input with 31-bit positions.
  if (len > TDR_DOM_MAX_INPUT) {
    too_large(status);
    return nullptr;
  }
  tdr_input in;
  in.alloc = r.allocator;
  if (r.trusted) {
    in.text = text ? text : reinterpret_cast<const uint8_t *>("");
    in.len = len;
  } else if (int refused = tdr_input_prepare(text, len, c.schema == 1, &in)) {
    fail(status, refused);
    return nullptr;
  }
  if (in.len > TDR_DOM_MAX_INPUT) { // transcoding can make a text longer
    too_large(status);
    return nullptr;
  }
  return r.road == tdr_parse_road::tape && in.quoted_only == UINT64_MAX
             ? tape_road(&in, text, r, status, trace)
             : store_road(&in, text, r, status);
}

extern "C" {

TANDREL_API tandrel_document *tandrel_parse(const char *text, uint64_t len, int *status) {
  return parse_impl(reinterpret_cast<const uint8_t *>(text), len, nullptr, 0, 1, status);
}

TANDREL_API tandrel_document *tandrel_parse_ex(const char *text, uint64_t len,
                                               const tandrel_parse_options *options,
                                               int *status) {
  return parse_impl(reinterpret_cast<const uint8_t *>(text), len, options, 0, 1, status);
}

TANDREL_API tandrel_document *tandrel_parse_with(const char *text, uint64_t len,
                                                 const tandrel_parse_settings *settings,
                                                 int *status) {
  tdr_parse_config c;
  if (settings) {
    // Fields are read only as far as the caller's record reaches; whatever
    // lies beyond the fields known here must be zero.
    const uint64_t size = settings->size;
    const auto *bytes = reinterpret_cast<const uint8_t *>(settings);
    bool unknown = false;
    for (uint64_t i = sizeof(tandrel_parse_settings); i < size && !unknown; i++)
      unknown = bytes[i] != 0;
    if (size < sizeof(uint32_t) || unknown) {
      tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, 0, 0, 0,
                    size < sizeof(uint32_t) ? "parse settings size below 4"
                                            : "parse settings hold a field this library "
                                              "does not know");
      fail(status, TANDREL_ERR_ARG);
      return nullptr;
    }
    auto has = [size](size_t offset) { return size >= offset + sizeof(int32_t); };
    if (has(offsetof(tandrel_parse_settings, schema))) c.schema = settings->schema;
    if (has(offsetof(tandrel_parse_settings, max_depth))) c.max_depth = settings->max_depth;
    if (has(offsetof(tandrel_parse_settings, allow_duplicate_keys)))
      c.allow_duplicate_keys = settings->allow_duplicate_keys != 0;
    if (has(offsetof(tandrel_parse_settings, lenient_flow)))
      c.lenient_flow = settings->lenient_flow != 0;
  }
  return parse_config(reinterpret_cast<const uint8_t *>(text), len, c, 0, 1, status);
}

} // extern "C"
