// The fields the json.extract3 and json.extract10 tasks pull out of every
// element of one array: the statuses of twitter.json and the performances
// of citm_catalog.json. Every library stores them into columns (integers,
// doubles, strings, booleans, each with a null flag), so that each run does
// the work a columnar consumer needs.
#ifndef TANDREL_BENCH_EXTRACT_FIELDS_H
#define TANDREL_BENCH_EXTRACT_FIELDS_H

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "peer_case.h"

enum extract_kind { EX_INT = 0, EX_FLOAT = 1, EX_STR = 2, EX_BOOL = 3 };

struct extract_field {
  const char *name;
  extract_kind kind;
};

struct extract_spec {
  const char *file;  // input name
  const char *array; // top-level key of the array
  extract_field fields[10];
};

inline const extract_spec kExtractSpecs[] = {
    {"twitter.json",
     "statuses",
     {{"id", EX_INT},
      {"text", EX_STR},
      {"retweet_count", EX_INT},
      {"favorite_count", EX_INT},
      {"favorited", EX_BOOL},
      {"retweeted", EX_BOOL},
      {"lang", EX_STR},
      {"created_at", EX_STR},
      {"source", EX_STR},
      {"id_str", EX_STR}}},
    {"citm_catalog.json",
     "performances",
     {{"id", EX_INT},
      {"eventId", EX_INT},
      {"start", EX_INT},
      {"venueCode", EX_STR},
      {"name", EX_STR},
      {"logo", EX_STR},
      {"seatMapImage", EX_STR},
      {"prices", EX_INT},
      {"seatCategories", EX_INT},
      {"missing", EX_FLOAT}}},
};

// The fields extracted from an input, or null when the extract tasks do not
// apply to it.
inline const extract_spec *extract_spec_for(const bench_input &in) {
  for (const extract_spec &s : kExtractSpecs)
    if (in.group == "json" && in.name == s.file) return &s;
  return nullptr;
}

// 3 or 10, from the task name (json.extract3, json.extract10 and their
// .text forms).
inline int extract_field_count(const char *task) {
  return std::strncmp(task, "json.extract10", 14) == 0 ? 10 : 3;
}

// The plan descriptor of the first `n` fields of a field list.
inline std::string extract_descriptor(const extract_spec &s, int n) {
  static const char *const kinds[] = {"int", "float", "str", "bool"};
  std::string d = std::string(R"({"kind":"seq","path":")") + s.array + R"(","children":[)";
  for (int i = 0; i < n; i++)
    d += std::string(i ? "," : "") + R"({"name":")" + s.fields[i].name + R"(","kind":")" +
         kinds[s.fields[i].kind] + "\"}";
  return d + "]}";
}

// Column storage the peers fill: cleared per run (keeping its capacity, as
// a consumer reusing its buffers would), one row appended per element.
struct extract_columns {
  struct column {
    std::vector<int64_t> ints;
    std::vector<double> floats;
    std::vector<std::string_view> strs;
    std::vector<uint8_t> nulls;
  };
  column cols[10];
  size_t rows = 0;
  void clear(int n) {
    rows = 0;
    for (int i = 0; i < n; i++) {
      cols[i].ints.clear();
      cols[i].floats.clear();
      cols[i].strs.clear();
      cols[i].nulls.clear();
    }
  }
  void add_row(int n) {
    rows++;
    for (int i = 0; i < n; i++) {
      cols[i].ints.push_back(0);
      cols[i].floats.push_back(0);
      cols[i].strs.emplace_back();
      cols[i].nulls.push_back(1);
    }
  }
  void set_int(int c, int64_t v) { cols[c].ints.back() = v, cols[c].nulls.back() = 0; }
  void set_float(int c, double v) { cols[c].floats.back() = v, cols[c].nulls.back() = 0; }
  void set_str(int c, std::string_view v) {
    cols[c].strs.back() = v, cols[c].nulls.back() = 0;
  }
  // Folds what was stored into the tally.
  void tally(int n, const extract_field *fields, run_tally &t) const {
    for (int c = 0; c < n; c++)
      for (size_t r = 0; r < rows; r++) {
        if (cols[c].nulls[r]) {
          t.node();
        } else if (fields[c].kind == EX_STR) {
          t.text(cols[c].strs[r].data(), cols[c].strs[r].size());
        } else if (fields[c].kind == EX_FLOAT) {
          uint64_t bits;
          std::memcpy(&bits, &cols[c].floats[r], sizeof bits);
          t.number(bits);
        } else {
          t.number(static_cast<uint64_t>(cols[c].ints[r]));
        }
      }
  }
};

// What every extract job starts from: the field count and the input's field
// list.
class extract_job_base : public bench_job {
public:
  explicit extract_job_base(int fields) : n_(fields) {}
  bool setup(const bench_input &in, std::string &err) override {
    in_ = &in;
    spec_ = extract_spec_for(in);
    if (!spec_) err = "no fields to extract from this input";
    return spec_ != nullptr;
  }

protected:
  int n_;
  const extract_spec *spec_ = nullptr;
};

// The case maker of an extract job for `Fields` fields.
template <class Job, int Fields> std::unique_ptr<bench_job> make_extract_job() {
  return std::make_unique<Job>(Fields);
}

#endif
