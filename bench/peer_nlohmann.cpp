// nlohmann-json: json::parse and dump() (compact).
#include <nlohmann/json.hpp>

#include <cstring>

#include "peer_case.h"

namespace {

using json = nlohmann::json;

// Keys are tallied as text beside their values. {"a":1} adds 3 items (object, key, number), 1
// byte, and 97 + 97 + 1 = 195 to check.
void walk(const json &j, run_tally &t) {
  switch (j.type()) {
  case json::value_t::array:
    t.node();
    for (const json &c : j) walk(c, t);
    break;
  case json::value_t::object:
    t.node();
    for (const auto &kv : j.items()) {
      const std::string &k = kv.key();
      t.text(k.data(), k.size());
      walk(kv.value(), t);
    }
    break;
  case json::value_t::string: {
    // get_ref yields a reference to the stored string, so no copy is added to the timed walk.
    const std::string &s = j.get_ref<const std::string &>();
    t.text(s.data(), s.size());
    break;
  }
  // The parser uses this type for negative integers. The cast wraps modulo 2^64, so -1 becomes
  // 0xFFFFFFFFFFFFFFFF.
  case json::value_t::number_integer: t.number(static_cast<uint64_t>(j.get<int64_t>())); break;
  case json::value_t::number_unsigned: t.number(j.get<uint64_t>()); break;
  case json::value_t::number_float: {
    double d = j.get<double>();
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    t.number(bits);
    break;
  }
  case json::value_t::boolean: t.number(j.get<bool>() ? 1 : 0); break;
  default: // null, binary, discarded
    t.node();
    break;
  }
}

class load_job : public bench_job {
public:
  bool run(run_tally &t, std::string &err) override {
    // parse reports bad input by throwing. The document lives inside the try block, so it is freed
    // before either return and its release is part of the run.
    try {
      json j = json::parse(in_->data, in_->data + in_->size);
      walk(j, t);
    } catch (const std::exception &e) {
      err = e.what();
      return false;
    }
    return true;
  }
};

class emit_job : public bench_job {
public:
  bool setup(const bench_input &in, std::string &err) override {
    in_ = &in;
    try {
      j_ = json::parse(in.data, in.data + in.size);
    } catch (const std::exception &e) {
      err = e.what();
      return false;
    }
    return true;
  }
  bool run(run_tally &t, std::string &) override {
    // With no indent argument dump writes one compact line. It throws on strings that are not
    // valid UTF-8, but such input has already been refused by the parse in setup.
    std::string s = j_.dump();
    t.text(s.data(), s.size());
    return true;
  }

private:
  json j_;
};

} // namespace

void cases_nlohmann(std::vector<bench_case> &out, std::string &version) {
  version = std::to_string(NLOHMANN_JSON_VERSION_MAJOR) + "." +
            std::to_string(NLOHMANN_JSON_VERSION_MINOR) + "." +
            std::to_string(NLOHMANN_JSON_VERSION_PATCH);
  out.push_back({"json.load", "nlohmann", make_job<load_job>});
  out.push_back({"json.emit", "nlohmann", make_job<emit_job>});
}
