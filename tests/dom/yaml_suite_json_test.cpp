// The YAML test suite's in.json cases: every case is parsed with
// tandrel_parse, read back through the public node functions into JSON
// (integers, floats, booleans and nulls by their resolved tag ids, aliases
// followed) and compared with the case's in.json, read by an independent
// JSON parser.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "stream/yaml_suite.h"
#include "tandrel.h"

// The independent JSON reader comes from the Debian package
// nlohmann-json3-dev; without it the test skips.
#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
#define TANDREL_HAVE_JSON_ORACLE 1

namespace {

using nlohmann::json;

// Reads every JSON text of an in.json file (one per YAML document).
bool read_texts(const std::string &bytes, std::vector<json> *out) {
  std::istringstream in(bytes);
  // One pass per text: the extraction below stops after a single JSON value, so the next pass
  // picks up the following one.
  for (;;) {
    in >> std::ws;
    // An empty or all-blank file ends here with no texts and still succeeds; it then matches a
    // YAML stream without documents.
    if (in.peek() == EOF) return true;
    json v;
    try {
      in >> v;
    } catch (const json::exception &) {
      return false;
    }
    out->push_back(std::move(v));
  }
}

// The data of a node as JSON; false when it has no JSON form here (a key
// that is not a scalar, a float that is not finite, an alias loop).
bool to_json(const tandrel_node *node, json *out, int depth = 0) {
  if (!node || depth > 2000) return false;
  switch (tandrel_node_kind(node)) {
  case TANDREL_NODE_ALIAS: return to_json(tandrel_node_alias_target(node), out, depth + 1);
  case TANDREL_NODE_SEQUENCE: {
    *out = json::array();
    uint32_t n = tandrel_node_seq_count(node);
    for (uint32_t i = 0; i < n; i++) {
      json item;
      if (!to_json(tandrel_node_seq_at(node, i), &item, depth + 1)) return false;
      out->push_back(std::move(item));
    }
    return true;
  }
  case TANDREL_NODE_MAPPING: {
    *out = json::object();
    uint32_t n = tandrel_node_map_count(node);
    for (uint32_t i = 0; i < n; i++) {
      tandrel_node *key = nullptr, *value = nullptr;
      if (tandrel_node_map_at(node, i, &key, &value) != 0) return false;
      while (key && tandrel_node_kind(key) == TANDREL_NODE_ALIAS)
        key = tandrel_node_alias_target(key);
      if (!key || tandrel_node_kind(key) != TANDREL_NODE_SCALAR) return false;
      json k, v;
      if (!to_json(key, &k, depth + 1) || !to_json(value, &v, depth + 1)) return false;
      std::string name = k.is_string() ? k.get<std::string>() : k.dump();
      (*out)[name] = std::move(v);
    }
    return true;
  }
  case TANDREL_NODE_SCALAR: {
    uint64_t len = 0;
    const char *text = tandrel_node_value(node, &len);
    std::string s(text ? text : "", len);
    switch (tandrel_node_tag_id(node)) {
    case TANDREL_TAG_INT: {
      int64_t i;
      if (tandrel_node_int(node, &i) == 0) {
        *out = i;
        return true;
      }
      double d;
      if (tandrel_node_float(node, &d) == 0 && std::isfinite(d)) {
        *out = d;
        return true;
      }
      return false;
    }
    case TANDREL_TAG_FLOAT: {
      double d;
      if (tandrel_node_float(node, &d) != 0 || !std::isfinite(d)) return false;
      *out = d;
      return true;
    }
    case TANDREL_TAG_BOOL: {
      int b;
      if (tandrel_node_bool(node, &b) != 0) return false;
      *out = b != 0;
      return true;
    }
    case TANDREL_TAG_NULL: *out = nullptr; return true;
    default: *out = s; return true;
    }
  }
  }
  return false;
}

} // namespace

TEST(YamlSuiteJson, DocumentsLoadToTheirData) {
  std::vector<suite::Case> all = suite::cases();
  if (all.empty()) GTEST_SKIP() << "YAML test suite not found at " << suite::kRoot;
  std::vector<std::string> problems;
  auto listed = suite::departures(&problems, "json");
  for (const std::string &p : problems) ADD_FAILURE() << "departure list: " << p;

  int total = 0, passed = 0;
  std::vector<std::string> unexpected, mended;
  for (const suite::Case &c : all) {
    if (c.invalid || !suite::fs::exists(c.dir / "in.json")) continue;
    total++;
    std::vector<json> want;
    std::string why;
    if (!read_texts(suite::read_file(c.dir / "in.json"), &want)) {
      why = "in.json does not parse";
    } else {
      std::string yaml = suite::read_file(c.dir / "in.yaml");
      int status = 0;
      tandrel_document *doc = tandrel_parse(yaml.data(), yaml.size(), &status);
      uint32_t count = doc ? tandrel_document_count(doc) : 0;
      if (!doc && status != TANDREL_OK) {
        why = "parse failed: " + std::string(tandrel_last_error(nullptr, nullptr));
      } else if (count != want.size()) {
        why = "documents: want " + std::to_string(want.size()) + ", got " +
              std::to_string(count);
      } else {
        for (uint32_t d = 0; d < count && why.empty(); d++) {
          json got;
          if (!to_json(tandrel_document_root(doc, d), &got))
            why = "document " + std::to_string(d) + " has no JSON form";
          else if (got != want[d])
            why = "document " + std::to_string(d) + ": want " + want[d].dump() + ", got " +
                  got.dump();
        }
      }
      tandrel_document_free(doc);
    }
    bool pass = why.empty();
    passed += pass;
    bool departure = listed.count(c.id) != 0;
    if (!pass && !departure) unexpected.push_back(c.id + ": " + why);
    if (pass && departure) mended.push_back(c.id);
  }
  std::printf("yaml-test-suite json: %d/%d\n", passed, total);
  for (const std::string &id : mended)
    std::printf(
        "yaml-test-suite json: %s now passes; remove json:%s from the departure list\n",
        id.c_str(), id.c_str());
  for (const std::string &u : unexpected) ADD_FAILURE() << u;
}

#else
TEST(YamlSuiteJson, DocumentsLoadToTheirData) {
  GTEST_SKIP() << "nlohmann/json.hpp not found: install the Debian package nlohmann-json3-dev";
}
#endif
