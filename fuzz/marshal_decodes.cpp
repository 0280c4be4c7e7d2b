// Property: every text the marshaller accepts gives bytes that a small
// reference reader of the Marshal 4.8 format (below, written from the
// format's rules, not from the writer) parses completely, and the objects
// it reads equal the value drain's reading of the same text: the same
// shape, scalars, texts, and sharing (an alias is the very object of its
// anchor when that is an object: string, float, big integer, array, hash).
// The marshaller and the drain also agree on rejection (status 1), and a
// refusal (status 7) only comes for a stream that holds something Marshal
// cannot say: a timestamp, a binary or foreign-tagged value, a "<<" text,
// an int text beyond 64 bits, or an alias.
//
// Input: the first byte picks the schema (bit 0: compatibility) and the
// mode (bit 1: whole stream); the rest is the text.
//
// fuzz-needs: tandrel_marshal tandrel_value_drain
// fuzz-seeds: yaml-test-suite bench/json
// fuzz-dict: yaml
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "tandrel.h"

namespace {

// One Ruby object as the reference reader sees it.
struct Obj {
  enum Type { Nil, True, False, Fixnum, Bignum, Float, String, Symbol, Array, Hash } type;
  int64_t fix = 0;
  bool negative = false;
  std::string bytes; // string and symbol bytes; bignum magnitude (little-endian)
  double fl = 0;
  std::vector<Obj *> items; // array items; hash keys and values alternating
};

// A recursive-descent parser in which any malformed byte makes the whole parse return null. The
// pool owns every Obj, while the tables and item lists hold plain pointers into it, so results
// stay valid only as long as the Reader lives. A link returns the pointer created for the first
// occurrence, which lets Compare test sharing by pointer equality.
class Reader {
public:
  Reader(const uint8_t *p, size_t n) : p_(p), n_(n) {}
  std::vector<std::unique_ptr<Obj>> pool;

  // The two leading bytes are the format version, 4 and 8. Bytes left over after the root are an
  // error too, so a writer that emits too much is caught.
  Obj *document() {
    if (n_ < 2 || p_[0] != 4 || p_[1] != 8) return nullptr;
    at_ = 2;
    Obj *o = object(0);
    return o && at_ == n_ ? o : nullptr; // every byte used
  }

private:
  const uint8_t *p_;
  // at_ never passes n_, so n_ - at_ is the number of unread bytes and cannot wrap.
  size_t n_, at_ = 0;
  std::vector<Obj *> table_;         // the loader's object table
  std::vector<std::string> symbols_; // and its symbol table

  bool byte(uint8_t *b) {
    if (at_ >= n_) return false;
    *b = p_[at_++];
    return true;
  }
  // Reads Marshal's variable-length integer. The first byte, taken as signed, is 0 for zero, a
  // small value shifted by 5, or the count (1 to 4) of little-endian bytes that follow, negative
  // for a negative number. So 06 is 1, FA is -1, 01 7B is 123 and FF 84 is -124.
  bool long_(int64_t *v) {
    uint8_t b;
    if (!byte(&b)) return false;
    const int8_t c = static_cast<int8_t>(b);
    if (c == 0) return *v = 0, true;
    if (c > 4) return *v = c - 5, true;
    if (c < -4) return *v = c + 5, true;
    // A negative number starts with all bits set, so the bytes that are not stored act as sign
    // extension.
    int64_t x = c > 0 ? 0 : -1;
    for (int i = 0; i < (c > 0 ? c : -c); i++) {
      if (!byte(&b)) return false;
      // Clears the byte before it is filled; in a negative number it still holds 0xff, and the OR
      // alone would change nothing.
      x &= ~(int64_t{0xff} << (8 * i));
      x |= int64_t{b} << (8 * i);
    }
    return *v = x, true;
  }
  bool raw(std::string *s) {
    int64_t len;
    // The sign is tested before the cast, and the length is compared with what is left rather than
    // added to at_, so a huge length cannot wrap.
    if (!long_(&len) || len < 0 || uint64_t(len) > n_ - at_) return false;
    s->assign(reinterpret_cast<const char *>(p_ + at_), size_t(len));
    at_ += size_t(len);
    return true;
  }
  Obj *make(Obj::Type t, bool entered) {
    pool.push_back(std::make_unique<Obj>());
    Obj *o = pool.back().get();
    o->type = t;
    // Entering happens at creation, before any contents are read, so a container gets a lower
    // index than its items. Nil, booleans, fixnums and symbols take no index; entering one would
    // shift every later @ link.
    if (entered) table_.push_back(o);
    return o;
  }
  // A symbol: new (:), or a link to an earlier one (;).
  bool symbol(std::string *name) {
    uint8_t b;
    if (!byte(&b)) return false;
    if (b == ':') {
      if (!raw(name)) return false;
      symbols_.push_back(*name);
      return true;
    }
    // Symbol links count from 0 in order of first appearance, in a numbering separate from the
    // object table.
    int64_t index;
    if (b != ';' || !long_(&index) || index < 0 || uint64_t(index) >= symbols_.size())
      return false;
    *name = symbols_[size_t(index)];
    return true;
  }
  // The instance variables of an I object: exactly E => true.
  bool utf8_ivar() {
    int64_t count;
    uint8_t t;
    std::string name;
    // The && order is the byte order: the count, the symbol, then its value. The symbol may be
    // spelled out or be a link to an earlier E.
    return long_(&count) && count == 1 && symbol(&name) && name == "E" && byte(&t) && t == 'T';
  }
  Obj *object(int depth) {
    uint8_t type;
    // The depth limit bounds the recursion, so deeply nested bytes give null instead of exhausting
    // the stack.
    if (depth > 2000 || !byte(&type)) return nullptr;
    switch (type) {
    case '0': return make(Obj::Nil, false);
    case 'T': return make(Obj::True, false);
    case 'F': return make(Obj::False, false);
    case 'i': {
      Obj *o = make(Obj::Fixnum, false);
      return long_(&o->fix) ? o : nullptr;
    }
    case 'l': {
      Obj *o = make(Obj::Bignum, true);
      uint8_t sign;
      // The length counts 16-bit units, hence the doubling below. long_ yields at most 32 bits, so
      // the product cannot overflow.
      int64_t words;
      if (!byte(&sign) || (sign != '+' && sign != '-') || !long_(&words) || words <= 0 ||
          uint64_t(words) * 2 > n_ - at_)
        return nullptr;
      o->negative = sign == '-';
      o->bytes.assign(reinterpret_cast<const char *>(p_ + at_), size_t(words) * 2);
      at_ += size_t(words) * 2;
      return o;
    }
    case 'f': {
      Obj *o = make(Obj::Float, true);
      std::string s;
      if (!raw(&s)) return nullptr;
      if (s == "nan")
        o->fl = NAN;
      else if (s == "inf")
        o->fl = INFINITY;
      else if (s == "-inf")
        o->fl = -INFINITY;
      else {
        char *end = nullptr;
        o->fl = std::strtod(s.c_str(), &end);
        // strtod on an empty text also stops at the terminator, so emptiness needs its own test.
        if (s.empty() || *end) return nullptr;
      }
      return o;
    }
    case ':': {
      Obj *o = make(Obj::Symbol, false);
      if (!raw(&o->bytes)) return nullptr;
      symbols_.push_back(o->bytes);
      return o;
    }
    case 'I': {
      uint8_t inner;
      if (!byte(&inner)) return nullptr;
      Obj *o = make(inner == '"' ? Obj::String : Obj::Symbol, inner == '"');
      if ((inner != '"' && inner != ':') || !raw(&o->bytes)) return nullptr;
      if (inner == ':') symbols_.push_back(o->bytes); // entered before its encoding
      return utf8_ivar() ? o : nullptr;
    }
    case '[':
    case '{': {
      Obj *o = make(type == '[' ? Obj::Array : Obj::Hash, true);
      int64_t n;
      // Each item takes at least one byte, so a count above the input size cannot be honest and is
      // refused before the loop.
      if (!long_(&n) || n < 0 || uint64_t(n) > n_) return nullptr;
      // A hash of n pairs is read as 2 * n objects, key before value.
      for (int64_t i = 0; i < (type == '[' ? n : 2 * n); i++) {
        Obj *c = object(depth + 1);
        if (!c) return nullptr;
        o->items.push_back(c);
      }
      return o;
    }
    case '@': {
      int64_t index;
      if (!long_(&index) || index < 0 || uint64_t(index) >= table_.size()) return nullptr;
      return table_[size_t(index)];
    }
    default: return nullptr;
    }
  }
};

// An owned copy of the drain's output. Records refer to their text by offset and length in the
// arena, so they stay usable after the drain's own buffers are freed.
struct Drained {
  int status;
  std::vector<tandrel_value> v;
  std::string arena;
  std::string text(const tandrel_value &r) const {
    return arena.substr(r.text_off, r.text_len);
  }
};

// The decoded magnitude as decimal digits.
std::string decimal(std::string le) {
  std::vector<unsigned> d(le.begin(), le.end());
  // char may be signed, so a byte such as 0xFF could have widened to 0xFFFFFFFF; the mask brings
  // it back to 255.
  for (auto &x : d) x &= 0xff;
  std::string out;
  auto nonzero = [&] {
    for (unsigned x : d)
      if (x) return true;
    return false;
  };
  // Long division by ten from the top byte down, yielding the last digit first. For 39 30 (0x3039,
  // 12345) the first pass computes 48 / 10 = 4 rest 8, then (8 * 256 + 57) / 10 = 210 rest 5; it
  // emits 5 and leaves 4 * 256 + 210 = 1234.
  while (nonzero()) {
    unsigned rem = 0;
    for (size_t i = d.size(); i-- > 0;) {
      unsigned cur = rem * 256 + d[i];
      d[i] = cur / 10;
      rem = cur % 10;
    }
    out.insert(out.begin(), char('0' + rem));
  }
  return out.empty() ? "0" : out;
}

// Walks the flat record list and the object tree in step, with the records leading. Anchors are
// remembered per instance, so a new Compare for each document keeps them from reaching into the
// next one.
class Compare {
public:
  Compare(const Drained &d, bool compat) : d_(d), compat_(compat) {}

  // Compares value records [*i, ...) (one value, anchors first) with o.
  void value(size_t *i, const Obj *o) {
    const tandrel_value *r = &d_.v[*i];
    std::string anchor;
    if (r->kind == TANDREL_VALUE_ANCHOR) {
      anchor = d_.text(*r);
      r = &d_.v[++*i];
    }
    if (r->kind == TANDREL_VALUE_ALIAS) {
      auto it = anchors_.find(d_.text(*r));
      FUZZ_CHECK(it != anchors_.end(), "alias without anchor was written");
      ++*i;
      // Only kinds held in the object table have an identity to compare. For nil, a boolean, a
      // fixnum or a symbol the anchored record is compared again with o, through a separate index
      // so that *i keeps its place after the alias.
      if (is_object(it->second.obj)) {
        FUZZ_CHECK(o == it->second.obj, "alias *%s is not its anchor's object",
                   d_.text(*r).c_str());
      } else {
        size_t j = it->second.record;
        value(&j, o);
      }
      return;
    }
    // Stored before the contents are walked, so an alias inside a collection can find the
    // collection itself. A repeated anchor name overwrites the earlier entry, and later aliases
    // mean the newer one. *i is already past the anchor record here.
    if (!anchor.empty()) anchors_[anchor] = Anchored{o, *i};
    if (r->kind == TANDREL_VALUE_SEQUENCE || r->kind == TANDREL_VALUE_MAPPING) {
      FUZZ_CHECK(o->type == (r->kind == TANDREL_VALUE_SEQUENCE ? Obj::Array : Obj::Hash),
                 "collection type differs at record %zu", *i);
      ++*i;
      // Mapping records and hash items both alternate key and value, so one running index serves
      // arrays and hashes alike.
      for (size_t k = 0; d_.v[*i].kind != TANDREL_VALUE_END; k++) {
        FUZZ_CHECK(k < o->items.size(), "collection at record %zu has more items", *i);
        value(i, o->items[k]);
      }
      ++*i;
      return;
    }
    scalar(*r, o);
    ++*i;
  }

private:
  struct Anchored {
    const Obj *obj;
    size_t record;
  };
  const Drained &d_;
  bool compat_;
  std::map<std::string, Anchored> anchors_;

  // Must name the same types that Reader enters in its table, since only those can be the target
  // of an @ link.
  static bool is_object(const Obj *o) {
    return o->type == Obj::String || o->type == Obj::Float || o->type == Obj::Bignum ||
           o->type == Obj::Array || o->type == Obj::Hash;
  }

  void expect_string(const std::string &t, const Obj *o) {
    FUZZ_CHECK(o->type == Obj::String && o->bytes == t, "string '%s' differs", t.c_str());
  }

  void scalar(const tandrel_value &r, const Obj *o) {
    const std::string t = d_.text(r);
    switch (r.kind) {
    case TANDREL_VALUE_NULL: FUZZ_CHECK(o->type == Obj::Nil, "null differs"); return;
    case TANDREL_VALUE_BOOL:
      // A boolean text of one character, such as y, is expected to stay a string.
      if (t.size() == 1) return expect_string(t, o);
      FUZZ_CHECK(o->type == (r.aux ? Obj::True : Obj::False), "bool '%s' differs", t.c_str());
      return;
    case TANDREL_VALUE_INT: {
      // A fixnum must lie strictly between -2^30 and 2^30: 1073741823 may be one, 1073741824 has
      // to arrive as a bignum.
      if (o->type == Obj::Fixnum) {
        FUZZ_CHECK(o->fix == r.payload && o->fix > -(1 << 30) && o->fix < (1 << 30),
                   "int %s differs", t.c_str());
        return;
      }
      FUZZ_CHECK(o->type == Obj::Bignum, "int %s is not an integer", t.c_str());
      // Negating in unsigned arithmetic keeps the lowest int64_t defined: its magnitude is
      // 9223372036854775808, which no int64_t can hold.
      const uint64_t m = r.payload < 0 ? 0 - uint64_t(r.payload) : uint64_t(r.payload);
      FUZZ_CHECK(o->negative == (r.payload < 0) && decimal(o->bytes) == std::to_string(m),
                 "big int %s differs", t.c_str());
      return;
    }
    case TANDREL_VALUE_FLOAT: {
      // YAML 1.1 floats need a '.' (or ':') and a signed exponent.
      if (compat_ && r.aux) {
        // With the compatibility schema 1e5 (no point) and 1.5e3 (no exponent sign) are expected
        // as strings, while 1.5e+3 goes on to the float comparison.
        const size_t e = t.find_first_of("eE");
        if ((t.find('.') == std::string::npos && t.find(':') == std::string::npos) ||
            (e != std::string::npos &&
             (e + 1 >= t.size() || (t[e + 1] != '+' && t[e + 1] != '-'))))
          return expect_string(t, o);
      }
      double want;
      std::memcpy(&want, &r.payload, sizeof want);
      // The bits are compared, so 0.0 and -0.0 count as different; NaN is matched by class because
      // its bits may vary.
      FUZZ_CHECK(o->type == Obj::Float && ((std::isnan(want) && std::isnan(o->fl)) ||
                                           std::memcmp(&want, &o->fl, sizeof want) == 0),
                 "float %s differs", t.c_str());
      return;
    }
    default: break;
    }
    // An integer-tagged record that reaches this point was not given as an int kind, so there is
    // no payload and the text is the only reference.
    if (r.tag_id == TANDREL_TAG_INT && o->type == Obj::Bignum) {
      // Decimal digits (separators aside) must read back exactly.
      std::string digits;
      bool plain_decimal = true;
      size_t k = t[0] == '-' || t[0] == '+' ? 1 : 0;
      FUZZ_CHECK(o->negative == (t[0] == '-'), "big int %s sign differs", t.c_str());
      if (compat_ && t.size() > k + 1 && t[k] == '0') plain_decimal = false; // octal
      for (; k < t.size() && plain_decimal; k++) {
        if (t[k] == '_' || t[k] == ',') continue;
        if (t[k] < '0' || t[k] > '9')
          plain_decimal = false;
        else if (!(digits.empty() && t[k] == '0'))
          digits += t[k];
      }
      if (plain_decimal)
        FUZZ_CHECK(decimal(o->bytes) == (digits.empty() ? "0" : digits), "big int %s differs",
                   t.c_str());
      return;
    }
    if (o->type == Obj::Symbol) {
      FUZZ_CHECK(r.aux && r.tag_id == TANDREL_TAG_STR && t.size() >= 2 && t[0] == ':' &&
                     t[1] != ':',
                 "'%s' is not a plain :name", t.c_str());
      std::string name = t.substr(1);
      // A quoted name loses its quotes, so :"a b" is the symbol a b. The size test keeps a lone
      // quote from being taken as both ends of a pair.
      if (name.size() >= 2 && (name[0] == '"' || name[0] == '\'') && name.back() == name[0])
        name = name.substr(1, name.size() - 2);
      FUZZ_CHECK(o->bytes == name, "symbol %s differs", t.c_str());
      return;
    }
    expect_string(t, o);
  }
};

// One such record anywhere in the stream is enough to permit a refusal; it does not demand one.
bool refusable(const Drained &d) {
  for (const tandrel_value &r : d.v) {
    if (r.kind == TANDREL_VALUE_TIMESTAMP || r.kind == TANDREL_VALUE_ALIAS ||
        r.tag_id == TANDREL_TAG_BINARY || r.tag_id == TANDREL_TAG_OTHER)
      return true;
    if (r.kind == TANDREL_VALUE_STRING && (r.tag_id == TANDREL_TAG_INT || d.text(r) == "<<"))
      return true;
  }
  return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  // Bit 1 set means mode 0, the whole stream as an array; clear means mode 1, the first document
  // alone. A first byte of 3 is thus the compatibility schema over the whole stream.
  const int schema = data[0] & 1, mode = data[0] & 2 ? 0 : 1;
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

  Drained d{};
  tandrel_value *values = nullptr;
  uint64_t count = 0, arena_len = 0;
  char *arena = nullptr;
  d.status = tandrel_value_drain(text.data(), text.size(), schema, &values, &count, &arena,
                                 &arena_len);
  if (d.status == 0) {
    d.v.assign(values, values + count);
    d.arena.assign(arena, arena_len);
  }
  tandrel_value_free(values, arena);

  uint8_t *out = nullptr;
  uint64_t n = 0;
  const int rc = tandrel_marshal(text.data(), text.size(), schema, mode, &out, &n);
  // Status 2 from either side ends the run without a comparison.
  if (rc == 2 || d.status == 2) {
    tandrel_marshal_free(out);
    return 0;
  }
  if (d.status != 0) {
    FUZZ_CHECK(rc == d.status, "drain status %d, marshal status %d", d.status, rc);
    return 0;
  }
  if (rc == 7) {
    FUZZ_CHECK(refusable(d), "refused a stream with nothing Marshal cannot say: %s",
               tandrel_last_error(nullptr, nullptr));
    return 0;
  }
  FUZZ_CHECK(rc == 0, "marshal status %d for a text the drain accepts", rc);

  // The Reader borrows out, so out is freed only after the last comparison.
  Reader reader(out, size_t(n));
  const Obj *root = reader.document();
  FUZZ_CHECK(root, "the reference reader cannot read the bytes");
  // The documents' ranges of the value stream.
  std::vector<size_t> docs;
  for (size_t i = 0; i < d.v.size(); i++)
    if (d.v[i].kind == TANDREL_VALUE_DOCUMENT) docs.push_back(i);
  // A document's values run from just after its DOCUMENT record to the next one or to the end of
  // the records. The root value must use up that range exactly.
  auto check_doc = [&](size_t k, const Obj *o) {
    size_t i = docs[k] + 1;
    const size_t end = k + 1 < docs.size() ? docs[k + 1] : d.v.size();
    if (i == end) {
      FUZZ_CHECK(o->type == Obj::Nil, "an empty document is not nil");
      return;
    }
    Compare(d, schema != 0).value(&i, o);
    FUZZ_CHECK(i == end, "document %zu has values after its root", k);
  };
  if (mode == 1) {
    if (docs.empty())
      FUZZ_CHECK(root->type == Obj::Nil, "no document is not nil");
    else
      check_doc(0, root);
  } else {
    // A text without documents is still expected to give an array of one item.
    FUZZ_CHECK(root->type == Obj::Array &&
                   root->items.size() == (docs.empty() ? 1 : docs.size()),
               "the stream is not an array of its documents");
    for (size_t k = 0; k < docs.size(); k++) check_doc(k, root->items[k]);
  }
  tandrel_marshal_free(out);
  return 0;
}
