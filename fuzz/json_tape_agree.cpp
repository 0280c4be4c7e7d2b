// Property: the strict JSON tape, the lenient JSON tape and the validator
// tdr_json_document agree on every input, and a tape-backed document reads
// as the same tree as a store-backed one.
//
//  - tandrel_parse_json_tape accepts exactly the texts the validator
//    accepts that are also well-formed UTF-8; otherwise it returns the
//    status for the fault (syntax or depth for a grammar fault, encoding for
//    bad UTF-8) and leaves the record all zero;
//  - tandrel_parse_json_tape_lenient accepts every printable-ASCII text the
//    strict tape accepts, with the same entries once unpacked (a number
//    being an unchecked kind-10 run there), and answers other texts exactly
//    as the strict tape does;
//  - every accepted tape is sound: entry 0 is the header, each span lies
//    inside the text, openers and closers point at each other, and every
//    number entry converts;
//  - tandrel_parse_json (tape-backed for printable-ASCII container roots)
//    and the validating road (store-backed) give the same status and, when
//    they accept, the same tree through the public read functions;
//  - tandrel_parse_json gives the same status, message and tree with the
//    structural index or without it (the portable kernel, the vector one
//    where the CPU has it), on the text and on it after enough blanks to
//    take the index.
//
// The whole input is the JSON text.
//
// fuzz-needs: tandrel_parse_json_tape tandrel_parse_json_tape_lenient tandrel_tape_columns tandrel_tape_convert tandrel_parse_json
// fuzz-seeds: JSONTestSuite bench/json
// fuzz-dict: json
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/encoding.h"
#include "fuzz_util.h"
#include "json/json_tape.h"
#include "load/json_document.h"
#include "tandrel.h"
#include "text/text_ops.h"

namespace {

bool printable_ascii(const uint8_t *d, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (!(d[i] == '\t' || d[i] == '\n' || d[i] == '\r' || (d[i] >= 0x20 && d[i] < 0x7F)))
      return false;
  return true;
}

bool all_zero(const tandrel_tape &t) {
  static const tandrel_tape zero{};
  return std::memcmp(&t, &zero, sizeof t) == 0;
}

// Structure and spans of an accepted tape; unpacks it first.
void check_sound(tandrel_tape *t, const uint8_t *d, size_t n) {
  tandrel_tape_columns(t);
  FUZZ_CHECK(t->columns_ready == 1 || !t->is_packed, "columns not ready after unpacking");
  FUZZ_CHECK(t->count >= 2 && t->kinds[0] == 0, "no header or no root");
  FUZZ_CHECK(reinterpret_cast<const uint8_t *>(t->source) == d && t->source_len == n,
             "source is not the text");
  std::vector<uint64_t> open;
  for (uint64_t i = 1; i < t->count; i++) {
    const unsigned k = t->kinds[i];
    FUZZ_CHECK(k >= 1 && k <= 10, "entry %llu has kind %u", (unsigned long long)i, k);
    if (k == TANDREL_TAPE_SEQUENCE || k == TANDREL_TAPE_MAPPING) {
      open.push_back(i);
      FUZZ_CHECK(t->starts[i] > i && t->starts[i] < t->count, "opener link out of range");
    } else if (k == TANDREL_TAPE_END) {
      FUZZ_CHECK(!open.empty() && t->starts[i] == open.back(), "closer does not match");
      FUZZ_CHECK(t->starts[open.back()] == i, "opener does not point at its closer");
      open.pop_back();
    } else {
      FUZZ_CHECK(uint64_t{t->starts[i]} + t->lengths[i] <= n, "span beyond the text");
    }
    FUZZ_CHECK(i + 1 < t->count || open.empty(), "containers left open");
  }
  FUZZ_CHECK(open.empty(), "containers left open");
}

void check_converts(tandrel_tape *t) {
  int64_t numbers = 0;
  for (uint64_t i = 0; i < t->count; i++)
    numbers += t->kinds[i] == TANDREL_TAPE_INT || t->kinds[i] == TANDREL_TAPE_FLOAT;
  std::vector<int64_t> ints(t->count);
  std::vector<double> doubles(t->count);
  const int64_t got = tandrel_tape_convert(t, 0, t->count, ints.data(), doubles.data());
  FUZZ_CHECK(got == numbers, "%lld of %lld numbers converted", (long long)got,
             (long long)numbers);
}

std::string entries(const tandrel_tape &t, bool raw_numbers) {
  std::string s;
  for (uint64_t i = 0; i < t.count; i++) {
    unsigned k = t.kinds[i];
    if (raw_numbers && (k == TANDREL_TAPE_INT || k == TANDREL_TAPE_FLOAT))
      k = TANDREL_TAPE_RAW;
    s += std::to_string(k) + ":" + std::to_string(t.starts[i]) + ":" +
         std::to_string(t.lengths[i]) + " ";
  }
  return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  uint64_t at = 0;
  const bool grammar = tdr_json_document(data, size, &at) == 1;
  const bool utf8 = validate(data, size, &at, 0) == 1;
  const bool ascii = printable_ascii(data, size);

  tandrel_tape strict;
  const int st = tandrel_parse_json_tape(text, size, &strict);
  FUZZ_CHECK((st == 0) == (grammar && utf8), "strict tape says %d, validator %d, UTF-8 %d", st,
             grammar, utf8);
  if (st != 0) {
    FUZZ_CHECK(all_zero(strict), "a failed build left the record dirty");
    FUZZ_CHECK(grammar ? st == TANDREL_ERR_ENCODING
                       : st == TANDREL_ERR_SYNTAX || st == TANDREL_ERR_DEPTH,
               "status %d for this fault", st);
  } else {
    check_sound(&strict, data, size);
    check_converts(&strict);
  }

  tandrel_tape lenient;
  const int lst = tandrel_parse_json_tape_lenient(text, size, &lenient);
  if (!ascii) {
    FUZZ_CHECK(lst == st, "lenient %d, strict %d on a text that is not printable ASCII", lst,
               st);
  } else if (st == 0) {
    FUZZ_CHECK(lst == 0, "lenient refuses (%d) what strict accepts", lst);
  }
  if (lst == 0) {
    check_sound(&lenient, data, size);
    if (st == 0)
      FUZZ_CHECK(entries(lenient, ascii) == entries(strict, ascii),
                 "lenient and strict tapes differ");
  } else {
    FUZZ_CHECK(all_zero(lenient), "a failed lenient build left the record dirty");
  }
  tandrel_tape_free(&strict);
  tandrel_tape_free(&lenient);

  int s_tape = -1, s_store = -1, road = -1;
  tandrel_document *a = json_parse_document(data, size, &s_tape, &road);
  tandrel_document *b = json_parse_document(data, size, &s_store, nullptr, false);
  FUZZ_CHECK(s_tape == s_store, "statuses %d (first road %d) and %d", s_tape, road, s_store);
  FUZZ_CHECK((a == nullptr) == (b == nullptr), "one road gave a document, the other none");
  if (a && b) {
    bool ca = true, cb = true;
    const std::string ta = fz::tree_dump(a, &ca), tb = fz::tree_dump(b, &cb);
    FUZZ_CHECK(ca && cb, "a tree did not walk completely");
    FUZZ_CHECK(ta == tb, "tape-backed and store-backed trees differ");
  }
  tandrel_document_free(a);
  tandrel_document_free(b);

  // The document under every index choice, the text also after enough
  // blanks to take the index: status, message and tree as without it.
  std::string padded(TDR_TAPE_INDEX_MIN, ' ');
  padded.append(text, size);
  for (const std::string &t : {std::string(text, size), padded}) {
    const int saved = tdr_json_index_cached.load();
    std::string base;
    for (const int level : {1, 3, 2}) {
      if (level == 2 && !tdr_json_index_choose(tdr_cpu_detect(&tdr_cpu_probe_hw))) continue;
      tdr_json_index_cached.store(level);
      int status = -1;
      tandrel_document *d = json_parse_document(reinterpret_cast<const uint8_t *>(t.data()),
                                                t.size(), &status, nullptr);
      bool complete = true;
      const std::string got = std::to_string(status) + "\n" +
                              (d ? fz::tree_dump(d, &complete)
                                 : std::string(tandrel_last_error(nullptr, nullptr)));
      tandrel_document_free(d);
      FUZZ_CHECK(complete, "a tree did not walk completely (index choice %d)", level);
      if (level == 1)
        base = got;
      else
        FUZZ_CHECK(got == base, "index choice %d gives another document or verdict", level);
    }
    tdr_json_index_cached.store(saved);
  }
  return 0;
}
