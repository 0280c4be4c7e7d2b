// Property: plans and schema descriptors answer any input safely, and the
// two plan walks agree.
//
//  1. The input as a plan descriptor: tandrel_plan_compile returns a plan
//     or one of the statuses it documents; a plan it returns runs over a
//     fixed document on both walks with the same rows.
//  2. The input as JSON: a plan made from the document's own keys (path
//     and columns, kinds chosen by the input) finds the same rows and the
//     same cells on the tape walk (strict and lenient tapes) and on the
//     document walk. The documented differences are allowed: tape strings
//     are the text as written (compared after decoding), and an integer
//     beyond 64 bits fills a float cell on the tape only.
//  3. The input as JSON text, valid or not, under the plans of checks 1 and
//     2 and two fixed ones: tandrel_json_plan_walk gives exactly what the
//     tape road gives (the strict tape, then the tape walk): the same
//     status and last error, and equal results cell for cell, string
//     offsets included; and so does each road of the walk over text this
//     CPU runs (the byte walk, the token walk over each index kernel).
//  4. The input as YAML text under a descriptor array drawn from the
//     input's hash (random kinds, types, flags, child ranges, names,
//     reserved fields, slots): an array that breaks a rule gives status 6;
//     any other gives a documented status, with every count within its
//     slot's capacity (slots are exactly sized heap blocks, so a write past
//     one is caught by AddressSanitizer).
//
// fuzz-needs: tandrel_plan_compile tandrel_json_plan_walk tandrel_tape_plan_walk tandrel_document_plan_walk tandrel_schema_load tandrel_parse_json_tape
// fuzz-seeds: bench/json JSONTestSuite yaml-test-suite
// fuzz-dict: json
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "plan/plan.h"
#include "tandrel.h"

namespace {

struct Walks {
  tandrel_plan_result *tape = nullptr, *lenient = nullptr, *doc = nullptr;
  int tape_status = -1, lenient_status = -1, doc_status = -1;
  ~Walks() {
    tandrel_plan_result_free(tape);
    tandrel_plan_result_free(lenient);
    tandrel_plan_result_free(doc);
  }
};

std::string tape_str(const tandrel_plan_result *r, uint64_t c, uint64_t row, const char *src) {
  const uint32_t off = tandrel_plan_result_str_offs(r, c)[row];
  const uint32_t len = tandrel_plan_result_str_lens(r, c)[row];
  std::string out(len, '\0');
  out.resize(tdr_finish_double_into(reinterpret_cast<const uint8_t *>(src), off, off + len,
                                    reinterpret_cast<uint8_t *>(out.data()), len));
  return out;
}

// Two results of one plan: tape (strings as offsets into `src`) against
// document.
void same_rows(const tandrel_plan_result *t, const tandrel_plan_result *d, const char *src,
               uint64_t src_len) {
  FUZZ_CHECK(tandrel_plan_result_rows(t) == tandrel_plan_result_rows(d), "rows %llu vs %llu",
             (unsigned long long)tandrel_plan_result_rows(t),
             (unsigned long long)tandrel_plan_result_rows(d));
  const uint64_t rows = tandrel_plan_result_rows(t);
  for (uint64_t c = 0; tandrel_plan_result_kind(t, c) >= 0; c++) {
    const int kind = tandrel_plan_result_kind(t, c);
    FUZZ_CHECK(kind == tandrel_plan_result_kind(d, c), "column kinds");
    for (uint64_t row = 0; row < rows; row++) {
      const bool tn = tandrel_plan_result_nulls(t, c)[row],
                 dn = tandrel_plan_result_nulls(d, c)[row];
      if (kind == TANDREL_COLUMN_STR && !tn) {
        const uint32_t off = tandrel_plan_result_str_offs(t, c)[row];
        const uint32_t len = tandrel_plan_result_str_lens(t, c)[row];
        FUZZ_CHECK(uint64_t{off} + len <= src_len, "string cell outside the source");
        fz::touch(src + off, len);
      }
      if (kind == TANDREL_COLUMN_FLOAT && !tn && dn) {
        // An integer beyond 64 bits: a float on the tape, null in the document.
        FUZZ_CHECK(tandrel_plan_result_floats(t, c)[row] != 0,
                   "float cell %llu/%llu only on the tape", (unsigned long long)c,
                   (unsigned long long)row);
        continue;
      }
      FUZZ_CHECK(tn == dn, "null flags of column %llu row %llu: tape %d document %d",
                 (unsigned long long)c, (unsigned long long)row, tn, dn);
      if (tn) continue;
      switch (kind) {
      case TANDREL_COLUMN_FLOAT: {
        const double a = tandrel_plan_result_floats(t, c)[row],
                     b = tandrel_plan_result_floats(d, c)[row];
        FUZZ_CHECK(std::memcmp(&a, &b, sizeof a) == 0, "float %.17g vs %.17g", a, b);
        break;
      }
      case TANDREL_COLUMN_STR: {
        const tdr_span s = tandrel_plan_result_strs(d, c)[row];
        fz::touch(s.ptr, s.len);
        const std::string a = tape_str(t, c, row, src);
        FUZZ_CHECK(a == std::string(reinterpret_cast<const char *>(s.ptr), s.len),
                   "string cell of column %llu row %llu", (unsigned long long)c,
                   (unsigned long long)row);
        break;
      }
      default:
        FUZZ_CHECK(tandrel_plan_result_ints(t, c)[row] == tandrel_plan_result_ints(d, c)[row],
                   "int cell of column %llu row %llu", (unsigned long long)c,
                   (unsigned long long)row);
      }
    }
  }
}

// The last error as one text, to compare two roads by.
std::string error_now() {
  uint64_t off = 0;
  const uint32_t kind = tandrel_last_error_kind(&off);
  const char *msg = tandrel_last_error(nullptr, nullptr);
  return std::to_string(kind) + "@" + std::to_string(off) + ":" + (msg ? msg : "");
}

// Check 3: the walk over the text against the tape road, on any text.
void text_walk_agrees(const tandrel_plan *plan, const std::string &json) {
  tandrel_tape scratch;
  tandrel_parse_json_tape("x", 1, &scratch); // both roads start from one last error
  tandrel_tape tape;
  int tape_status = tandrel_parse_json_tape(json.data(), json.size(), &tape);
  tandrel_plan_result *want = nullptr;
  if (tape_status == 0) {
    want = tandrel_tape_plan_walk(&tape, plan, &tape_status);
    tandrel_tape_free(&tape);
  }
  const std::string tape_error = error_now();
  tandrel_parse_json_tape("x", 1, &scratch);
  int text_status = -1;
  tandrel_plan_result *got =
      tandrel_json_plan_walk(json.data(), json.size(), plan, &text_status);
  FUZZ_CHECK(text_status == tape_status, "text walk status %d, tape road %d", text_status,
             tape_status);
  FUZZ_CHECK((got != nullptr) == (want != nullptr), "text walk result and tape road disagree");
  FUZZ_CHECK(error_now() == tape_error, "last errors: text walk %s, tape road %s",
             error_now().c_str(), tape_error.c_str());
  if (got && want) {
    const uint64_t rows = tandrel_plan_result_rows(want);
    FUZZ_CHECK(tandrel_plan_result_rows(got) == rows, "rows %llu vs %llu",
               (unsigned long long)tandrel_plan_result_rows(got), (unsigned long long)rows);
    for (uint64_t c = 0; tandrel_plan_result_kind(want, c) >= 0; c++) {
      const int kind = tandrel_plan_result_kind(want, c);
      FUZZ_CHECK(kind == tandrel_plan_result_kind(got, c), "column kinds");
      FUZZ_CHECK(std::memcmp(tandrel_plan_result_nulls(got, c),
                             tandrel_plan_result_nulls(want, c), rows) == 0,
                 "null flags of column %llu", (unsigned long long)c);
      for (uint64_t row = 0; row < rows; row++) {
        if (tandrel_plan_result_nulls(want, c)[row]) continue;
        bool same;
        if (kind == TANDREL_COLUMN_STR) {
          same = tandrel_plan_result_str_offs(got, c)[row] ==
                     tandrel_plan_result_str_offs(want, c)[row] &&
                 tandrel_plan_result_str_lens(got, c)[row] ==
                     tandrel_plan_result_str_lens(want, c)[row];
        } else if (kind == TANDREL_COLUMN_FLOAT) {
          same = std::memcmp(&tandrel_plan_result_floats(got, c)[row],
                             &tandrel_plan_result_floats(want, c)[row], sizeof(double)) == 0;
        } else {
          same = tandrel_plan_result_ints(got, c)[row] ==
                 tandrel_plan_result_ints(want, c)[row];
        }
        FUZZ_CHECK(same, "cell of column %llu row %llu", (unsigned long long)c,
                   (unsigned long long)row);
      }
    }
  }
  // Every road of the walk over text this CPU runs (the byte walk, the
  // token walk over each index kernel) settles the same texts with the same
  // results, cell for cell.
  for (int level : {PLAN_TEXT_BYTES, PLAN_TEXT_TOKENS_PORTABLE, PLAN_TEXT_TOKENS_AVX512}) {
    if (level == PLAN_TEXT_TOKENS_AVX512 && plan_text_walk_best() != level) continue;
    tandrel_plan_result *road =
        plan_text_walk_at(reinterpret_cast<const uint8_t *>(json.data()), json.size(), plan,
                          level);
    FUZZ_CHECK((road != nullptr) == (want != nullptr), "text road %d settles %s", level,
               road ? "a text the tape road refuses" : "nothing");
    if (road && want) {
      const uint64_t rows = tandrel_plan_result_rows(want);
      FUZZ_CHECK(tandrel_plan_result_rows(road) == rows, "text road %d rows", level);
      for (uint64_t c = 0; tandrel_plan_result_kind(want, c) >= 0; c++) {
        const int kind = tandrel_plan_result_kind(want, c);
        FUZZ_CHECK(std::memcmp(tandrel_plan_result_nulls(road, c),
                               tandrel_plan_result_nulls(want, c), rows) == 0,
                   "text road %d null flags", level);
        const bool str = kind == TANDREL_COLUMN_STR;
        const void *a = str ? static_cast<const void *>(tandrel_plan_result_str_offs(road, c))
                        : kind == TANDREL_COLUMN_FLOAT
                            ? static_cast<const void *>(tandrel_plan_result_floats(road, c))
                            : static_cast<const void *>(tandrel_plan_result_ints(road, c));
        const void *b = str ? static_cast<const void *>(tandrel_plan_result_str_offs(want, c))
                        : kind == TANDREL_COLUMN_FLOAT
                            ? static_cast<const void *>(tandrel_plan_result_floats(want, c))
                            : static_cast<const void *>(tandrel_plan_result_ints(want, c));
        for (uint64_t row = 0; row < rows; row++) {
          if (tandrel_plan_result_nulls(want, c)[row]) continue;
          const size_t w = str ? 4 : 8;
          bool same = std::memcmp(static_cast<const char *>(a) + row * w,
                                  static_cast<const char *>(b) + row * w, w) == 0;
          if (str)
            same = same && tandrel_plan_result_str_lens(road, c)[row] ==
                               tandrel_plan_result_str_lens(want, c)[row];
          FUZZ_CHECK(same, "text road %d cell of column %llu row %llu", level,
                     (unsigned long long)c, (unsigned long long)row);
        }
      }
    }
    tandrel_plan_result_free(road);
  }
  tandrel_plan_result_free(got);
  tandrel_plan_result_free(want);
}

void run_plan(const tandrel_plan *plan, const std::string &json) {
  text_walk_agrees(plan, json);
  tandrel_tape strict{}, lenient{};
  if (tandrel_parse_json_tape(json.data(), json.size(), &strict) != 0) return;
  FUZZ_CHECK(tandrel_parse_json_tape_lenient(json.data(), json.size(), &lenient) == 0,
             "the lenient tape refuses strict JSON");
  tandrel_document *doc = tandrel_parse_json(json.data(), json.size(), nullptr);
  FUZZ_CHECK(doc, "the JSON document refuses what the tape accepts");
  Walks w;
  w.tape = tandrel_tape_plan_walk(&strict, plan, &w.tape_status);
  w.lenient = tandrel_tape_plan_walk(&lenient, plan, &w.lenient_status);
  w.doc = tandrel_document_plan_walk(doc, plan, &w.doc_status);
  FUZZ_CHECK(w.tape_status == w.doc_status && w.lenient_status == w.doc_status,
             "statuses: tape %d lenient %d document %d", w.tape_status, w.lenient_status,
             w.doc_status);
  FUZZ_CHECK((w.doc != nullptr) == (w.doc_status == 0), "result and status disagree");
  if (w.doc) {
    same_rows(w.tape, w.doc, json.data(), json.size());
    same_rows(w.lenient, w.doc, json.data(), json.size());
  }
  tandrel_document_free(doc);
  tandrel_tape_free(&strict);
  tandrel_tape_free(&lenient);
}

std::string json_quote(const char *p, uint64_t n) {
  std::string out = "\"";
  for (uint64_t i = 0; i < n; i++) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string key_text(const tandrel_node *k) {
  uint64_t n = 0;
  const char *p = tandrel_node_value(k, &n);
  return p ? std::string(p, n) : std::string();
}

// Check 2: a plan from the document's own keys.
void plan_from_keys(const std::string &json, uint64_t h) {
  tandrel_document *doc = tandrel_parse_json(json.data(), json.size(), nullptr);
  if (!doc) return;
  tandrel_node *target = tandrel_document_root(doc, 0);
  std::string path;
  if (tandrel_node_kind(target) == TANDREL_NODE_MAPPING) {
    const uint32_t n = tandrel_node_map_count(target);
    for (uint32_t i = 0; i < n && i < 8; i++) {
      tandrel_node *k, *v;
      tandrel_node_map_at(target, i, &k, &v);
      if (tandrel_node_kind(v) == TANDREL_NODE_SCALAR) continue;
      const std::string name = key_text(k);
      if (name.empty()) continue;
      path = json_quote(name.data(), name.size());
      target = v;
      break;
    }
  }
  std::vector<std::string> names;
  const uint64_t kids = tandrel_node_children(target, nullptr, 0);
  std::vector<tandrel_node *> all(kids < 16 ? kids : 16);
  tandrel_node_children(target, all.data(), all.size());
  for (tandrel_node *row : all) {
    const uint32_t pairs = tandrel_node_map_count(row);
    for (uint32_t i = 0; i < pairs && names.size() < 8; i++) {
      tandrel_node *k;
      tandrel_node_map_at(row, i, &k, nullptr);
      const std::string name = key_text(k);
      bool seen = name.empty();
      for (const std::string &s : names) seen |= s == name;
      if (!seen) names.push_back(name);
    }
  }
  tandrel_document_free(doc);
  // A column no row has (its cells stay null): a name none of the keys is.
  std::string absent = "zz";
  for (bool taken = true; taken;) {
    taken = false;
    for (const std::string &s : names) taken |= s == absent;
    if (taken) absent += 'z';
  }
  names.push_back(absent);
  static const char *const kinds[] = {"int", "float", "str", "bool"};
  std::string desc = R"({"kind":"seq",)";
  if (!path.empty()) desc += R"("path":)" + path + ",";
  desc += R"("children":[)";
  for (size_t i = 0; i < names.size(); i++)
    desc += std::string(i ? "," : "") + R"({"name":)" +
            json_quote(names[i].data(), names[i].size()) + R"(,"kind":")" +
            kinds[(h >> (2 * i)) & 3] + "\"}";
  desc += "]}";
  int status = -1;
  tandrel_plan *plan = tandrel_plan_compile(desc.data(), desc.size(), &status);
  FUZZ_CHECK(plan, "a plan made from the document's keys does not compile (%d): %s", status,
             desc.c_str());
  run_plan(plan, json);
  tandrel_plan_free(plan);
}

// Check 4: a descriptor array drawn from `h`, with a reference of the rules.
struct Rng {
  uint64_t s;
  uint32_t next(uint32_t n) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>((s >> 33) % n);
  }
};

size_t element_size(const tdr_schema_node &d) {
  if (d.kind == TANDREL_SCHEMA_SPAN) return 16;
  if (d.kind != TANDREL_SCHEMA_SCALAR) return 0;
  static const size_t sizes[] = {16, 8, 8, 1, 0, 24};
  return d.type < 6 ? sizes[d.type] : 0;
}

void descriptors(const uint8_t *data, size_t size, uint64_t h) {
  static const char *const names[] = {nullptr, "a", "b", "c", "x", "key"};
  Rng rng{h | 1};
  const uint32_t count = 1 + rng.next(8);
  std::vector<tdr_schema_node> nodes(count);
  bool valid = true;
  for (tdr_schema_node &d : nodes) {
    d.name = names[rng.next(6)];
    d.kind = static_cast<uint8_t>(rng.next(9) < 8 ? rng.next(4) : 4 + rng.next(250));
    d.type = static_cast<uint8_t>(rng.next(9) < 8 ? rng.next(6) : 6 + rng.next(250));
    d.flags = static_cast<uint8_t>(rng.next(4));
    d.first_child = rng.next(16) == 0 ? 0xfffffff0u + rng.next(16) : rng.next(count + 2);
    d.child_count = rng.next(16) == 0 ? -1 - int32_t(rng.next(4))
                                      : int32_t(rng.next(count + 1));
    d.reserved = rng.next(24) == 0 ? 1 + rng.next(7) : 0;
  }
  std::vector<std::vector<uint8_t>> storage(count);
  std::vector<tdr_schema_out> outs(count);
  for (uint32_t i = 0; i < count; i++) {
    const uint32_t cap = rng.next(5);
    const size_t bytes = cap * element_size(nodes[i]);
    storage[i].resize(bytes);
    const bool no_data = rng.next(12) == 0;
    outs[i] = tdr_schema_out{no_data || bytes == 0 ? nullptr : storage[i].data(), cap, 77};
  }
  for (uint32_t i = 0; i < count && valid; i++) {
    const tdr_schema_node &d = nodes[i];
    valid = d.reserved == 0 && d.kind < 4 && (d.kind != 0 || d.type < 6);
    if (valid && d.kind == TANDREL_SCHEMA_MAPPING) {
      valid = d.child_count >= 0 && uint64_t{d.first_child} + uint64_t(d.child_count) <= count;
      for (int32_t m = 0; valid && m < d.child_count; m++)
        valid = nodes[d.first_child + m].name;
    }
    if (valid && d.kind == TANDREL_SCHEMA_SEQUENCE) valid = d.first_child < count;
    const bool counter = d.kind == 0 && d.type == TANDREL_SCHEMA_COUNT;
    if (valid && !outs[i].data && outs[i].capacity > 0 && !counter) valid = false;
  }
  const int status = tandrel_schema_load(reinterpret_cast<const char *>(data), size,
                                         int(h & 1), nodes.data(), count, TANDREL_SCHEMA_ABI,
                                         outs.data());
  if (!valid) {
    FUZZ_CHECK(status == TANDREL_ERR_ARG, "a malformed descriptor array gave status %d",
               status);
    return;
  }
  FUZZ_CHECK(status == 0 || status == 1 || status == 2 || status == 3 || status == 4 ||
                 status == 9,
             "schema load status %d", status);
  for (uint32_t i = 0; i < count; i++) {
    FUZZ_CHECK(outs[i].count <= outs[i].capacity, "slot %u: count %u over capacity %u", i,
               outs[i].count, outs[i].capacity);
    // Text elements in the input lie inside it.
    if (nodes[i].kind == 0 && nodes[i].type == TANDREL_SCHEMA_TEXT)
      for (uint32_t e = 0; e < outs[i].count; e++) {
        tdr_schema_text t;
        std::memcpy(&t, storage[i].data() + e * 16, 16);
        FUZZ_CHECK(uint64_t{t.offset} + t.length <= size, "text element outside the input");
        fz::touch(data + t.offset, t.length);
      }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < size; i++) h = (h ^ data[i]) * 1099511628211ull;

  int status = -1;
  tandrel_plan *plan = tandrel_plan_compile(text.data(), text.size(), &status);
  FUZZ_CHECK((plan != nullptr) == (status == 0), "plan and status disagree (%d)", status);
  FUZZ_CHECK(status == 0 || status == 1 || status == 2 || status == 3 || status == 4 ||
                 status == 6,
             "compile status %d", status);
  if (plan) {
    static const std::string fixed =
        R"({"data":[{"id":1,"name":"a\u00e9","ok":true},{"id":2.5,"name":7},5],)"
        R"("items":{"x":{"id":3},"y":{"caf\u00e9":"z"}},"a":{"b":[{"c":null}]}})";
    run_plan(plan, fixed);
    run_plan(plan, text);
    tandrel_plan_free(plan);
  }
  // Two fixed plans over the input as JSON, whatever it holds.
  static const char *const kFixed[] = {
      R"({"kind":"seq","children":[{"name":"id","kind":"int"},{"name":"name","kind":"str"},)"
      R"({"name":"a","kind":"float"},{"name":"ok","kind":"bool"}]})",
      R"({"kind":"map","path":["data"],"children":[{"name":"id","kind":"str"},)"
      R"({"name":"b","kind":"int"}]})"};
  for (const char *d : kFixed) {
    tandrel_plan *p = tandrel_plan_compile(d, std::strlen(d), nullptr);
    FUZZ_CHECK(p, "a fixed plan does not compile");
    text_walk_agrees(p, text);
    tandrel_plan_free(p);
  }
  plan_from_keys(text, h);
  descriptors(data, size, h);
  return 0;
}
