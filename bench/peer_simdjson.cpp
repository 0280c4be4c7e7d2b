// simdjson: the DOM parser (a fresh parser per run, so that each run makes
// and releases its whole document as the other loaders do) and to_string.
#include <simdjson.h>

#include <cstring>

#include "peer_case.h"

namespace {

static_assert(simdjson::SIMDJSON_PADDING <= kInputPadding,
              "inputs carry the padding simdjson reads past their end");

void walk(simdjson::dom::element e, run_tally &t) {
  switch (e.type()) {
  case simdjson::dom::element_type::ARRAY:
    t.node();
    for (simdjson::dom::element c : simdjson::dom::array(e)) walk(c, t);
    break;
  case simdjson::dom::element_type::OBJECT:
    t.node();
    for (simdjson::dom::key_value_pair kv : simdjson::dom::object(e)) {
      t.text(kv.key.data(), kv.key.size());
      walk(kv.value, t);
    }
    break;
  case simdjson::dom::element_type::STRING: {
    std::string_view s = e.get_string().value_unsafe();
    t.text(s.data(), s.size());
    break;
  }
  case simdjson::dom::element_type::INT64:
    t.number(static_cast<uint64_t>(e.get_int64().value_unsafe()));
    break;
  case simdjson::dom::element_type::UINT64:
    t.number(e.get_uint64().value_unsafe());
    break;
  case simdjson::dom::element_type::DOUBLE: {
    double d = e.get_double().value_unsafe();
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    t.number(bits);
    break;
  }
  case simdjson::dom::element_type::BOOL:
    t.number(e.get_bool().value_unsafe() ? 1 : 0);
    break;
  case simdjson::dom::element_type::NULL_VALUE:
    t.node();
    break;
  }
}

class load_job : public bench_job {
 public:
  bool run(run_tally &t, std::string &err) override {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    auto error = parser.parse(in_->data, in_->size, false).get(doc);
    if (error) {
      err = simdjson::error_message(error);
      return false;
    }
    walk(doc, t);
    return true;
  }
};

class tape_job : public bench_job {
 public:
  bool run(run_tally &t, std::string &err) override {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    auto error = parser.parse(in_->data, in_->size, false).get(doc);
    if (error) {
      err = simdjson::error_message(error);
      return false;
    }
    t.node();
    return true;
  }
};

class first_job : public bench_job {
 public:
  bool run(run_tally &t, std::string &err) override {
    simdjson::dom::parser parser;
    simdjson::dom::element e;
    auto error = parser.parse(in_->data, in_->size, false).get(e);
    if (error) {
      err = simdjson::error_message(error);
      return false;
    }
    for (;;) {
      if (e.type() == simdjson::dom::element_type::ARRAY) {
        simdjson::dom::array a(e);
        if (a.size() == 0) break;
        e = a.at(a.size() - 1).value_unsafe();
      } else if (e.type() == simdjson::dom::element_type::OBJECT) {
        simdjson::dom::object o(e);
        if (o.size() == 0) break;
        simdjson::dom::element last;
        for (simdjson::dom::key_value_pair kv : o) last = kv.value;
        e = last;
      } else {
        break;
      }
    }
    t.node();
    return true;
  }
};

class emit_job : public bench_job {
 public:
  bool setup(const bench_input &in, std::string &err) override {
    in_ = &in;
    auto error = parser_.parse(in.data, in.size, false).get(doc_);
    if (error) err = simdjson::error_message(error);
    return !error;
  }
  bool run(run_tally &t, std::string &) override {
    std::string s = simdjson::to_string(doc_);
    t.text(s.data(), s.size());
    return true;
  }

 private:
  simdjson::dom::parser parser_;
  simdjson::dom::element doc_;
};

} // namespace

void cases_simdjson(std::vector<bench_case> &out, std::string &version) {
  version = std::to_string(simdjson::SIMDJSON_VERSION_MAJOR) + "." +
            std::to_string(simdjson::SIMDJSON_VERSION_MINOR) + "." +
            std::to_string(simdjson::SIMDJSON_VERSION_REVISION) + " (" +
            simdjson::get_active_implementation()->name() + ")";
  out.push_back({"json.tape", "simdjson", make_job<tape_job>});
  out.push_back({"json.load", "simdjson", make_job<load_job>});
  out.push_back({"json.first", "simdjson", make_job<first_job>});
  out.push_back({"json.emit", "simdjson", make_job<emit_job>});
}
