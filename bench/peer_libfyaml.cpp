// libfyaml: its event parser, its documents and its emitter, with the
// default parse configuration (quiet, so rejected inputs print nothing).
#include <libfyaml.h>

#include <cstdlib>
#include <cstring>

#include "peer_case.h"

namespace {

fy_parse_cfg config() {
  // The braces clear the fields not set here, so the library sees null pointers instead of stack
  // garbage.
  fy_parse_cfg cfg{};
  cfg.flags = FYPCF_QUIET;
  return cfg;
}

// Owns the libfyaml parser for one run. A failed creation and a refused input both end as a null
// p, the one thing callers have to test. The input bytes are read during parsing, so the
// bench_input must outlive this object.
struct parser {
  fy_parser *p;
  explicit parser(const bench_input &in) {
    fy_parse_cfg cfg = config();
    p = fy_parser_create(&cfg);
    if (p && fy_parser_set_string(p, in.data, in.size) != 0) {
      fy_parser_destroy(p);
      p = nullptr;
    }
  }
  ~parser() {
    if (p) fy_parser_destroy(p);
  }
};

// An empty scalar may have no token or no text. It is then tallied with length 0, which adds one
// item and 1 to check without reading the pointer.
void touch_token(fy_token *tok, run_tally &t) {
  size_t len = 0;
  const char *s = tok ? fy_token_get_text(tok, &len) : nullptr;
  t.text(s, s ? len : 0);
}

class events_job : public bench_job {
public:
  bool run(run_tally &t, std::string &err) override {
    parser ps(*in_);
    if (!ps.p) {
      err = "cannot create a parser";
      return false;
    }
    while (fy_event *ev = fy_parser_parse(ps.p)) {
      switch (ev->type) {
      case FYET_SCALAR: touch_token(ev->scalar.value, t); break;
      case FYET_ALIAS: touch_token(ev->alias.anchor, t); break;
      default: t.node(); break;
      }
      // The type has to be read before the event is freed on the next line, and the token text
      // above belongs to the event as well.
      t.check += ev->type;
      fy_parser_event_free(ps.p, ev);
    }
    // The parse call returns null both at the end of the stream and on an error, so this flag is
    // what tells a finished input from a rejected one.
    if (fy_parser_get_stream_error(ps.p)) {
      err = "rejected";
      return false;
    }
    return true;
  }
};

// Aliases are kept as alias nodes (the document is not resolved), so the
// walk reads their names as it does in the other libraries.
void walk(fy_node *n, run_tally &t) {
  switch (fy_node_get_type(n)) {
  case FYNT_SCALAR: {
    size_t len = 0;
    const char *s = fy_node_get_scalar(n, &len);
    t.text(s, s ? len : 0);
    break;
  }
  case FYNT_SEQUENCE: {
    t.node();
    // The iterator state must start as null; the library moves it on with each call.
    void *it = nullptr;
    while (fy_node *c = fy_node_sequence_iterate(n, &it)) walk(c, t);
    break;
  }
  case FYNT_MAPPING: {
    t.node();
    void *it = nullptr;
    while (fy_node_pair *p = fy_node_mapping_iterate(n, &it)) {
      // A pair can lack a key or a value node, as in "a:" with nothing after it. The absent side
      // is counted as a node, so a pair adds at least two items.
      if (fy_node *k = fy_node_pair_key(p))
        walk(k, t);
      else
        t.node();
      if (fy_node *v = fy_node_pair_value(p))
        walk(v, t);
      else
        t.node();
    }
    break;
  }
  }
}

class load_job : public bench_job {
public:
  explicit load_job(bool walk) : walk_(walk) {}
  bool run(run_tally &t, std::string &err) override {
    parser ps(*in_);
    if (!ps.p) {
      err = "cannot create a parser";
      return false;
    }
    // Takes the documents of the stream one at a time and destroys each before loading the next.
    // As with events, null means either the end or an error, which is settled after the loop.
    while (fy_document *doc = fy_parse_load_document(ps.p)) {
      if (walk_) {
        // A document without content may have no root, and then adds nothing to the tally.
        if (fy_node *root = fy_document_root(doc)) walk(root, t);
      } else {
        t.node();
      }
      fy_parse_document_destroy(ps.p, doc);
    }
    if (fy_parser_get_stream_error(ps.p)) {
      err = "rejected";
      return false;
    }
    return true;
  }

private:
  bool walk_;
};

class parse_job : public load_job {
public:
  // make_job builds jobs with no arguments, so the walk flag has to be fixed by a subclass.
  parse_job() : load_job(false) {}
};
class walk_job : public load_job {
public:
  walk_job() : load_job(true) {}
};

class emit_job : public bench_job {
public:
  ~emit_job() override {
    if (doc_) fy_document_destroy(doc_);
  }
  bool setup(const bench_input &in, std::string &err) override {
    in_ = &in;
    fy_parse_cfg cfg = config();
    // The document is built once here and stays with the job until the destructor, so the timed
    // runs contain no parsing.
    doc_ = fy_document_build_from_string(&cfg, in.data, in.size);
    if (!doc_) err = "rejected";
    return doc_ != nullptr;
  }
  bool run(run_tally &t, std::string &err) override {
    // The emitter returns a newly allocated, NUL-terminated string. It carries no length, hence
    // the strlen, and it must be freed in each run.
    char *s = fy_emit_document_to_string(doc_, FYECF_DEFAULT);
    if (!s) {
      err = "emitter failed";
      return false;
    }
    t.text(s, std::strlen(s));
    std::free(s);
    return true;
  }

private:
  fy_document *doc_ = nullptr;
};

} // namespace

void cases_libfyaml(std::vector<bench_case> &out, std::string &version) {
  version = fy_library_version();
  out.push_back({"yaml.events", "libfyaml", make_job<events_job>});
  out.push_back({"yaml.parse", "libfyaml", make_job<parse_job>});
  out.push_back({"yaml.load", "libfyaml", make_job<walk_job>});
  out.push_back({"yaml.emit", "libfyaml", make_job<emit_job>});
}
