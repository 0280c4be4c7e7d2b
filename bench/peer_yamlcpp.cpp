// yaml-cpp: YAML::LoadAll (every document of the stream, as the other
// loaders read them), node iteration, and YAML::Emitter.
#include <yaml-cpp/yaml.h>

#include "peer_case.h"

namespace {

// yaml-cpp has no alias nodes: an alias is the anchored node itself, so
// this walk goes through an aliased collection each time it is referred to.
void walk(const YAML::Node &n, run_tally &t) {
  switch (n.Type()) {
  case YAML::NodeType::Scalar: {
    const std::string &s = n.Scalar();
    t.text(s.data(), s.size());
    break;
  }
  case YAML::NodeType::Sequence:
    t.node();
    for (const YAML::Node &c : n) walk(c, t);
    break;
  case YAML::NodeType::Map:
    t.node();
    for (const auto &p : n) {
      walk(p.first, t);
      walk(p.second, t);
    }
    break;
  default: // null (an empty node) and undefined
    t.node();
    break;
  }
}

class load_job : public bench_job {
public:
  explicit load_job(bool walk) : walk_(walk) {}
  bool run(run_tally &t, std::string &err) override {
    try {
      // The input is followed by a NUL (see bench_input).
      std::vector<YAML::Node> docs = YAML::LoadAll(in_->data);
      for (const YAML::Node &d : docs) {
        if (walk_)
          walk(d, t);
        else
          t.node();
      }
    } catch (const std::exception &e) {
      err = e.what();
      return false;
    }
    return true;
  }

private:
  bool walk_;
};

class parse_job : public load_job {
public:
  parse_job() : load_job(false) {}
};
class walk_job : public load_job {
public:
  walk_job() : load_job(true) {}
};

class emit_job : public bench_job {
public:
  bool setup(const bench_input &in, std::string &err) override {
    in_ = &in;
    try {
      doc_ = YAML::Load(in.data);
    } catch (const std::exception &e) {
      err = e.what();
      return false;
    }
    return true;
  }
  bool run(run_tally &t, std::string &err) override {
    try {
      YAML::Emitter e;
      e << doc_;
      if (!e.good()) {
        err = e.GetLastError();
        return false;
      }
      t.text(e.c_str(), e.size());
    } catch (const std::exception &ex) {
      err = ex.what();
      return false;
    }
    return true;
  }

private:
  YAML::Node doc_;
};

} // namespace

void cases_yamlcpp(std::vector<bench_case> &out, std::string &version) {
#ifdef TANDREL_BENCH_YAMLCPP_VERSION
  version = TANDREL_BENCH_YAMLCPP_VERSION;
#else
  version = "?";
#endif
  out.push_back({"yaml.parse", "yaml-cpp", make_job<parse_job>});
  out.push_back({"yaml.load", "yaml-cpp", make_job<walk_job>});
  out.push_back({"yaml.emit", "yaml-cpp", make_job<emit_job>});
}
