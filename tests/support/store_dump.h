// The canonical dump of a document store, for the tests of every folder
// that builds one: every node in array order with every field, strings by
// content and by where they live (I input, A arena), then the roots and the
// depth. Two stores with the same dump hold the same records.
#ifndef TANDREL_TESTS_SUPPORT_STORE_DUMP_H
#define TANDREL_TESTS_SUPPORT_STORE_DUMP_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "dom/dom_store.h"

namespace tdr_test {

// Bytes in single quotes; quotes, backslashes, DEL and control bytes as
// \xNN.
inline void quote_into(std::string *out, const uint8_t *p, uint32_t n) {
  out->push_back('\'');
  uint32_t from = 0;
  for (uint32_t i = 0; i < n; i++) {
    unsigned char c = p[i];
    if (c >= 0x20 && c != 0x7f && c != '\'' && c != '\\') continue;
    out->append(reinterpret_cast<const char *>(p) + from, i - from);
    char b[8];
    std::snprintf(b, sizeof b, "\\x%02x", c);
    out->append(b);
    from = i + 1;
  }
  out->append(reinterpret_cast<const char *>(p) + from, n - from);
  out->push_back('\'');
}

// A string reference: "-" when empty, else I or A and the quoted bytes.
inline void str_into(std::string *out, const tdr_dom *s, tdr_strref r) {
  if (r.len == 0) {
    out->push_back('-');
    return;
  }
  out->push_back((r.pos & TDR_STR_ARENA) ? 'A' : 'I');
  quote_into(out, dom_str_ptr(s, r), r.len);
}

inline std::string store_dump(const tdr_dom *s) {
  if (!s) return "(no store)";
  std::string out;
  out.reserve(uint64_t{s->node_count} * 64);
  auto ix = [](uint32_t v) { return v == TDR_NONE ? -1L : static_cast<long>(v); };
  for (uint32_t i = 0; i < s->node_count; i++) {
    const tdr_dom_node &n = s->nodes[i];
    char head[160];
    std::snprintf(head, sizeof head, "%u: k%u s%u f%u p%u t%u fc%ld lc%ld ns%ld cc%u at%ld v",
                  i, dom_kind(n), dom_style(n), (n.flags & TDR_NF_FLOW) ? 1 : 0,
                  (n.flags & TDR_NF_PLAIN) ? 1 : 0, n.tag_id, ix(n.first_child),
                  ix(n.last_child), ix(n.next_sibling), n.child_count, ix(n.alias_target));
    out.append(head);
    str_into(&out, s, n.value);
    out.append(" tag");
    str_into(&out, s, n.tag);
    out.append(" anc");
    str_into(&out, s, n.anchor);
    out.push_back('\n');
  }
  out += "roots";
  for (uint32_t i = 0; i < s->root_count; i++) out += " " + std::to_string(s->roots[i]);
  out += " depth " + std::to_string(s->depth) + "\n";
  return out;
}

} // namespace tdr_test

#endif
