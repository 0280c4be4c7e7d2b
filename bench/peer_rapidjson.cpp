// RapidJSON: Document::Parse with the default flags (the input is not
// modified in place) and Writer into a StringBuffer.
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>

#include "peer_case.h"

namespace {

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
  case rapidjson::kStringType:
    t.text(v.GetString(), v.GetStringLength());
    break;
  case rapidjson::kNumberType:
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
  case rapidjson::kFalseType:
    t.number(v.GetBool() ? 1 : 0);
    break;
  case rapidjson::kNullType:
    t.node();
    break;
  }
}

std::string parse_error(const rapidjson::Document &d) {
  return std::string(rapidjson::GetParseError_En(d.GetParseError())) + " at byte " +
         std::to_string(d.GetErrorOffset());
}

class load_job : public bench_job {
 public:
  bool run(run_tally &t, std::string &err) override {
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

class emit_job : public bench_job {
 public:
  bool setup(const bench_input &in, std::string &err) override {
    in_ = &in;
    d_.Parse(in.data, in.size);
    if (d_.HasParseError()) err = parse_error(d_);
    return !d_.HasParseError();
  }
  bool run(run_tally &t, std::string &) override {
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    d_.Accept(w);
    t.text(sb.GetString(), sb.GetSize());
    return true;
  }

 private:
  rapidjson::Document d_;
};

} // namespace

void cases_rapidjson(std::vector<bench_case> &out, std::string &version) {
  version = RAPIDJSON_VERSION_STRING;
  out.push_back({"json.load", "RapidJSON", make_job<load_job>});
  out.push_back({"values.drain", "RapidJSON", make_job<load_job>});
  out.push_back({"json.emit", "RapidJSON", make_job<emit_job>});
}
