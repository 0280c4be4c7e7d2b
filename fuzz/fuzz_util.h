// Helpers shared by the fuzz targets.
//
//  - FUZZ_CHECK: a property that must hold. A failure prints what broke (and,
//    under the replay driver, which input file it was) and aborts, so that
//    libFuzzer saves the input and the replay test fails.
//  - tree_dump: a full walk of a document through the public read functions.
//    Besides touching every byte they hand out (so the sanitizers see any
//    read past a text), it checks that the read functions agree with each
//    other: counts against children, positional access against the child
//    list, key lookup against the first matching pair, alias targets against
//    anchors, tag ids against kinds, node ids unique within the tree. It
//    returns a canonical text of the tree.
//  - EventDump: the same canonical text built from an event stream, so a
//    document can be compared with the events the engine reported for the
//    same text.
//
// The canonical text has one token per node in document order: `--- ` before
// each root, `[` `]` and `{` `}` around collections, `S<style>` and the
// quoted value for scalars, `*` and the name for aliases; `&anchor` and
// `!<tag>` precede the node they belong to. Flow or block layout is not part
// of it: the read interface does not expose it.
#ifndef TANDREL_FUZZ_FUZZ_UTIL_H
#define TANDREL_FUZZ_FUZZ_UTIL_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tandrel.h"

// Set by the replay driver to the file being replayed; null under libFuzzer
// (which names the input itself when it saves it).
extern "C" const char *tdr_fuzz_current_input __attribute__((weak));

[[noreturn]] inline void fuzz_fail(const char *file, int line, const char *cond,
                                   const char *format, ...) {
  std::fprintf(stderr, "\n%s:%d: property failed: %s\n  ", file, line, cond);
  va_list ap;
  va_start(ap, format);
  std::vfprintf(stderr, format, ap);
  va_end(ap);
  std::fprintf(stderr, "\n");
  if (&tdr_fuzz_current_input && tdr_fuzz_current_input)
    std::fprintf(stderr, "  input: %s\n", tdr_fuzz_current_input);
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(cond, ...)                                       \
  do {                                                              \
    if (!(cond)) fuzz_fail(__FILE__, __LINE__, #cond, __VA_ARGS__); \
  } while (0)

namespace fz {

// Reads every byte of a text the library handed out, so that a pointer or a
// length past the end of its storage is caught by AddressSanitizer.
inline uint64_t touch(const void *p, uint64_t n) {
  const volatile uint8_t *b = static_cast<const volatile uint8_t *>(p);
  uint64_t h = 0;
  for (uint64_t i = 0; i < n; i++) h = h * 31 + b[i];
  return h;
}

inline void put_quoted(std::string &out, const char *p, uint64_t n) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (uint64_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c >= 0x7F) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  out += '"';
}

// Anchor and tag of a node, in the canonical text.
inline void put_props(std::string &out, const char *anchor, uint64_t alen, const char *tag,
                      uint64_t tlen) {
  if (alen) {
    out += '&';
    out.append(anchor, alen);
    out += ' ';
  }
  if (tlen) {
    out += "!<";
    out.append(tag, tlen);
    out += "> ";
  }
}

struct DumpOptions {
  bool styles = true;        // scalar styles are part of the text
  bool tag_ids = false;      // resolved tag ids are part of the text
  bool null_texts = true;    // false: a scalar resolved as null shows as null,
                             // whatever its text ("", "~", "null")
  bool standard_tags = true; // false: a scalar's tag that only names the type
                             // of its tag id (tag:yaml.org,2002:int on an
                             // int) is left out, as the tag id shows it
};

// Walks one document; see the header comment.
class TreeWalker {
public:
  explicit TreeWalker(DumpOptions o) : opt_(o) {}

  // The canonical text of every root, or with `*complete` false when a
  // handle could not be made (memory ran out): the text then stops there.
  std::string dump(tandrel_document *doc, bool *complete) {
    out_.clear();
    ok_ = true;
    ids_.clear();
    uint32_t count = tandrel_document_count(doc);
    if (count == 0) ok_ = false;
    for (uint32_t i = 0; i < count && ok_; i++) {
      tandrel_node *root = tandrel_document_root(doc, i);
      if (!root) {
        ok_ = false;
        break;
      }
      out_ += "--- ";
      node(root, 0);
      out_ += '\n';
    }
    // (A count of 0 may mean the build ran out of memory; the next call
    // may then succeed.)
    if (count)
      FUZZ_CHECK(tandrel_document_root(doc, count) == nullptr,
                 "a root past the count (%u) exists", count);
    if (complete) *complete = ok_;
    return out_;
  }

private:
  void node(const tandrel_node *n, int depth) {
    FUZZ_CHECK(depth <= 1100, "tree deeper than any parse allows (%d)", depth);
    uint32_t id = tandrel_node_id(n);
    FUZZ_CHECK(id != 0xFFFFFFFFu, "valid handle without an id");
    FUZZ_CHECK(ids_.insert(id).second, "node %u reached twice in one walk", id);

    int kind = tandrel_node_kind(n);
    int tag_id = tandrel_node_tag_id(n);
    FUZZ_CHECK(tag_id >= 0 && tag_id <= 11, "tag id %d out of range", tag_id);
    uint64_t alen = 77, tlen = 77, vlen = 77;
    const char *anchor = tandrel_node_anchor(n, &alen);
    const char *tag = tandrel_node_tag(n, &tlen);
    const char *value = tandrel_node_value(n, &vlen);
    FUZZ_CHECK((anchor != nullptr) == (alen != 0), "anchor %p with length %llu",
               (const void *)anchor, (unsigned long long)alen);
    FUZZ_CHECK((tag != nullptr) == (tlen != 0), "tag %p with length %llu", (const void *)tag,
               (unsigned long long)tlen);
    touch(anchor, alen);
    touch(tag, tlen);
    uint64_t shown_tlen = tlen;
    if (!opt_.standard_tags && kind == TANDREL_NODE_SCALAR) {
      const char *uri = tandrel_tag_uri(tag_id);
      if (uri && tlen == std::strlen(uri) && std::memcmp(tag, uri, tlen) == 0) shown_tlen = 0;
    }
    put_props(out_, anchor, alen, tag, shown_tlen);

    int style = tandrel_node_style(n);
    FUZZ_CHECK(style >= 0 && style <= 5, "style %d out of range", style);
    switch (kind) {
    case TANDREL_NODE_SCALAR: {
      FUZZ_CHECK(value != nullptr, "scalar without a text pointer");
      touch(value, vlen);
      if (opt_.tag_ids) out_ += "#" + std::to_string(tag_id) + " ";
      scalar_reads(n, tag_id);
      out_ += 'S';
      if (opt_.styles) out_ += char('0' + style);
      if (!opt_.null_texts && tag_id == TANDREL_TAG_NULL)
        out_ += "null";
      else
        put_quoted(out_, value, vlen);
      break;
    }
    case TANDREL_NODE_ALIAS: {
      FUZZ_CHECK(value != nullptr && vlen > 0, "alias without a name");
      FUZZ_CHECK(tag_id == TANDREL_TAG_STR, "alias with tag id %d", tag_id);
      touch(value, vlen);
      out_ += '*';
      out_.append(value, vlen);
      tandrel_node *target = tandrel_node_alias_target(n);
      if (!target) {
        ok_ = false;
        return;
      }
      uint64_t tal = 0;
      const char *ta = tandrel_node_anchor(target, &tal);
      FUZZ_CHECK(tal == vlen && std::memcmp(ta, value, vlen) == 0,
                 "alias *%.*s resolves to a node anchored &%.*s", int(vlen), value, int(tal),
                 ta ? ta : "");
      FUZZ_CHECK(tandrel_node_id(target) < id, "alias %u refers forward to node %u", id,
                 tandrel_node_id(target));
      break;
    }
    case TANDREL_NODE_SEQUENCE:
      FUZZ_CHECK(value == nullptr && vlen == 0, "sequence with a text");
      FUZZ_CHECK(tag_id == TANDREL_TAG_SEQ, "sequence with tag id %d", tag_id);
      sequence(n, depth);
      break;
    case TANDREL_NODE_MAPPING:
      FUZZ_CHECK(value == nullptr && vlen == 0, "mapping with a text");
      FUZZ_CHECK(tag_id == TANDREL_TAG_MAP, "mapping with tag id %d", tag_id);
      mapping(n, depth);
      break;
    default: FUZZ_CHECK(false, "node kind %d", kind);
    }
  }

  // The typed reads agree with the tag id: a read of the wrong type
  // refuses (result 1) and leaves its output alone.
  static void scalar_reads(const tandrel_node *n, int tag_id) {
    int b = 7;
    int rb = tandrel_node_bool(n, &b);
    FUZZ_CHECK(tag_id == TANDREL_TAG_BOOL ? rb == 0 && (b == 0 || b == 1) : rb == 1 && b == 7,
               "bool read %d/%d on tag id %d", rb, b, tag_id);
    int64_t iv = 7;
    int ri = tandrel_node_int(n, &iv);
    FUZZ_CHECK(ri == 0 || ri == 1, "int read %d", ri);
    FUZZ_CHECK(tag_id == TANDREL_TAG_INT || (ri == 1 && iv == 7), "int read %d on tag id %d",
               ri, tag_id);
    double dv = 7.0;
    int rf = tandrel_node_float(n, &dv);
    FUZZ_CHECK(rf == 0 || rf == 1, "float read %d", rf);
    // Integers read as floats too, as their nearest double.
    FUZZ_CHECK(tag_id == TANDREL_TAG_FLOAT || tag_id == TANDREL_TAG_INT ||
                   (rf == 1 && dv == 7.0),
               "float read %d on tag id %d", rf, tag_id);
    FUZZ_CHECK(ri != 0 || (rf == 0 && dv == static_cast<double>(iv)),
               "int %lld reads as float %d/%g", static_cast<long long>(iv), rf, dv);
    FUZZ_CHECK(tandrel_node_seq_count(n) == 0 && tandrel_node_map_count(n) == 0,
               "scalar with items");
    FUZZ_CHECK(tandrel_node_children(n, nullptr, 0) == 0, "scalar with children");
  }

  void sequence(const tandrel_node *n, int depth) {
    uint32_t count = tandrel_node_seq_count(n);
    FUZZ_CHECK(tandrel_node_map_count(n) == 0, "sequence with pairs");
    uint64_t kids = tandrel_node_children(n, nullptr, 0);
    FUZZ_CHECK(kids == count, "seq_count %u but %llu children", count,
               (unsigned long long)kids);
    FUZZ_CHECK(tandrel_node_seq_at(n, count) == nullptr, "item past the count");
    out_ += '[';
    for (uint32_t i = 0; i < count && ok_; i++) {
      tandrel_node *item = tandrel_node_seq_at(n, i);
      if (!item) {
        ok_ = false;
        return;
      }
      if (i) out_ += ", ";
      node(item, depth + 1);
    }
    out_ += ']';
  }

  void mapping(const tandrel_node *n, int depth) {
    uint32_t pairs = tandrel_node_map_count(n);
    FUZZ_CHECK(tandrel_node_seq_count(n) == 0, "mapping with items");
    uint64_t kids = tandrel_node_children(n, nullptr, 0);
    FUZZ_CHECK(kids == 2ull * pairs, "map_count %u but %llu children", pairs,
               (unsigned long long)kids);
    FUZZ_CHECK(tandrel_node_map_at(n, pairs, nullptr, nullptr) == -1, "pair past the count");
    // First value id per scalar key text, which is what map_get must find.
    std::unordered_map<std::string, uint32_t> first;
    out_ += '{';
    for (uint32_t i = 0; i < pairs && ok_; i++) {
      tandrel_node *k = nullptr, *v = nullptr;
      if (tandrel_node_map_at(n, i, &k, &v) != 0 || !k || !v) {
        ok_ = false;
        return;
      }
      if (i) out_ += ", ";
      node(k, depth + 1);
      if (!ok_) return;
      out_ += ": ";
      node(v, depth + 1);
      if (tandrel_node_kind(k) == TANDREL_NODE_SCALAR) {
        uint64_t kl = 0;
        const char *kt = tandrel_node_value(k, &kl);
        first.emplace(std::string(kt, kl), tandrel_node_id(v));
      }
    }
    if (!ok_) return;
    out_ += '}';
    for (const auto &[key, vid] : first) {
      tandrel_node *got = tandrel_node_map_get(n, key.data(), key.size());
      if (!got) {
        ok_ = false;
        return;
      }
      FUZZ_CHECK(tandrel_node_id(got) == vid,
                 "map_get of a %zu-byte key finds node %u, first pair has %u", key.size(),
                 tandrel_node_id(got), vid);
    }
  }

  DumpOptions opt_;
  std::string out_;
  bool ok_ = true;
  std::unordered_set<uint32_t> ids_;
};

inline std::string tree_dump(tandrel_document *doc, bool *complete, DumpOptions o = {}) {
  TreeWalker w(o);
  return w.dump(doc, complete);
}

// The canonical text from events (public records of the push and pull
// parsers). Feed every event; text() is meaningful once the stream parsed.
class EventDump {
public:
  explicit EventDump(DumpOptions o) : opt_(o) {}

  void add(const tandrel_event &e) {
    switch (e.kind) {
    case TANDREL_EVENT_DOCUMENT_START:
      out_ += "--- ";
      open_.push_back({false, 0});
      break;
    case TANDREL_EVENT_DOCUMENT_END:
      out_ += '\n';
      if (!open_.empty()) open_.pop_back();
      break;
    case TANDREL_EVENT_SEQUENCE_START:
    case TANDREL_EVENT_MAPPING_START:
      sep();
      put_props(out_, e.anchor, e.anchor_len, e.tag, e.tag_len);
      out_ += e.kind == TANDREL_EVENT_SEQUENCE_START ? '[' : '{';
      open_.push_back({e.kind == TANDREL_EVENT_MAPPING_START, 0});
      break;
    case TANDREL_EVENT_SEQUENCE_END:
    case TANDREL_EVENT_MAPPING_END:
      out_ += e.kind == TANDREL_EVENT_SEQUENCE_END ? ']' : '}';
      if (!open_.empty()) open_.pop_back();
      break;
    case TANDREL_EVENT_SCALAR:
      sep();
      put_props(out_, e.anchor, e.anchor_len, e.tag, e.tag_len);
      out_ += 'S';
      if (opt_.styles) out_ += char('0' + e.style);
      put_quoted(out_, e.value, e.value_len);
      break;
    case TANDREL_EVENT_ALIAS:
      sep();
      out_ += '*';
      out_.append(e.value, e.value_len);
      break;
    default: break;
    }
  }
  const std::string &text() const { return out_; }

private:
  struct Open {
    bool is_map;
    uint64_t nodes; // children seen so far
  };
  // Separators as the tree walk writes them: ", " between items and pairs,
  // ": " between a key and its value; nothing before a root.
  void sep() {
    if (open_.empty()) return;
    Open &o = open_.back();
    if (o.nodes) out_ += (o.is_map && (o.nodes & 1)) ? ": " : ", ";
    o.nodes++;
  }

  DumpOptions opt_;
  std::string out_;
  std::vector<Open> open_;
};

} // namespace fz

#endif
