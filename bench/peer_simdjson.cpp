// simdjson: the On-Demand API for the extract tasks; otherwise the DOM parser (a fresh parser per run, so that each run makes
// and releases its whole document as the other loaders do) and to_string.
#include <simdjson.h>

#include <cstring>

#include "extract_fields.h"
#include "peer_case.h"

namespace {

static_assert(simdjson::SIMDJSON_PADDING <= kInputPadding,
              "inputs carry the padding simdjson reads past their end");

// An element is a small handle into the parser's tape, cheap to pass by value but valid just as
// long as the parser that made it lives and has not parsed again.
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
    // value_unsafe skips the error check. That holds here because the switch has already
    // established the type, so the conversion cannot fail; the other cases rely on the same thing.
    std::string_view s = e.get_string().value_unsafe();
    t.text(s.data(), s.size());
    break;
  }
  case simdjson::dom::element_type::INT64:
    t.number(static_cast<uint64_t>(e.get_int64().value_unsafe()));
    break;
  // simdjson reports this type for integers too large for int64_t, such as 18446744073709551615. A
  // plain 5 arrives as INT64.
  case simdjson::dom::element_type::UINT64: t.number(e.get_uint64().value_unsafe()); break;
  case simdjson::dom::element_type::DOUBLE: {
    double d = e.get_double().value_unsafe();
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    t.number(bits);
    break;
  }
  case simdjson::dom::element_type::BOOL: t.number(e.get_bool().value_unsafe() ? 1 : 0); break;
  case simdjson::dom::element_type::NULL_VALUE: t.node(); break;
  }
}

class load_job : public bench_job {
public:
  bool run(run_tally &t, std::string &err) override {
    simdjson::dom::parser parser;
    simdjson::dom::element doc;
    // The false tells the parser not to copy the input into a padded buffer of its own. It may
    // then read past the end of the data, which the kInputPadding bytes after every input allow.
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
    // The tape is built but not read, so a success adds exactly one item.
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
    // Each round replaces e by its last child, so {"a":1,"b":[2,3]} leads to [2,3] and then to 3.
    // A scalar or an empty container ends the loop.
    for (;;) {
      if (e.type() == simdjson::dom::element_type::ARRAY) {
        simdjson::dom::array a(e);
        if (a.size() == 0) break;
        // The size test above makes this index valid, which is why the result can be taken
        // unchecked.
        e = a.at(a.size() - 1).value_unsafe();
      } else if (e.type() == simdjson::dom::element_type::OBJECT) {
        simdjson::dom::object o(e);
        if (o.size() == 0) break;
        simdjson::dom::element last;
        // DOM objects have no access by position, so the loop passes over all the pairs and the
        // final assignment wins. The test for an empty object ensures that last has been set.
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
    // doc_ refers to memory inside parser_, so both are members and parser_ must not parse again
    // while the runs use doc_.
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

// Extract tasks with the On-Demand API and a hand-written loop: one pass
// over each element's fields, each wanted value read as its column's type.
class extract_job : public extract_job_base {
public:
  using extract_job_base::extract_job_base;
  bool run(run_tally &t, std::string &err) override {
    cols_.clear(n_);
    // The last argument is the capacity, not the length: it tells simdjson that the input's
    // trailing padding may be read, so no padded copy is needed.
    simdjson::padded_string_view json(in_->data, in_->size, in_->size + kInputPadding);
    simdjson::ondemand::document doc;
    simdjson::ondemand::array arr;
    // On-Demand validates values as they are reached, in one forward pass, so the document has to
    // be started anew in each run. The parser itself is a member and keeps its buffers between
    // runs.
    auto error = parser_.iterate(json).get(doc);
    if (!error) error = doc[spec_->array].get_array().get(arr);
    for (auto element : arr) {
      // Leaves the outer loop when a lookup before it or a key in the previous element failed; the
      // break in the field loop gets out of that loop alone.
      if (error) break;
      simdjson::ondemand::object obj;
      // An element that cannot be read as an object is skipped before add_row, so it gets no row.
      if (element.get_object().get(obj)) continue;
      cols_.add_row(n_);
      for (auto field : obj) {
        std::string_view key;
        // A bad key ends the whole run with an error, whereas a value that does not fit its column
        // below is just left unset.
        if ((error = field.unescaped_key().get(key))) break;
        int c = 0;
        while (c < n_ && key != spec_->fields[c].name) c++;
        // c equal to n_ means that the key matched no wanted column. The value is then not
        // converted, and the iterator steps over it.
        if (c == n_) continue;
        simdjson::ondemand::value v = field.value();
        switch (spec_->fields[c].kind) {
        case EX_INT: {
          int64_t i;
          if (!v.get_int64().get(i)) cols_.set_int(c, i);
          break;
        }
        case EX_FLOAT: {
          // Integers convert here as well, so 3 fills a float column as 3.0, while 1.5 would be
          // refused by get_int64 above.
          double d;
          if (!v.get_double().get(d)) cols_.set_float(c, d);
          break;
        }
        case EX_STR: {
          std::string_view s;
          if (!v.get_string().get(s)) cols_.set_str(c, s);
          break;
        }
        case EX_BOOL: {
          bool b;
          if (!v.get_bool().get(b)) cols_.set_int(c, b);
          break;
        }
        }
      }
    }
    if (error) {
      err = simdjson::error_message(error);
      return false;
    }
    // The string views point into a buffer of parser_ that the next iterate call reuses, so they
    // are tallied before this run returns.
    cols_.tally(n_, spec_->fields, t);
    return true;
  }

private:
  simdjson::ondemand::parser parser_;
  extract_columns cols_;
};

} // namespace

void cases_simdjson(std::vector<bench_case> &out, std::string &version) {
  // The name in brackets is the instruction set variant simdjson picked at run time for this CPU.
  // Timings depend on it, so it is shown with the version.
  version = std::to_string(simdjson::SIMDJSON_VERSION_MAJOR) + "." +
            std::to_string(simdjson::SIMDJSON_VERSION_MINOR) + "." +
            std::to_string(simdjson::SIMDJSON_VERSION_REVISION) + " (" +
            simdjson::get_active_implementation()->name() + ")";
  out.push_back({"json.tape", "simdjson", make_job<tape_job>});
  out.push_back({"json.load", "simdjson", make_job<load_job>});
  out.push_back({"json.first", "simdjson", make_job<first_job>});
  out.push_back({"json.emit", "simdjson", make_job<emit_job>});
  out.push_back({"json.extract3", "simdjson", make_extract_job<extract_job, 3>});
  out.push_back({"json.extract10", "simdjson", make_extract_job<extract_job, 10>});
  // The same loop beside the library's plan walk over the text.
  out.push_back({"json.extract3.text", "simdjson", make_extract_job<extract_job, 3>});
  out.push_back({"json.extract10.text", "simdjson", make_extract_job<extract_job, 10>});
}
