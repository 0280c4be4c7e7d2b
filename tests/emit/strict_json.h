// A strict RFC 8259 JSON reader for the tests, written apart from the
// library so that it can judge the library's JSON output: it accepts
// exactly the grammar (no NaN, no comments, no trailing commas, no leading
// zeros, no raw control characters, valid escapes and surrogate pairs only)
// and builds a small value tree. Numbers keep their text and their double.
#ifndef TANDREL_TESTS_EMIT_STRICT_JSON_H
#define TANDREL_TESTS_EMIT_STRICT_JSON_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace sj {

// Parses JSON text into a tree of tagged nodes and compares two such trees. The parser is a
// recursive descent over a single byte cursor: a step starts at the cursor, moves it past what it
// accepts, and returns false at the first error, which the callers pass up unchanged. The cursor
// and the error text live as long as the reader and are not reset, so one reader serves one pass
// over one text. The comparison walks both trees together and returns the path of the first
// difference it meets.
struct Value {
  enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
  bool b = false;
  double num = 0;
  std::string str;                                    // String; Number: its text
  std::vector<Value> items;                           // Array
  // A repeated key is kept as a further entry, since the parser appends each pair it reads.
  std::vector<std::pair<std::string, Value>> members; // Object, in order
};

class Reader {
public:
  Reader(const std::string &text) : t_(text) {}

  // One or more JSON texts separated by white space (a stream of documents
  // in the test suite's in.json); false with error() set when malformed.
  bool read_all(std::vector<Value> *out) {
    // Text with nothing but white space succeeds and adds no value. When a later text is
    // malformed, the values read before it stay in *out.
    ws();
    while (p_ < t_.size()) {
      Value v;
      if (!value(&v, 0)) return false;
      out->push_back(std::move(v));
      ws();
    }
    return true;
  }
  // Exactly one JSON text.
  bool read_one(Value *out) {
    ws();
    if (!value(out, 0)) return false;
    ws();
    // The cursor has to reach the end here: "1 2" stops at byte 2 and fails.
    return p_ == t_.size() || fail("text after the value");
  }
  const std::string &error() const { return err_; }

private:
  // Held by reference, so the caller's string must outlive the reader and stay unchanged
  // meanwhile.
  const std::string &t_;
  size_t p_ = 0;
  std::string err_;

  bool fail(const char *what) {
    // The first failure wins; a later one cannot replace its message or its position.
    if (err_.empty()) err_ = std::string(what) + " at byte " + std::to_string(p_);
    return false;
  }
  void ws() {
    while (p_ < t_.size() &&
           (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r'))
      p_++;
  }
  bool lit(const char *w) {
    size_t n = std::char_traits<char>::length(w);
    // compare() cuts the count at the end of the text, so a short "tru" compares unequal and
    // nothing is read past the end. It needs p_ <= size(), which holds because value() has just
    // looked at t_[p_].
    if (t_.compare(p_, n, w) != 0) return fail("bad literal");
    p_ += n;
    return true;
  }
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool u4(unsigned *out) {
    // The cursor stands just after the 'u' here. It moves only once all four digits are good, so
    // an error reports the first digit's position.
    if (p_ + 4 > t_.size()) return fail("short \\u escape");
    unsigned v = 0;
    for (int i = 0; i < 4; i++) {
      int h = hex(t_[p_ + i]);
      if (h < 0) return fail("bad \\u escape");
      // "00e9" builds up as 0, 0, 14, then 14 * 16 + 9 = 233.
      v = v * 16 + static_cast<unsigned>(h);
    }
    p_ += 4;
    *out = v;
    return true;
  }
  static void put_utf8(std::string *s, unsigned c) {
    // Four bytes are enough, because string() rejects lone surrogates and a pair ends at 0x10ffff
    // at most. Example: 0xe9 takes the two-byte form, 0xc0 | 3 = 0xc3 and 0x80 | 0x29 = 0xa9.
    if (c < 0x80) {
      s->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      s->push_back(static_cast<char>(0xc0 | (c >> 6)));
      s->push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
      s->push_back(static_cast<char>(0xe0 | (c >> 12)));
      s->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
      s->push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
      s->push_back(static_cast<char>(0xf0 | (c >> 18)));
      s->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
      s->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
      s->push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
  }
  bool string(std::string *out) {
    p_++; // the opening quote
    for (;;) {
      if (p_ >= t_.size()) return fail("unterminated string");
      // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and
      // would fail as control characters below.
      const unsigned char c = static_cast<unsigned char>(t_[p_]);
      if (c == '"') {
        p_++;
        return true;
      }
      if (c < 0x20) return fail("raw control character in a string");
      if (c != '\\') {
        out->push_back(static_cast<char>(c));
        p_++;
        continue;
      }
      if (++p_ >= t_.size()) return fail("unterminated escape");
      const char e = t_[p_++];
      switch (e) {
      case '"': out->push_back('"'); break;
      case '\\': out->push_back('\\'); break;
      case '/': out->push_back('/'); break;
      case 'b': out->push_back('\b'); break;
      case 'f': out->push_back('\f'); break;
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      case 'u': {
        unsigned u = 0;
        if (!u4(&u)) return false;
        // A low half is valid only right after a high half, where the code below consumes it
        // itself.
        if (u >= 0xdc00 && u < 0xe000) return fail("lone low surrogate");
        if (u >= 0xd800 && u < 0xdc00) {
          unsigned lo = 0;
          if (t_.compare(p_, 2, "\\u") != 0) return fail("lone high surrogate");
          p_ += 2;
          if (!u4(&lo)) return false;
          if (lo < 0xdc00 || lo >= 0xe000) return fail("bad surrogate pair");
          u = 0x10000 + ((u - 0xd800) << 10) + (lo - 0xdc00);
        }
        put_utf8(out, u);
        break;
      }
      default: return fail("bad escape");
      }
    }
  }
  bool digits() {
    size_t s = p_;
    while (p_ < t_.size() && t_[p_] >= '0' && t_[p_] <= '9') p_++;
    // False when no digit was read, which is what refuses "1." and "1e+".
    return p_ > s;
  }
  bool number(Value *v) {
    const size_t s = p_;
    if (t_[p_] == '-') p_++;
    if (p_ >= t_.size()) return fail("bad number");
    // A leading zero stands alone: in "[01]" the number ends after the 0, and the array then fails
    // on the 1.
    if (t_[p_] == '0') {
      p_++;
    } else if (!digits()) {
      return fail("bad number");
    }
    if (p_ < t_.size() && t_[p_] == '.') {
      p_++;
      if (!digits()) return fail("bad fraction");
    }
    if (p_ < t_.size() && (t_[p_] == 'e' || t_[p_] == 'E')) {
      p_++;
      if (p_ < t_.size() && (t_[p_] == '+' || t_[p_] == '-')) p_++;
      if (!digits()) return fail("bad exponent");
    }
    v->kind = Value::Number;
    v->str = t_.substr(s, p_ - s);
    // A magnitude too large for a double becomes infinity, not an error; str still has the exact
    // text.
    v->num = std::strtod(v->str.c_str(), nullptr);
    return true;
  }
  bool value(Value *v, int depth) {
    // Bounds the recursion and so the call stack. The outermost value has depth 0, so 2001 nested
    // arrays pass and one more fails.
    if (depth > 2000) return fail("too deep");
    ws();
    if (p_ >= t_.size()) return fail("missing value");
    const char c = t_[p_];
    if (c == '{') {
      v->kind = Value::Object;
      p_++;
      ws();
      // The empty object is settled before the loop, so after a comma a key is required and
      // {"a":1,} fails.
      if (p_ < t_.size() && t_[p_] == '}') {
        p_++;
        return true;
      }
      for (;;) {
        ws();
        if (p_ >= t_.size() || t_[p_] != '"') return fail("key is not a string");
        std::string k;
        if (!string(&k)) return false;
        ws();
        if (p_ >= t_.size() || t_[p_] != ':') return fail("missing ':'");
        p_++;
        Value m;
        if (!value(&m, depth + 1)) return false;
        v->members.emplace_back(std::move(k), std::move(m));
        ws();
        if (p_ < t_.size() && t_[p_] == ',') {
          p_++;
          continue;
        }
        if (p_ < t_.size() && t_[p_] == '}') {
          p_++;
          return true;
        }
        return fail("missing ',' or '}'");
      }
    }
    if (c == '[') {
      v->kind = Value::Array;
      p_++;
      ws();
      if (p_ < t_.size() && t_[p_] == ']') {
        p_++;
        return true;
      }
      for (;;) {
        Value m;
        // After a comma this call meets the ']' of "[1,]" and fails with "unexpected byte".
        if (!value(&m, depth + 1)) return false;
        v->items.push_back(std::move(m));
        ws();
        if (p_ < t_.size() && t_[p_] == ',') {
          p_++;
          continue;
        }
        if (p_ < t_.size() && t_[p_] == ']') {
          p_++;
          return true;
        }
        return fail("missing ',' or ']'");
      }
    }
    if (c == '"') {
      v->kind = Value::String;
      return string(&v->str);
    }
    if (c == 't') {
      v->kind = Value::Bool;
      v->b = true;
      return lit("true");
    }
    if (c == 'f') {
      v->kind = Value::Bool;
      return lit("false");
    }
    // Null leaves kind as it was, and false leaves b, so the caller must pass a freshly made
    // Value.
    if (c == 'n') return lit("null");
    if (c == '-' || (c >= '0' && c <= '9')) return number(v);
    return fail("unexpected byte");
  }
};

// "" when equal; numbers compare by value, objects by their members in any
// order (members of one key keep their order).
inline std::string diff(const Value &a, const Value &b, const std::string &path = "$") {
  if (a.kind != b.kind)
    return path + ": kind " + std::to_string(a.kind) + " vs " + std::to_string(b.kind);
  switch (a.kind) {
  case Value::Null: return "";
  case Value::Bool: return a.b == b.b ? "" : path + ": bool";
  case Value::Number:
    // The text plays no part: 1, 1.0 and 1e0 are equal.
    return a.num == b.num || (std::isnan(a.num) && std::isnan(b.num))
               ? ""
               : path + ": number " + a.str + " vs " + b.str;
  case Value::String:
    return a.str == b.str ? "" : path + ": string '" + a.str + "' vs '" + b.str + "'";
  case Value::Array:
    if (a.items.size() != b.items.size()) return path + ": array length";
    for (size_t i = 0; i < a.items.size(); i++) {
      std::string d = diff(a.items[i], b.items[i], path + "[" + std::to_string(i) + "]");
      if (!d.empty()) return d;
    }
    return "";
  case Value::Object: {
    if (a.members.size() != b.members.size()) return path + ": member count";
    auto sorted = [](const Value &v) {
      std::vector<const std::pair<std::string, Value> *> m;
      for (const auto &p : v.members) m.push_back(&p);
      // Sorting pointers avoids copying subtrees. Stability pairs repeated keys in source order,
      // so {"a":1,"a":2} differs from {"a":2,"a":1}.
      std::stable_sort(m.begin(), m.end(),
                       [](const auto *x, const auto *y) { return x->first < y->first; });
      return m;
    };
    auto ma = sorted(a), mb = sorted(b);
    for (size_t i = 0; i < ma.size(); i++) {
      if (ma[i]->first != mb[i]->first)
        return path + ": key '" + ma[i]->first + "' vs '" + mb[i]->first + "'";
      std::string d = diff(ma[i]->second, mb[i]->second, path + "." + ma[i]->first);
      if (!d.empty()) return d;
    }
    return "";
  }
  }
  return "";
}

} // namespace sj

#endif
