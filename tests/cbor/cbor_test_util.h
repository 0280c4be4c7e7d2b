// Helpers of the CBOR tests: hexadecimal input and a compact dump of a
// document that shows what the read interface says about every node.
//
// Dump notation: `[a,b]` and `{k:v}` for collections; integers in decimal;
// floats as `f` and their text; double-quoted strings as `"text"` (bytes
// outside printable ASCII as \xHH); byte strings (tag id binary) as
// h'hex' of their decoded bytes; other plain scalars (true, false, null,
// undefined, simple(N)) as their text; a tag as `<tag>` before the node
// (the binary tag itself is not shown).
#ifndef TANDREL_TESTS_CBOR_TEST_UTIL_H
#define TANDREL_TESTS_CBOR_TEST_UTIL_H

#include <cstdint>
#include <string>
#include <vector>

#include "cbor/cbor_base64.h"
#include "tandrel.h"

namespace cbortest {

inline std::vector<uint8_t> from_hex(const std::string &hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      i++;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

inline std::string to_hex(const uint8_t *p, uint64_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint64_t i = 0; i < n; i++) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

inline void quote(std::string &out, const char *p, uint64_t n) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (uint64_t i = 0; i < n; i++) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

inline void dump_node(const tandrel_node *node, std::string &out) {
  uint64_t tag_len = 0;
  const char *tag = tandrel_node_tag(node, &tag_len);
  const int tag_id = tandrel_node_tag_id(node);
  const std::string tag_text(tag ? tag : "", tag_len);
  if (tag_len && tag_text != "tag:yaml.org,2002:binary") out += "<" + tag_text + ">";
  switch (tandrel_node_kind(node)) {
  case TANDREL_NODE_SEQUENCE: {
    out += '[';
    const uint32_t n = tandrel_node_seq_count(node);
    for (uint32_t i = 0; i < n; i++) {
      if (i) out += ',';
      dump_node(tandrel_node_seq_at(node, i), out);
    }
    out += ']';
    return;
  }
  case TANDREL_NODE_MAPPING: {
    out += '{';
    const uint32_t n = tandrel_node_map_count(node);
    for (uint32_t i = 0; i < n; i++) {
      tandrel_node *k = nullptr, *v = nullptr;
      tandrel_node_map_at(node, i, &k, &v);
      if (i) out += ',';
      dump_node(k, out);
      out += ':';
      dump_node(v, out);
    }
    out += '}';
    return;
  }
  case TANDREL_NODE_ALIAS: out += "*alias"; return;
  default: break;
  }
  uint64_t len = 0;
  const char *text = tandrel_node_value(node, &len);
  if (tag_id == TANDREL_TAG_BINARY) {
    std::vector<uint8_t> bytes(len + 3);
    const int64_t n =
        cbor_b64_decode(reinterpret_cast<const uint8_t *>(text), len, bytes.data());
    out += n < 0 ? std::string("h'?'")
                 : "h'" + to_hex(bytes.data(), static_cast<uint64_t>(n)) + "'";
  } else if (tandrel_node_style(node) == TANDREL_STYLE_DOUBLE_QUOTED) {
    quote(out, text, len);
  } else {
    if (tag_id == TANDREL_TAG_FLOAT) out += 'f';
    out.append(text, len);
  }
}

inline std::string dump(tandrel_document *doc, uint64_t root = 0) {
  std::string out;
  tandrel_node *r = tandrel_document_root(doc, root);
  if (!r) return "<no root>";
  dump_node(r, out);
  return out;
}

// Decodes hex; the dump, or "status N".
inline std::string decode_dump(const std::string &hex, int strict = 0) {
  const std::vector<uint8_t> b = from_hex(hex);
  int status = -1;
  tandrel_document *doc = tandrel_cbor_decode(b.data(), b.size(), strict, &status);
  if (!doc) return "status " + std::to_string(status);
  std::string s = dump(doc);
  tandrel_document_free(doc);
  return s;
}

} // namespace cbortest

#endif
