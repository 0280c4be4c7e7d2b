// The library's own side of the peer benchmark, through the public
// interface only, as a program that links libtandrel.so would use it.
#include <cstring>

#include "peer_case.h"
#include "tandrel.h"

namespace {

std::string last_error() {
  int line = 0, column = 0;
  const char *m = tandrel_last_error(&line, &column);
  return std::string(m) + " (line " + std::to_string(line) + ", column " +
         std::to_string(column) + ")";
}

tandrel_parse_options parse_options(const bench_input &in) {
  tandrel_parse_options o{};
  o.schema = in.compat ? 1 : 0;
  return o;
}

// Parses under the input's schema. NULL with an empty err is a text with
// no document, which is not a failure.
tandrel_document *parse_yaml(const bench_input &in, std::string &err) {
  tandrel_parse_options o = parse_options(in);
  int status = TANDREL_OK;
  tandrel_document *doc = tandrel_parse_ex(in.data, in.size, &o, &status);
  if (!doc && status != TANDREL_OK) err = last_error();
  return doc;
}

int on_event(void *user, const tandrel_event *ev) {
  run_tally &t = *static_cast<run_tally *>(user);
  if (ev->kind == TANDREL_EVENT_SCALAR || ev->kind == TANDREL_EVENT_ALIAS)
    t.text(ev->value, ev->value_len);
  else
    t.node();
  t.check += ev->kind;
  return 0;
}

class events_job : public bench_job {
 public:
  bool run(run_tally &t, std::string &err) override {
    if (tandrel_push_parse(in_->data, in_->size, on_event, &t) != 0) {
      err = last_error();
      return false;
    }
    return true;
  }
};

class parse_job : public bench_job {
 public:
  bool run(run_tally &t, std::string &err) override {
    tandrel_document *doc = parse_yaml(*in_, err);
    if (!doc) return err.empty();
    t.node();
    tandrel_document_free(doc);
    return true;
  }
};

// The walk every YAML load task does: each node once, each scalar's text;
// aliases are leaves (their name is read, the target is not walked again).
void walk_yaml(const tandrel_node *n, run_tally &t) {
  switch (tandrel_node_kind(n)) {
  case TANDREL_NODE_SEQUENCE: {
    t.node();
    uint32_t count = tandrel_node_seq_count(n);
    for (uint32_t i = 0; i < count; i++) walk_yaml(tandrel_node_seq_at(n, i), t);
    break;
  }
  case TANDREL_NODE_MAPPING: {
    t.node();
    uint32_t count = tandrel_node_map_count(n);
    for (uint32_t i = 0; i < count; i++) {
      tandrel_node *k = nullptr, *v = nullptr;
      if (tandrel_node_map_at(n, i, &k, &v) != 0) continue;
      walk_yaml(k, t);
      walk_yaml(v, t);
    }
    break;
  }
  default: { // scalar or alias
    uint64_t len = 0;
    const char *s = tandrel_node_value(n, &len);
    t.text(s, len);
    break;
  }
  }
}

class load_job : public bench_job {
 public:
  bool run(run_tally &t, std::string &err) override {
    tandrel_document *doc = parse_yaml(*in_, err);
    if (!doc) return err.empty();
    uint32_t count = tandrel_document_count(doc);
    for (uint32_t i = 0; i < count; i++) walk_yaml(tandrel_document_root(doc, i), t);
    tandrel_document_free(doc);
    return true;
  }
};

// The JSON walk reads numbers, booleans and nulls as values, as the JSON
// peers hand them out; integers that do not fit 64 bits stay text.
void walk_json(const tandrel_node *n, run_tally &t) {
  switch (tandrel_node_kind(n)) {
  case TANDREL_NODE_SEQUENCE: {
    t.node();
    uint32_t count = tandrel_node_seq_count(n);
    for (uint32_t i = 0; i < count; i++) walk_json(tandrel_node_seq_at(n, i), t);
    return;
  }
  case TANDREL_NODE_MAPPING: {
    t.node();
    uint32_t count = tandrel_node_map_count(n);
    for (uint32_t i = 0; i < count; i++) {
      tandrel_node *k = nullptr, *v = nullptr;
      if (tandrel_node_map_at(n, i, &k, &v) != 0) continue;
      walk_json(k, t);
      walk_json(v, t);
    }
    return;
  }
  default:
    break;
  }
  switch (tandrel_node_tag_id(n)) {
  case TANDREL_TAG_INT: {
    int64_t v = 0;
    if (tandrel_node_int(n, &v) == 0) {
      t.number(static_cast<uint64_t>(v));
      return;
    }
    break;
  }
  case TANDREL_TAG_FLOAT: {
    double d = 0;
    if (tandrel_node_float(n, &d) == 0) {
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      t.number(bits);
      return;
    }
    break;
  }
  case TANDREL_TAG_BOOL: {
    int b = 0;
    tandrel_node_bool(n, &b);
    t.number(static_cast<uint64_t>(b));
    return;
  }
  case TANDREL_TAG_NULL:
    t.node();
    return;
  default:
    break;
  }
  uint64_t len = 0;
  const char *s = tandrel_node_value(n, &len);
  t.text(s, len);
}

class json_load_job : public bench_job {
 public:
  bool run(run_tally &t, std::string &err) override {
    int status = TANDREL_OK;
    tandrel_document *doc = tandrel_parse_json(in_->data, in_->size, &status);
    if (!doc) {
      err = last_error();
      return false;
    }
    walk_json(tandrel_document_root(doc, 0), t);
    tandrel_document_free(doc);
    return true;
  }
};

// Emit tasks write a document whose node tree is already built, so that
// only the writing is timed.
class emit_job : public bench_job {
 public:
  explicit emit_job(bool json) : json_(json) {}
  ~emit_job() override { tandrel_document_free(doc_); }
  bool setup(const bench_input &in, std::string &err) override {
    in_ = &in;
    if (json_) {
      int status = TANDREL_OK;
      doc_ = tandrel_parse_json(in.data, in.size, &status);
      if (!doc_) err = last_error();
    } else {
      doc_ = parse_yaml(in, err);
      if (!doc_ && err.empty()) err = "no document";
    }
    if (doc_ && !tandrel_document_root(doc_, 0)) err = "cannot build the nodes";
    return err.empty();
  }
  bool run(run_tally &t, std::string &err) override {
    uint64_t len = 0;
    // JSON: the strict writer, one line without spaces.
    static const tandrel_json_options kCompact = {sizeof(tandrel_json_options), 0, 1, 0, 0, 0, 0, 0};
    char *out = json_ ? tandrel_serialize_json_strict(doc_, 0, &kCompact, &len, nullptr)
                      : tandrel_serialize(doc_, &len);
    if (!out) {
      err = "serialisation failed";
      return false;
    }
    t.text(out, len);
    tandrel_free(out);
    return true;
  }

 private:
  bool json_;
  tandrel_document *doc_ = nullptr;
};

class yaml_emit_job : public emit_job {
 public:
  yaml_emit_job() : emit_job(false) {}
};
class json_emit_job : public emit_job {
 public:
  json_emit_job() : emit_job(true) {}
};

} // namespace

void cases_tandrel(std::vector<bench_case> &out, std::string &version) {
  version = tandrel_version();
  out.push_back({"yaml.events", "tandrel", make_job<events_job>});
  out.push_back({"yaml.parse", "tandrel", make_job<parse_job>});
  out.push_back({"yaml.load", "tandrel", make_job<load_job>});
  out.push_back({"yaml.emit", "tandrel", make_job<yaml_emit_job>});
  out.push_back({"json.load", "tandrel", make_job<json_load_job>});
  out.push_back({"json.emit", "tandrel", make_job<json_emit_job>});
}
