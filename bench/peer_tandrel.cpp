// The library's own side of the peer benchmark, through the public
// interface only, as a program that links libtandrel.so would use it.
#include <cstring>

#include "extract_fields.h"
#include "peer_case.h"
#include "tandrel.h"

namespace {

std::string last_error() {
  int line = 0, column = 0;
  const char *m = tandrel_last_error(&line, &column);
  return std::string(m) + " (line " + std::to_string(line) + ", column " +
         std::to_string(column) + ")";
}

// The braces zero every option, so only the schema differs between inputs: 1 for compat, 0
// otherwise. drain_job and marshal_job pass the same 1 or 0 straight to their calls and must stay
// in step with this.
tandrel_parse_options parse_options(const bench_input &in) {
  tandrel_parse_options o{};
  o.schema = in.compat ? 1 : 0;
  return o;
}

// Parses under the input's schema. NULL with an empty err is a text with
// no document, which is not a failure.
tandrel_document *parse_yaml(const bench_input &in, std::string &err) {
  tandrel_parse_options o = parse_options(in);
  // The status tells the two kinds of NULL apart: still TANDREL_OK means no document, anything
  // else is a failure. err is written only on failure, so callers that test err.empty() need it to
  // be empty on entry.
  int status = TANDREL_OK;
  tandrel_document *doc = tandrel_parse_ex(in.data, in.size, &o, &status);
  if (!doc && status != TANDREL_OK) err = last_error();
  return doc;
}

// user is the run_tally that events_job passes as the last argument of the parse. Scalars and
// aliases are tallied by their text, every other kind as a node.
int on_event(void *user, const tandrel_event *ev) {
  run_tally &t = *static_cast<run_tally *>(user);
  if (ev->kind == TANDREL_EVENT_SCALAR || ev->kind == TANDREL_EVENT_ALIAS)
    t.text(ev->value, ev->value_len);
  else
    t.node();
  t.check += ev->kind;
  return 0;
}

// Builds no document: the whole tally is made inside on_event while the parse runs, so there is
// nothing to free. After a failure the tally may already hold the events seen before the error.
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
    // With no document and no error the run succeeds with an empty tally; parse_yaml has filled
    // err in the failing case.
    if (!doc) return err.empty();
    // One node stands for the whole document. Walking the tree here would add the cost that
    // load_job is there to measure.
    t.node();
    tandrel_document_free(doc);
    return true;
  }
};

// The walk every YAML load task does: each node once, each scalar's text;
// aliases are leaves (their name is read, the target is not walked again).
void walk_yaml(const tandrel_node *n, run_tally &t) {
  // Recurses once per nesting level, so stack use grows with the depth of the input. A collection
  // is tallied before its children, and a key before its value.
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
      // k and v are walked only when the call reports success; a pair that cannot be read adds
      // nothing to the tally.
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
    // A YAML text can hold several documents, so every root is walked. With a count of 0 the tally
    // stays empty and the run still succeeds.
    uint32_t count = tandrel_document_count(doc);
    for (uint32_t i = 0; i < count; i++) walk_yaml(tandrel_document_root(doc, i), t);
    tandrel_document_free(doc);
    return true;
  }
};

// The JSON walk reads numbers, booleans and nulls as values, as the JSON
// peers hand them out; integers that do not fit 64 bits stay text.
void walk_json(const tandrel_node *n, run_tally &t) {
  // Collections return from inside this switch, so only leaves reach the switch on the tag below.
  // Keys take the same path as values.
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
  default: break;
  }
  switch (tandrel_node_tag_id(n)) {
  case TANDREL_TAG_INT: {
    int64_t v = 0;
    // An integer that cannot be read as int64_t leaves the switch and is tallied as text at the
    // end of the function, as is a float that cannot be read.
    if (tandrel_node_int(n, &v) == 0) {
      // The cast keeps the bit pattern: -1 is tallied as 18446744073709551615.
      t.number(static_cast<uint64_t>(v));
      return;
    }
    break;
  }
  case TANDREL_TAG_FLOAT: {
    double d = 0;
    if (tandrel_node_float(n, &d) == 0) {
      uint64_t bits;
      // Copies the bits of the double instead of converting its value: 1.5 gives
      // 0x3FF8000000000000, where a conversion would give 1 and lose the fraction.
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
  case TANDREL_TAG_NULL: t.node(); return;
  default: break;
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
    // Unlike parse_yaml, NULL is a failure here whatever the status says, because an empty text is
    // not valid JSON.
    if (!doc) {
      err = last_error();
      return false;
    }
    walk_json(tandrel_document_root(doc, 0), t);
    tandrel_document_free(doc);
    return true;
  }
};

// Measures the tape alone, without a walk; its entry count is the tally. The count has to be read
// before the tape is freed, and a tape whose parse failed is not freed.
class json_tape_job : public bench_job {
public:
  bool run(run_tally &t, std::string &err) override {
    tandrel_tape tape;
    if (tandrel_parse_json_tape(in_->data, in_->size, &tape) != TANDREL_OK) {
      err = last_error();
      return false;
    }
    t.number(tape.count);
    tandrel_tape_free(&tape);
    return true;
  }
};

// Parses the whole text but reads only one path through it, taking the last child at each level.
// For {"a":1,"b":[2,3]} it goes to the value of b, then to 3, and tallies the text "3".
class json_first_job : public bench_job {
public:
  bool run(run_tally &t, std::string &err) override {
    int status = TANDREL_OK;
    tandrel_document *doc = tandrel_parse_json(in_->data, in_->size, &status);
    if (!doc) {
      err = last_error();
      return false;
    }
    tandrel_node *n = tandrel_document_root(doc, 0);
    for (;;) {
      const int kind = tandrel_node_kind(n);
      // The count must be above 0 before 1 is taken from it: the counts are unsigned, so 0 - 1
      // would wrap to a huge index. An empty collection therefore ends the descent, just as a
      // scalar does.
      if (kind == TANDREL_NODE_SEQUENCE && tandrel_node_seq_count(n) > 0) {
        n = tandrel_node_seq_at(n, tandrel_node_seq_count(n) - 1);
      } else if (kind == TANDREL_NODE_MAPPING && tandrel_node_map_count(n) > 0) {
        tandrel_node *k = nullptr, *v = nullptr;
        tandrel_node_map_at(n, tandrel_node_map_count(n) - 1, &k, &v);
        n = v;
      } else {
        break;
      }
    }
    uint64_t len = 0;
    const char *s = tandrel_node_value(n, &len);
    t.text(s, len);
    tandrel_document_free(doc);
    return true;
  }
};

// Emit tasks write a document whose node tree is already built, so that
// only the writing is timed.
class emit_job : public bench_job {
public:
  explicit emit_job(bool json) : json_(json) {}
  // The document belongs to the job, not to a run: setup builds it once and every run writes the
  // same one.
  ~emit_job() override { tandrel_document_free(doc_); }
  bool setup(const bench_input &in, std::string &err) override {
    in_ = &in;
    if (json_) {
      int status = TANDREL_OK;
      doc_ = tandrel_parse_json(in.data, in.size, &status);
      if (!doc_) err = last_error();
    } else {
      doc_ = parse_yaml(in, err);
      // A text without a document is an error here, although parse_job and load_job accept it,
      // because run needs something to write.
      if (!doc_ && err.empty()) err = "no document";
    }
    // Asking for the root makes the library build the nodes now. Without this the first run would
    // pay for building the tree as well as for writing it.
    if (doc_ && !tandrel_document_root(doc_, 0)) err = "cannot build the nodes";
    return err.empty();
  }
  bool run(run_tally &t, std::string &err) override {
    uint64_t len = 0;
    // JSON: the strict writer, one line without spaces.
    static const tandrel_json_options kCompact = {
        sizeof(tandrel_json_options), 0, 1, 0, 0, 0, 0, 0};
    // Either writer returns a buffer that this function owns. It is tallied first and then
    // released with tandrel_free.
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

// Fixes the flag in a default constructor, since make_job is given only a type and no arguments.
class yaml_emit_job : public emit_job {
public:
  yaml_emit_job() : emit_job(false) {}
};
class json_emit_job : public emit_job {
public:
  json_emit_job() : emit_job(true) {}
};

// Extract tasks: a plan compiled once (untimed), then per run a walk whose
// result already is the columns: over a tape built first (json.extract3
// and json.extract10), or straight over the text (the .text tasks).
class json_extract_job : public extract_job_base {
public:
  json_extract_job(int fields, bool text) : extract_job_base(fields), text_(text) {}
  ~json_extract_job() override { tandrel_plan_free(plan_); }
  bool setup(const bench_input &in, std::string &err) override {
    // The base setup has to succeed first, because the descriptor is made from spec_ and the plan
    // from the descriptor.
    if (!extract_job_base::setup(in, err)) return false;
    const std::string d = extract_descriptor(*spec_, n_);
    plan_ = tandrel_plan_compile(d.data(), d.size(), nullptr);
    if (!plan_) err = "the plan does not compile";
    return plan_ != nullptr;
  }
  bool run(run_tally &t, std::string &err) override {
    // Filled only when text_ is false. Every tandrel_tape_free below is therefore guarded by
    // !text_; without the guard the .text tasks would free an uninitialised struct.
    tandrel_tape tape;
    int status = TANDREL_OK;
    tandrel_plan_result *r = nullptr;
    if (text_) {
      r = tandrel_json_plan_walk(in_->data, in_->size, plan_, &status);
    } else {
      if (tandrel_parse_json_tape(in_->data, in_->size, &tape) != TANDREL_OK) {
        err = last_error();
        return false;
      }
      r = tandrel_tape_plan_walk(&tape, plan_, &status);
    }
    if (!r) {
      err = "plan walk failed with status " + std::to_string(status);
      if (!text_) tandrel_tape_free(&tape);
      return false;
    }
    const uint64_t rows = tandrel_plan_result_rows(r);
    // Goes column by column, reading each cell once: 3 fields over 100 rows make 300 tally calls.
    for (int c = 0; c < n_; c++) {
      const uint8_t *nulls = tandrel_plan_result_nulls(r, c);
      for (uint64_t i = 0; i < rows; i++) {
        // The null flag is tested before any value array, so a null cell counts as a node and its
        // slot in the value array is never read.
        if (nulls[i]) {
          t.node();
        } else if (spec_->fields[c].kind == EX_STR) {
          // String columns hold offsets and lengths, not text. The offsets count from the start of
          // the input, so in_->data must still be valid when the result is read.
          t.text(in_->data + tandrel_plan_result_str_offs(r, c)[i],
                 tandrel_plan_result_str_lens(r, c)[i]);
        } else if (spec_->fields[c].kind == EX_FLOAT) {
          uint64_t bits;
          std::memcpy(&bits, &tandrel_plan_result_floats(r, c)[i], sizeof bits);
          t.number(bits);
        } else {
          // Every kind other than EX_STR and EX_FLOAT is read from the integer column.
          t.number(static_cast<uint64_t>(tandrel_plan_result_ints(r, c)[i]));
        }
      }
    }
    tandrel_plan_result_free(r);
    if (!text_) tandrel_tape_free(&tape);
    return true;
  }

private:
  bool text_;
  tandrel_plan *plan_ = nullptr;
};

// Carries the constructor arguments as template parameters, so that each instance is a function
// without arguments and fits the same slot in bench_case as make_job.
template <int Fields, bool Text> std::unique_ptr<bench_job> make_plan_job() {
  return std::make_unique<json_extract_job>(Fields, Text);
}

} // namespace

// ---------------------------------------------------------------------------
// CBOR. Every library reads the same bytes: the input JSON encoded by this
// library in setup (see cbor_input_bytes).

bool cbor_input_bytes(const bench_input &in, std::string &out, std::string &err) {
  int status = TANDREL_OK;
  tandrel_document *doc = tandrel_parse_json(in.data, in.size, &status);
  if (!doc) {
    err = last_error();
    return false;
  }
  uint64_t n = 0;
  uint8_t *bytes = tandrel_cbor_encode(doc, 0, &n);
  // The document is freed before the result is checked, so the failing and the succeeding path
  // both release it.
  tandrel_document_free(doc);
  if (!bytes) {
    err = last_error();
    return false;
  }
  out.assign(reinterpret_cast<const char *>(bytes), n);
  tandrel_free(bytes);
  return true;
}

namespace {

// Decode into a document, then read every node as json.load does.
class cbor_decode_job : public cbor_bytes_job {
public:
  bool run(run_tally &t, std::string &err) override {
    int status = TANDREL_OK;
    tandrel_document *doc = tandrel_cbor_decode(bytes(), cbor_.size(), 0, &status);
    if (!doc) {
      err = last_error();
      return false;
    }
    walk_json(tandrel_document_root(doc, 0), t);
    tandrel_document_free(doc);
    return true;
  }
};

// The value drain: every value of the text as a record, then a walk that
// reads each one as a caller would (texts from the arena, numbers from the
// payload).
class drain_job : public bench_job {
public:
  bool run(run_tally &t, std::string &err) override {
    tandrel_value *values = nullptr;
    uint64_t count = 0, arena_len = 0;
    char *arena = nullptr;
    if (tandrel_value_drain(in_->data, in_->size, in_->compat ? 1 : 0, &values, &count, &arena,
                            &arena_len) != 0) {
      err = last_error();
      return false;
    }
    for (uint64_t i = 0; i < count; i++) {
      const tandrel_value &v = values[i];
      // Numbers are recognised by kind before the text length is looked at, so a number is tallied
      // by its payload even if it also has text.
      if (v.kind == TANDREL_VALUE_INT || v.kind == TANDREL_VALUE_FLOAT)
        t.number(static_cast<uint64_t>(v.payload));
      else if (v.text_len)
        t.text(arena + v.text_off, v.text_len);
      else
        t.node();
    }
    // The records and the arena are released together, and only after the loop, since the texts
    // point into the arena.
    tandrel_value_free(values, arena);
    return true;
  }
};

// The Marshal writer: the first document as Ruby Marshal bytes, handed to
// the tally as one text.
class marshal_job : public bench_job {
public:
  bool run(run_tally &t, std::string &err) override {
    uint8_t *bytes = nullptr;
    uint64_t n = 0;
    if (tandrel_marshal(in_->data, in_->size, in_->compat ? 1 : 0, 1, &bytes, &n) != 0) {
      err = last_error();
      return false;
    }
    t.text(reinterpret_cast<const char *>(bytes), n);
    // This buffer goes back through the Marshal writer's own free function, not through
    // tandrel_free.
    tandrel_marshal_free(bytes);
    return true;
  }
};

// The callback decoder with a sink that counts and touches what it gets.
int cb_text(void *u, const char *p, uint32_t n, uint8_t, int, const char *, uint32_t) {
  // u is the tally placed first in the sink. All the cb_ callbacks return 1, whereas on_event
  // returns 0; the two decoders use different callback interfaces.
  static_cast<run_tally *>(u)->text(p, n);
  return 1;
}
int cb_int(void *u, int neg, uint64_t m, int, const char *, uint32_t) {
  // Negates in unsigned arithmetic, which cannot overflow: neg with m = 5 gives
  // 18446744073709551611, the same number walk_json tallies for -5.
  static_cast<run_tally *>(u)->number(neg ? ~m + 1 : m);
  return 1;
}
int cb_float(void *u, int, const char *, uint32_t, double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  static_cast<run_tally *>(u)->number(bits);
  return 1;
}
int cb_string(void *u, const char *p, uint32_t n, int, int, const char *, uint32_t) {
  static_cast<run_tally *>(u)->text(p, n);
  return 1;
}
// A collection is counted when it opens and cb_close adds nothing, so it is one node, as in
// walk_json.
int cb_open(void *u, int, uint64_t, const char *, uint32_t) {
  static_cast<run_tally *>(u)->node();
  return 1;
}
int cb_close(void *, int) { return 1; }

class cbor_stream_job : public cbor_bytes_job {
public:
  bool run(run_tally &t, std::string &err) override {
    // The members are given by position, so their order must follow the struct. cb_string fills
    // two neighbouring slots, which tallies both kinds of string alike. The sink is a local and
    // lasts only for this call.
    const tdr_cbor_sink sink = {&t,        cb_text,   cb_int,  cb_float,
                                cb_string, cb_string, cb_open, cb_close};
    if (tdr_cbor_decode_gen(bytes(), cbor_.size(), 0, nullptr, &sink) != 0) {
      err = last_error();
      return false;
    }
    return true;
  }
};

// A document whose nodes are built (from the JSON input) encoded to bytes.
class cbor_encode_job : public bench_job {
public:
  ~cbor_encode_job() override { tandrel_document_free(doc_); }
  bool setup(const bench_input &in, std::string &err) override {
    in_ = &in;
    int status = TANDREL_OK;
    doc_ = tandrel_parse_json(in.data, in.size, &status);
    // As in emit_job, asking for the root builds the nodes during setup, so that run covers only
    // the encoding.
    if (!doc_ || !tandrel_document_root(doc_, 0)) err = last_error();
    return err.empty();
  }
  bool run(run_tally &t, std::string &err) override {
    uint64_t n = 0;
    uint8_t *out = tandrel_cbor_encode(doc_, 0, &n);
    if (!out) {
      err = last_error();
      return false;
    }
    t.text(reinterpret_cast<const char *>(out), n);
    tandrel_free(out);
    return true;
  }

private:
  tandrel_document *doc_ = nullptr;
};

} // namespace

// Registers one entry per task, each holding a function that makes the job, not the job itself.
// The strings are keys: print_table recognises the library by "tandrel", and describe and
// counts_comparable match on the task name. A task that describe does not list, such as json.tape,
// gets an empty description.
void cases_tandrel(std::vector<bench_case> &out, std::string &version) {
  version = tandrel_version();
  out.push_back({"yaml.events", "tandrel", make_job<events_job>});
  out.push_back({"yaml.parse", "tandrel", make_job<parse_job>});
  out.push_back({"yaml.load", "tandrel", make_job<load_job>});
  out.push_back({"yaml.emit", "tandrel", make_job<yaml_emit_job>});
  out.push_back({"json.tape", "tandrel", make_job<json_tape_job>});
  out.push_back({"json.load", "tandrel", make_job<json_load_job>});
  out.push_back({"json.first", "tandrel", make_job<json_first_job>});
  out.push_back({"json.emit", "tandrel", make_job<json_emit_job>});
  out.push_back({"cbor.decode", "tandrel", make_job<cbor_decode_job>});
  out.push_back({"cbor.stream", "tandrel", make_job<cbor_stream_job>});
  out.push_back({"cbor.encode", "tandrel", make_job<cbor_encode_job>});
  // The number must agree with the one in the task name; false walks a tape and true walks the
  // text, which is what the .text suffix stands for.
  out.push_back({"json.extract3", "tandrel", make_plan_job<3, false>});
  out.push_back({"json.extract10", "tandrel", make_plan_job<10, false>});
  out.push_back({"json.extract3.text", "tandrel", make_plan_job<3, true>});
  out.push_back({"json.extract10.text", "tandrel", make_plan_job<10, true>});
  out.push_back({"values.drain", "tandrel", make_job<drain_job>});
  out.push_back({"values.marshal", "tandrel", make_job<marshal_job>});
}
