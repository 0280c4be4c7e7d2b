// Property: a text that parses is serialised three ways (block YAML,
// canonical YAML, JSON), each output parses again under the same schema,
// and the two trees are equal in what that form keeps:
//
//  - block: everything but scalar styles and the spelling of nulls (texts,
//    resolved tag ids, tags, anchor names, aliases, structure; an empty null
//    inside a flow collection can only be written `~`);
//  - canonical: the data by type (integers, floats, booleans and nulls by
//    value, everything else by text), tags, and which node each alias names
//    (anchors are renamed, so they are compared by order of definition);
//  - JSON: as canonical, except that keys are compared by text only (JSON
//    keys are strings); and a document that uses only what JSON has must
//    come out as strict JSON.
//
// Each form is also a fixed point (serialising the re-parsed tree gives the
// same text), and the other YAML writers (into a caller's buffer, to a
// stream callback) give the same bytes as the heap-buffer writer.
//
// The whole input is the text; bit 1 of its first byte chooses the schema as
// in parse_walk, and the first byte also sets the canonical line width.
//
// fuzz-needs: tandrel_parse_ex tandrel_parse_with tandrel_serialize_ex tandrel_serialize_json
// fuzz-seeds: yaml-test-suite bench/yaml JSONTestSuite
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "fuzz_util.h"
#include "tandrel.h"

namespace {

// The data of a tree as the canonical and JSON forms keep it.
class Semantic {
public:
  explicit Semantic(bool json_keys) : json_keys_(json_keys) {}

  std::string dump(tandrel_document *doc) {
    out_.clear();
    uint32_t n = tandrel_document_count(doc);
    FUZZ_CHECK(n > 0, "a parsed document holds no documents");
    for (uint32_t i = 0; i < n; i++) {
      tandrel_node *root = tandrel_document_root(doc, i);
      FUZZ_CHECK(root != nullptr, "root %u missing", i);
      out_ += "--- ";
      node(root, false);
      out_ += '\n';
    }
    return out_;
  }
  // Nothing JSON lacks was seen: no tag, anchor, alias, collection key or
  // infinite or NaN float; and no nesting deeper than the 255 levels the
  // strict JSON reader takes.
  bool json_only() const { return json_only_; }

private:
  void node(const tandrel_node *n, bool is_key, int depth = 0) {
    uint64_t len = 0;
    const char *tag = tandrel_node_tag(n, &len);
    if (len) {
      json_only_ = false;
      out_ += "!<";
      out_.append(tag, len);
      out_ += "> ";
    }
    tandrel_node_anchor(n, &len);
    if (len) {
      json_only_ = false;
      ordinal_[tandrel_node_id(n)] = next_;
      out_ += '&' + std::to_string(next_++) + ' ';
    }
    switch (tandrel_node_kind(n)) {
    case TANDREL_NODE_ALIAS: {
      json_only_ = false;
      tandrel_node *target = tandrel_node_alias_target(n);
      FUZZ_CHECK(target != nullptr, "alias without a target");
      auto it = ordinal_.find(tandrel_node_id(target));
      FUZZ_CHECK(it != ordinal_.end(), "alias to a node without an anchor");
      out_ += '*' + std::to_string(it->second);
      break;
    }
    case TANDREL_NODE_SEQUENCE: {
      if (is_key || depth >= 255) json_only_ = false;
      out_ += '[';
      uint32_t count = tandrel_node_seq_count(n);
      for (uint32_t i = 0; i < count; i++) {
        if (i) out_ += ", ";
        node(tandrel_node_seq_at(n, i), false, depth + 1);
      }
      out_ += ']';
      break;
    }
    case TANDREL_NODE_MAPPING: {
      if (is_key || depth >= 255) json_only_ = false;
      out_ += '{';
      uint32_t count = tandrel_node_map_count(n);
      for (uint32_t i = 0; i < count; i++) {
        tandrel_node *k = nullptr, *v = nullptr;
        FUZZ_CHECK(tandrel_node_map_at(n, i, &k, &v) == 0, "pair %u missing", i);
        if (i) out_ += ", ";
        node(k, true, depth + 1);
        out_ += ": ";
        node(v, false, depth + 1);
      }
      out_ += '}';
      break;
    }
    default: scalar(n, is_key);
    }
  }

  void scalar(const tandrel_node *n, bool is_key) {
    uint64_t len = 0;
    const char *text = tandrel_node_value(n, &len);
    const int id = tandrel_node_tag_id(n);
    char buf[64];
    if (is_key && json_keys_) {
      out_ += 'k';
    } else if (id == TANDREL_TAG_INT) {
      int64_t v;
      if (tandrel_node_int(n, &v) == 0) {
        std::snprintf(buf, sizeof buf, "i%lld", (long long)v);
        out_ += buf;
        return;
      }
      out_ += 't';
    } else if (id == TANDREL_TAG_FLOAT) {
      double v;
      if (tandrel_node_float(n, &v) == 0) {
        if (!std::isfinite(v)) json_only_ = false;
        if (std::isnan(v))
          std::snprintf(buf, sizeof buf, "fnan");
        else
          std::snprintf(buf, sizeof buf, "f%a", v);
        out_ += buf;
        return;
      }
      out_ += 't';
    } else if (id == TANDREL_TAG_BOOL) {
      // The truth value as typed output writes it: true and false for the
      // words the schema took as booleans in any letter case (oN is true),
      // which the node reader, with its one fixed word list, reads as 0.
      out_ += tdr_num_bool_ci(text, static_cast<uint32_t>(len)) ? "true" : "false";
      return;
    } else if (id == TANDREL_TAG_NULL) {
      out_ += "null";
      return;
    } else {
      out_ += 't';
    }
    fz::put_quoted(out_, text, len);
  }

  bool json_keys_;
  bool json_only_ = true;
  std::string out_;
  std::unordered_map<uint32_t, uint32_t> ordinal_;
  uint32_t next_ = 0;
};

struct Sink {
  std::string text;
};
int collect(void *user, const char *data, uint64_t len) {
  FUZZ_CHECK(len > 0, "empty piece handed to the stream callback");
  static_cast<Sink *>(user)->text.append(data, len);
  return 0;
}

enum Form { kBlock, kCanonical, kJson };
const char *const kFormName[] = {"block", "canonical", "JSON"};

std::string serialise(tandrel_document *doc, Form form, const tandrel_serialize_options *o) {
  uint64_t len = 77;
  char *out = form == kJson ? tandrel_serialize_json(doc, &len)
                            : tandrel_serialize_ex(doc, o, &len);
  FUZZ_CHECK(out != nullptr, "%s serialisation failed", kFormName[form]);
  FUZZ_CHECK(out[len] == 0 && std::strlen(out) <= len, "%s output not NUL-terminated at %llu",
             kFormName[form], (unsigned long long)len);
  std::string text(out, len);
  tandrel_free(out);
  return text;
}

// The same bytes from the caller's-buffer and stream writers.
void other_writers(tandrel_document *doc, const tandrel_serialize_options *o,
                   const std::string &want) {
  const uint64_t n = want.size();
  std::string buf(n + 1, '\x5A');
  FUZZ_CHECK(tandrel_serialize_into_ex(doc, o, nullptr, 0) == n, "into(NULL) length");
  if (n) {
    FUZZ_CHECK(tandrel_serialize_into_ex(doc, o, buf.data(), n) == n, "into(short) length");
    FUZZ_CHECK(buf == std::string(n + 1, '\x5A'), "a too short buffer was written");
  }
  FUZZ_CHECK(tandrel_serialize_into_ex(doc, o, buf.data(), n + 1) == n, "into length");
  FUZZ_CHECK(std::memcmp(buf.data(), want.data(), n) == 0 && buf[n] == 0,
             "into writes other bytes than the heap writer");
  Sink sink;
  uint64_t handed = tandrel_serialize_stream(doc, o, collect, &sink);
  FUZZ_CHECK(handed == n && sink.text == want,
             "stream writer gives %llu bytes, heap writer %llu", (unsigned long long)handed,
             (unsigned long long)n);
}

tandrel_document *reparse(const std::string &text, const tandrel_parse_options *po, Form form,
                          const std::string &source) {
  int status = 77;
  // Output may write two keys that differ only in form the same way (null
  // and ~ both as ~ in canonical form), and the reader's duplicate rule
  // compares texts: the output is read with repeated keys allowed, under
  // the source's schema and leniency.
  const tandrel_parse_settings settings = {sizeof settings, po->schema, po->max_depth, 1,
                                           po->schema == 1 ? 1 : 0};
  tandrel_document *doc = tandrel_parse_with(text.data(), text.size(), &settings, &status);
  // JSON has no explicit key form: a key of a flow mapping that was given
  // without ':' ({"..."} is a key with a null value, and such keys have no
  // length limit) comes out as "key": null, and the reader limits keys
  // before a ':' to 1024 characters. That is the reader's limit, not a
  // writer's fault.
  if (!doc && form == kJson && status == 1 &&
      std::strcmp(tandrel_last_error(nullptr, nullptr),
                  "simple key exceeds 1024 characters") == 0)
    return nullptr;
  FUZZ_CHECK(doc != nullptr,
             "%s output does not parse again (status %d: %s)\n  output: %.2000s\n"
             "  source: %.2000s",
             kFormName[form], status, tandrel_last_error(nullptr, nullptr), text.c_str(),
             source.c_str());
  return doc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  const tandrel_parse_options po = {(size && (data[0] & 2)) ? 1 : 0, 0};
  tandrel_document *doc = tandrel_parse_ex(text, size, &po, nullptr);
  if (!doc) return 0;
  const std::string source(text, size);

  // Block output may add the tag of a scalar's type where the text cannot
  // stand plain; the tag id still shows the type.
  const fz::DumpOptions block_view{false, true, false, false};
  bool complete = false;
  const std::string tree = fz::tree_dump(doc, &complete, block_view);
  FUZZ_CHECK(complete, "a fresh document could not be walked");
  const std::string by_type = Semantic(false).dump(doc);
  Semantic json_view(true);
  const std::string by_json = json_view.dump(doc);

  tandrel_serialize_options canonical = {sizeof canonical, 1, 0, 0};
  canonical.width = size ? 8 + data[0] % 100 : 0;
  for (Form form : {kBlock, kCanonical, kJson}) {
    if (form == kJson && tandrel_document_count(doc) != 1) {
      uint64_t len = 77;
      char *out = tandrel_serialize_json(doc, &len);
      FUZZ_CHECK(out && len == 0, "JSON of a stream of several documents is not empty");
      tandrel_free(out);
      continue;
    }
    const tandrel_serialize_options *o = form == kCanonical ? &canonical : nullptr;
    const std::string first = serialise(doc, form, o);
    if (form != kJson) other_writers(doc, o, first);
    if (form == kJson && json_view.json_only()) {
      uint64_t at = 0;
      FUZZ_CHECK(tdr_json_document(reinterpret_cast<const uint8_t *>(first.data()),
                                   first.size(), &at),
                 "JSON output of plain data is not strict JSON (byte %llu)\n"
                 "  output: %.2000s",
                 (unsigned long long)at, first.c_str());
    }

    tandrel_document *again = reparse(first, &po, form, source);
    if (!again) continue; // only the JSON key limit above
    switch (form) {
    case kBlock: {
      std::string t = fz::tree_dump(again, &complete, block_view);
      FUZZ_CHECK(complete && t == tree,
                 "block output reads back differently\n  before: %.2000s\n"
                 "  after:  %.2000s\n  output: %.2000s",
                 tree.c_str(), t.c_str(), first.c_str());
      break;
    }
    case kCanonical: {
      std::string t = Semantic(false).dump(again);
      FUZZ_CHECK(t == by_type,
                 "canonical output reads back differently\n  before: %.2000s\n"
                 "  after:  %.2000s\n  output: %.2000s",
                 by_type.c_str(), t.c_str(), first.c_str());
      break;
    }
    case kJson: {
      std::string t = Semantic(true).dump(again);
      FUZZ_CHECK(t == by_json,
                 "JSON output reads back differently\n  before: %.2000s\n"
                 "  after:  %.2000s\n  output: %.2000s",
                 by_json.c_str(), t.c_str(), first.c_str());
      break;
    }
    }
    const std::string second = serialise(again, form, o);
    FUZZ_CHECK(second == first,
               "%s output is not a fixed point\n  first:  %.2000s\n  second: %.2000s",
               kFormName[form], first.c_str(), second.c_str());
    tandrel_document_free(again);
  }
  tandrel_document_free(doc);
  return 0;
}
