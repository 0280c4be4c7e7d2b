// RapidJSON: Document::Parse with the default flags (the input is not
// modified in place) and Writer into a StringBuffer.
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>

#include "extract_fields.h"
#include "peer_case.h"

namespace {

// Visits values depth first and counts a member's name as an item of its own, so {"a":[true]} adds
// 4: object, name, array, boolean. The strings are read in place from the document, which must
// stay alive during the walk.
void walk(const rapidjson::Value &v, run_tally &t) {
  switch (v.GetType()) {
  case rapidjson::kArrayType:
    t.node();
    for (const rapidjson::Value &c : v.GetArray()) walk(c, t);
    break;
  case rapidjson::kObjectType:
    t.node();
    for (const auto &m : v.GetObject()) {
      t.text(m.name.GetString(), m.name.GetStringLength());
      walk(m.value, t);
    }
    break;
  case rapidjson::kStringType: t.text(v.GetString(), v.GetStringLength()); break;
  case rapidjson::kNumberType:
    // The order of the tests picks the representation. 5 and -5 both pass IsInt64,
    // 18446744073709551615 fits just the unsigned test, and 1.5 falls through to the double
    // branch, where its bit pattern is tallied.
    if (v.IsInt64()) {
      t.number(static_cast<uint64_t>(v.GetInt64()));
    } else if (v.IsUint64()) {
      t.number(v.GetUint64());
    } else {
      double d = v.GetDouble();
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      t.number(bits);
    }
    break;
  case rapidjson::kTrueType:
  // RapidJSON has separate types for true and false, so both labels share the boolean read.
  case rapidjson::kFalseType: t.number(v.GetBool() ? 1 : 0); break;
  case rapidjson::kNullType: t.node(); break;
  }
}

std::string parse_error(const rapidjson::Document &d) {
  return std::string(rapidjson::GetParseError_En(d.GetParseError())) + " at byte " +
         std::to_string(d.GetErrorOffset());
}

class load_job : public bench_job {
public:
  bool run(run_tally &t, std::string &err) override {
    // Being local, the document and its memory pool are freed at the end of the run, which puts
    // the release inside the timing.
    rapidjson::Document d;
    d.Parse(in_->data, in_->size);
    if (d.HasParseError()) {
      err = parse_error(d);
      return false;
    }
    walk(d, t);
    return true;
  }
};

class tape_job : public bench_job {
public:
  bool run(run_tally &t, std::string &err) override {
    rapidjson::Document d;
    d.Parse(in_->data, in_->size);
    if (d.HasParseError()) {
      err = parse_error(d);
      return false;
    }
    // The DOM is complete at this point and is not read back; the single node just marks a
    // successful parse.
    t.node();
    return true;
  }
};

class first_job : public bench_job {
public:
  bool run(run_tally &t, std::string &err) override {
    rapidjson::Document d;
    d.Parse(in_->data, in_->size);
    if (d.HasParseError()) {
      err = parse_error(d);
      return false;
    }
    // Only the pointer moves during the descent; the document keeps owning the values.
    const rapidjson::Value *v = &d;
    for (;;) {
      // Goes to the last item or member until a scalar or an empty container is reached:
      // [1,{"a":[2,3]}] leads to the object, then [2,3], then 3. The emptiness tests matter
      // because Size() is unsigned and Size() - 1 would wrap for an empty array.
      if (v->IsArray() && !v->Empty()) {
        v = &(*v)[v->Size() - 1];
      } else if (v->IsObject() && v->MemberCount() > 0) {
        v = &(v->MemberEnd() - 1)->value;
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
    d_.Parse(in.data, in.size);
    if (d_.HasParseError()) err = parse_error(d_);
    // The parsed document stays in d_ for the runs, and a false here carries the parser's message
    // and byte offset in err.
    return !d_.HasParseError();
  }
  bool run(run_tally &t, std::string &) override {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    // Accept replays the document as events into the writer, which appends the text to sb. Both
    // are made anew for each run, so the buffer's growth is part of what is timed.
    d_.Accept(w);
    t.text(sb.GetString(), sb.GetSize());
    return true;
  }

private:
  rapidjson::Document d_;
};

// Extract tasks: the DOM, then a loop looking up each field of each element.
class extract_job : public extract_job_base {
public:
  using extract_job_base::extract_job_base;
  bool run(run_tally &t, std::string &err) override {
    rapidjson::Document d;
    d.Parse(in_->data, in_->size);
    if (d.HasParseError()) {
      err = rapidjson::GetParseError_En(d.GetParseError());
      return false;
    }
    auto array = d.IsObject() ? d.FindMember(spec_->array) : d.MemberEnd();
    // The end iterator has no member behind it, so it is ruled out before array->value is read.
    if (array == d.MemberEnd() || !array->value.IsArray()) {
      err = "no such array";
      return false;
    }
    // cols_ outlives the run, so it is cleared before this run's rows are added.
    cols_.clear(n_);
    for (const rapidjson::Value &e : array->value.GetArray()) {
      // An element that is not an object gets no row. For the others the row is added before any
      // field is looked up, so absent fields do not change the number of rows.
      if (!e.IsObject()) continue;
      cols_.add_row(n_);
      for (int c = 0; c < n_; c++) {
        // FindMember scans the members in order and stops at the first match. With 10 columns each
        // element is therefore scanned up to 10 times.
        auto m = e.FindMember(spec_->fields[c].name);
        if (m == e.MemberEnd()) continue;
        const rapidjson::Value &v = m->value;
        // A value whose type does not suit its column is passed over without an error. 1.0 is not
        // an Int64 and leaves an EX_INT column unset, while 3 is accepted for EX_FLOAT and
        // converted to 3.0.
        switch (spec_->fields[c].kind) {
        case EX_INT:
          if (v.IsInt64()) cols_.set_int(c, v.GetInt64());
          break;
        case EX_FLOAT:
          if (v.IsNumber()) cols_.set_float(c, v.GetDouble());
          break;
        case EX_STR:
          if (v.IsString())
            cols_.set_str(c, std::string_view(v.GetString(), v.GetStringLength()));
          break;
        case EX_BOOL:
          if (v.IsBool()) cols_.set_int(c, v.GetBool());
          break;
        }
      }
    }
    // Called while d is still alive, since the views given to set_str point into its strings.
    cols_.tally(n_, spec_->fields, t);
    return true;
  }

private:
  extract_columns cols_;
};

} // namespace

void cases_rapidjson(std::vector<bench_case> &out, std::string &version) {
  version = RAPIDJSON_VERSION_STRING;
  out.push_back({"json.tape", "RapidJSON", make_job<tape_job>});
  out.push_back({"json.load", "RapidJSON", make_job<load_job>});
  out.push_back({"json.first", "RapidJSON", make_job<first_job>});
  out.push_back({"json.extract3", "RapidJSON", make_extract_job<extract_job, 3>});
  out.push_back({"json.extract10", "RapidJSON", make_extract_job<extract_job, 10>});
  // The .text tasks use the same job as the two above, as RapidJSON parses from the text in either
  // case.
  out.push_back({"json.extract3.text", "RapidJSON", make_extract_job<extract_job, 3>});
  out.push_back({"json.extract10.text", "RapidJSON", make_extract_job<extract_job, 10>});
  out.push_back({"values.drain", "RapidJSON", make_job<load_job>});
  out.push_back({"json.emit", "RapidJSON", make_job<emit_job>});
}
