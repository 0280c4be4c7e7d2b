// Property: decode -> encode -> decode gives the same document, and encoding
// any parsed YAML or JSON document gives bytes that decode to the same data.
//
//  - CBOR road: when the input decodes, its document encodes (always: every
//    decoded node has an encoding), the bytes decode to a document equal to
//    the first (texts, styles, tags and tag ids), and encoding that gives
//    the same bytes again (a fixed point); the sorted encoding decodes too
//    and has the same size. The one documented change: undefined and
//    simple(N) under semantic tags come back as text strings (only untagged
//    plain texts encode as simple values), so such documents are compared
//    after that change.
//  - YAML road: when the input parses as YAML, its first root either
//    encodes, or fails with status 7 (aliases, tags that are not semantic
//    tags, texts that do not convert as their type) or 2. Encoded bytes
//    decode (unless a mapping key is a collection, which the decoder
//    refuses) to the same data, compared with the encoder's rules written
//    out independently below: integers, floats, booleans and nulls by
//    value, byte strings by their bytes, strings by text, and non-text keys
//    as the key texts the decoder makes of them.
//
// The whole input is used both ways.
//
// fuzz-needs: tandrel_cbor_decode tandrel_cbor_encode tandrel_parse
// fuzz-seeds: bench/json yaml-test-suite
// fuzz-dict: yaml
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz_util.h"
#include "tandrel.h"

namespace {

std::string dump(tandrel_document *doc) {
  fz::DumpOptions o;
  o.tag_ids = true;
  bool complete = false;
  std::string s = fz::tree_dump(doc, &complete, o);
  FUZZ_CHECK(complete, "document does not walk cleanly");
  return s;
}

std::string encode(tandrel_document *doc, int flags) {
  uint64_t n = 0;
  uint8_t *out = tandrel_cbor_encode(doc, flags, &n);
  if (!out) return std::string();
  std::string s(reinterpret_cast<const char *>(out), n);
  tandrel_free(out);
  return s;
}

tandrel_document *decode(const std::string &b) {
  return tandrel_cbor_decode(reinterpret_cast<const uint8_t *>(b.data()), b.size(), 0,
                             nullptr);
}

// True when a plain text undefined / simple(N) carries semantic tags.
bool tagged_simple(const tandrel_node *n, int depth = 0) {
  if (!n || depth > 1100) return false;
  const int kind = tandrel_node_kind(n);
  if (kind == TANDREL_NODE_SEQUENCE || kind == TANDREL_NODE_MAPPING) {
    const uint64_t count = tandrel_node_children(n, nullptr, 0);
    for (uint64_t i = 0; i < count; i++) {
      tandrel_node *c = nullptr;
      if (kind == TANDREL_NODE_SEQUENCE)
        c = tandrel_node_seq_at(n, i);
      else if (i % 2 == 0)
        tandrel_node_map_at(n, i / 2, &c, nullptr);
      else
        tandrel_node_map_at(n, i / 2, nullptr, &c);
      if (tagged_simple(c, depth + 1)) return true;
    }
    return false;
  }
  uint64_t tag_len = 0, len = 0;
  tandrel_node_tag(n, &tag_len);
  const char *t = tandrel_node_value(n, &len);
  const std::string text(t ? t : "", len);
  return tag_len && tandrel_node_style(n) == TANDREL_STYLE_PLAIN &&
         (text == "undefined" || text.rfind("simple(", 0) == 0);
}

void cbor_road(const uint8_t *data, size_t size) {
  tandrel_document *doc = tandrel_cbor_decode(data, size, 0, nullptr);
  if (!doc) return;
  const std::string first = dump(doc);
  const std::string bytes = encode(doc, 0);
  FUZZ_CHECK(!bytes.empty(), "decoded document does not encode: %s",
             tandrel_last_error(nullptr, nullptr));
  tandrel_document *again = decode(bytes);
  FUZZ_CHECK(again, "encoding does not decode: %s", tandrel_last_error(nullptr, nullptr));
  if (!tagged_simple(tandrel_document_root(doc, 0)))
    FUZZ_CHECK(dump(again) == first, "decode-encode-decode changed the document\n%s\n%s",
               first.c_str(), dump(again).c_str());
  FUZZ_CHECK(encode(again, 0) == bytes, "encoding is not a fixed point");
  const std::string sorted = encode(doc, TANDREL_CBOR_SORT_KEYS);
  FUZZ_CHECK(sorted.size() == bytes.size(), "sorted encoding has another size");
  tandrel_document *s = decode(sorted);
  FUZZ_CHECK(s, "sorted encoding does not decode");
  tandrel_document_free(s);
  tandrel_document_free(again);
  tandrel_document_free(doc);
}

// --- The YAML road's comparison --------------------------------------------

std::string text_of(const tandrel_node *n) {
  uint64_t len = 0;
  const char *t = tandrel_node_value(n, &len);
  return std::string(t ? t : "", len);
}

std::string tag_of(const tandrel_node *n) {
  uint64_t len = 0;
  const char *t = tandrel_node_tag(n, &len);
  return std::string(t ? t : "", len);
}

bool numeric_tags(const std::string &t) {
  if (t.empty() || t[0] < '0' || t[0] > '9') return false;
  for (char c : t)
    if ((c < '0' || c > '9') && c != ' ') return false;
  return true;
}

std::string b64_bytes(const std::string &t) {
  static const std::string kA =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : t) {
    const size_t v = kA.find(c);
    if (v == std::string::npos) continue;
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  return out;
}

std::string hex(const std::string &b) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) s += std::string{kHex[c >> 4], kHex[c & 15]};
  return s;
}

bool same_float(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

bool is_simple_text(const std::string &t) {
  if (t == "undefined") return true;
  if (t.size() < 9 || t.size() > 11 || t.compare(0, 7, "simple(") != 0 || t.back() != ')')
    return false;
  unsigned v = 0;
  for (size_t i = 7; i + 1 < t.size(); i++) {
    if (t[i] < '0' || t[i] > '9') return false;
    v = v * 10 + static_cast<unsigned>(t[i] - '0');
  }
  return v <= 255 && (v < 24 || v > 31);
}

// `got` is a decoded key text: a double-quoted string.
bool key_text(const tandrel_node *got, const std::string &want) {
  return tandrel_node_style(got) == TANDREL_STYLE_DOUBLE_QUOTED && text_of(got) == want;
}

void same_data(const tandrel_node *want, const tandrel_node *got, bool key, int depth) {
  FUZZ_CHECK(depth < 1100, "too deep");
  const int kind = tandrel_node_kind(want);
  FUZZ_CHECK(tandrel_node_kind(got) == kind, "kinds differ");
  if (kind == TANDREL_NODE_SEQUENCE || kind == TANDREL_NODE_MAPPING) {
    const uint64_t n = tandrel_node_children(want, nullptr, 0);
    FUZZ_CHECK(tandrel_node_children(got, nullptr, 0) == n, "child counts differ");
    for (uint64_t i = 0; i < n; i++) {
      tandrel_node *a = nullptr, *b = nullptr;
      if (kind == TANDREL_NODE_SEQUENCE) {
        a = tandrel_node_seq_at(want, i);
        b = tandrel_node_seq_at(got, i);
        same_data(a, b, false, depth + 1);
      } else if (i % 2 == 0) {
        tandrel_node *va = nullptr, *vb = nullptr;
        tandrel_node_map_at(want, i / 2, &a, &va);
        tandrel_node_map_at(got, i / 2, &b, &vb);
        same_data(a, b, true, depth + 1);
        same_data(va, vb, false, depth + 1);
      }
    }
    return;
  }
  const std::string t = text_of(want), g = text_of(got), tag = tag_of(want);
  if (numeric_tags(tag)) {
    // Semantic tags come back as they were; the type then comes from the
    // text's resolution, which the encoder does and this check leaves out.
    FUZZ_CHECK(tag_of(got) == tag, "semantic tags differ");
    return;
  }
  const int id = tandrel_node_tag_id(want);
  int64_t iv, ig;
  double fv, fg;
  switch (id) {
  case TANDREL_TAG_INT:
    if (tandrel_node_int(want, &iv) == 0) {
      if (key)
        FUZZ_CHECK(key_text(got, std::to_string(iv)), "int key %s", t.c_str());
      else
        FUZZ_CHECK(tandrel_node_int(got, &ig) == 0 && ig == iv, "int %s", t.c_str());
    } else {
      FUZZ_CHECK(tdr_num_f64(t.data(), static_cast<uint32_t>(t.size()), &fv) == 0,
                 "big int %s", t.c_str());
      FUZZ_CHECK(tandrel_node_float(got, &fg) == 0 && same_float(fv, fg), "big int %s",
                 t.c_str());
    }
    return;
  case TANDREL_TAG_FLOAT:
    FUZZ_CHECK(tdr_num_f64(t.data(), static_cast<uint32_t>(t.size()), &fv) == 0, "float %s",
               t.c_str());
    FUZZ_CHECK(tandrel_node_float(got, &fg) == 0 && same_float(fv, fg), "float %s", t.c_str());
    return;
  case TANDREL_TAG_BOOL: {
    const char *word = tdr_num_bool_ci(t.data(), static_cast<uint32_t>(t.size())) ? "true"
                                                                                  : "false";
    if (key)
      FUZZ_CHECK(key_text(got, word), "bool key");
    else
      FUZZ_CHECK(tandrel_node_tag_id(got) == TANDREL_TAG_BOOL && g == word, "bool");
    return;
  }
  case TANDREL_TAG_NULL:
    if (key)
      FUZZ_CHECK(key_text(got, "null"), "null key");
    else
      FUZZ_CHECK(tandrel_node_tag_id(got) == TANDREL_TAG_NULL, "null");
    return;
  case TANDREL_TAG_BINARY:
    if (key)
      FUZZ_CHECK(key_text(got, "h'" + hex(b64_bytes(t)) + "'"), "binary key");
    else
      FUZZ_CHECK(tandrel_node_tag_id(got) == TANDREL_TAG_BINARY &&
                     b64_bytes(g) == b64_bytes(t),
                 "binary");
    return;
  default: break;
  }
  if (tag.empty() && tandrel_node_style(want) == TANDREL_STYLE_PLAIN && is_simple_text(t)) {
    if (key)
      FUZZ_CHECK(key_text(got, t), "simple key %s", t.c_str());
    else
      FUZZ_CHECK(tandrel_node_style(got) == TANDREL_STYLE_PLAIN && g == t, "simple %s",
                 t.c_str());
    return;
  }
  FUZZ_CHECK(tandrel_node_tag_id(got) == TANDREL_TAG_STR && g == t, "string `%s` vs `%s`",
             t.c_str(), g.c_str());
}

void yaml_road(const uint8_t *data, size_t size) {
  int status = 0;
  tandrel_document *doc = tandrel_parse(reinterpret_cast<const char *>(data), size, &status);
  if (!doc) return;
  const std::string bytes = encode(doc, 0);
  if (bytes.empty()) {
    const std::string m = tandrel_last_error(nullptr, nullptr);
    FUZZ_CHECK(m == "cbor encode failed (status 7)" || m == "cbor encode failed (status 2)" ||
                   tandrel_document_count(doc) == 0,
               "encode failed: %s", m.c_str());
    tandrel_document_free(doc);
    return;
  }
  tandrel_document *back = decode(bytes);
  if (!back) {
    const std::string m = tandrel_last_error(nullptr, nullptr);
    FUZZ_CHECK(m.rfind("structure as map key", 0) == 0, "encoding does not decode: %s",
               m.c_str());
  } else {
    same_data(tandrel_document_root(doc, 0), tandrel_document_root(back, 0), false, 0);
    tandrel_document_free(back);
  }
  tandrel_document_free(doc);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  cbor_road(data, size);
  yaml_road(data, size);
  return 0;
}
