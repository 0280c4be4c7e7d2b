// tandrel extract [OPTIONS] PLAN FILE|-: runs an extraction plan over a YAML
// or JSON file and prints the columns it pulls out.
//
//   --json    rows as JSON objects (a JSON array, one row per line)
//   --compat  read with the YAML 1.1 compatibility schema
//
// PLAN is a file holding the plan descriptor (JSON). The default output is
// CSV: a header row of column names, then one line per row; fields that
// hold a comma, a quote or a line break are quoted with quotes doubled;
// null cells are empty, empty strings are written "", booleans true/false,
// floats in their shortest round-trip form. Strict JSON input is read as
// JSON, everything else as YAML; only the first document of a stream is
// read.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "tandrel.h"
#include "tool.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: tandrel extract [--json] [--compat] PLAN FILE|-\n");
  return tool::kExitUsage;
}

void put_csv_field(std::string &out, const char *p, uint64_t n) {
  bool quote = n == 0;
  for (uint64_t i = 0; i < n && !quote; i++)
    quote = p[i] == ',' || p[i] == '"' || p[i] == '\n' || p[i] == '\r';
  if (!quote) {
    out.append(p, n);
    return;
  }
  out += '"';
  for (uint64_t i = 0; i < n; i++) {
    if (p[i] == '"') out += '"';
    out += p[i];
  }
  out += '"';
}

void put_json_string(std::string &out, const char *p, uint64_t n) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  for (uint64_t i = 0; i < n; i++) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  out += '"';
}

// A cell as text, for both forms; false for a null cell. `json` selects
// JSON spelling for strings and for floats without a finite value.
bool cell_text(const tandrel_plan_result *r, uint64_t c, uint64_t row, bool json,
               std::string &out) {
  if (tandrel_plan_result_nulls(r, c)[row]) return false;
  char buf[40];
  switch (tandrel_plan_result_kind(r, c)) {
    case TANDREL_COLUMN_INT:
      std::snprintf(buf, sizeof buf, "%" PRId64, tandrel_plan_result_ints(r, c)[row]);
      out += buf;
      return true;
    case TANDREL_COLUMN_BOOL:
      out += tandrel_plan_result_ints(r, c)[row] ? "true" : "false";
      return true;
    case TANDREL_COLUMN_FLOAT: {
      const double v = tandrel_plan_result_floats(r, c)[row];
      const unsigned n = tdr_d2s_shortest(buf, v);
      if (n) {
        out.append(buf, n);
      } else if (json) {
        return false; // JSON has no infinities or NaN
      } else {
        out += v != v ? "nan" : v < 0 ? "-inf" : "inf";
      }
      return true;
    }
    default: {
      const tdr_span s = tandrel_plan_result_strs(r, c)[row];
      const char *p = reinterpret_cast<const char *>(s.ptr);
      if (json) put_json_string(out, p, s.len);
      else put_csv_field(out, p, s.len);
      return true;
    }
  }
}

std::string render_csv(const tandrel_plan *plan, const tandrel_plan_result *r) {
  std::string out;
  const uint64_t columns = tandrel_plan_column_count(plan);
  for (uint64_t c = 0; c < columns; c++) {
    uint64_t n = 0;
    const char *name = tandrel_plan_column_name(plan, c, &n);
    if (c) out += ',';
    put_csv_field(out, name, n);
  }
  out += '\n';
  const uint64_t rows = tandrel_plan_result_rows(r);
  for (uint64_t row = 0; row < rows; row++) {
    for (uint64_t c = 0; c < columns; c++) {
      if (c) out += ',';
      cell_text(r, c, row, false, out);
    }
    out += '\n';
  }
  return out;
}

std::string render_json(const tandrel_plan *plan, const tandrel_plan_result *r) {
  std::string out = "[";
  const uint64_t columns = tandrel_plan_column_count(plan);
  const uint64_t rows = tandrel_plan_result_rows(r);
  for (uint64_t row = 0; row < rows; row++) {
    out += row ? ",\n{" : "\n{";
    for (uint64_t c = 0; c < columns; c++) {
      uint64_t n = 0;
      const char *name = tandrel_plan_column_name(plan, c, &n);
      if (c) out += ", ";
      put_json_string(out, name, n);
      out += ": ";
      if (!cell_text(r, c, row, true, out)) out += "null";
    }
    out += '}';
  }
  out += rows ? "\n]\n" : "]\n";
  return out;
}

} // namespace

int cmd_extract(int argc, char **argv) {
  bool json = false;
  tandrel_parse_options options{0, 0};
  const char *paths[2] = {nullptr, nullptr};
  int given = 0;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (!std::strcmp(a, "--json")) {
      json = true;
    } else if (!std::strcmp(a, "--compat")) {
      options.schema = 1;
    } else if ((a[0] == '-' && a[1] != '\0') || given == 2) {
      return usage();
    } else {
      paths[given++] = a;
    }
  }
  if (given != 2) return usage();
  const char *plan_path = paths[0], *path = paths[1];

  std::string descriptor, text;
  if (!tool::read_input(plan_path, &descriptor)) return tool::kExitBadInput;
  int status = TANDREL_OK;
  tandrel_plan *plan = tandrel_plan_compile(descriptor.data(), descriptor.size(), &status);
  if (!plan) {
    if (status == TANDREL_ERR_ARG)
      std::fprintf(stderr, "%s:0:0: not a plan descriptor (a mapping of \"kind\", \"path\" and "
                           "\"children\", each child a mapping of \"name\" and \"kind\")\n",
                   plan_path);
    else
      tool::print_last_error(plan_path);
    return tool::kExitBadInput;
  }
  if (!tool::read_input(path, &text)) {
    tandrel_plan_free(plan);
    return tool::kExitBadInput;
  }
  // JSON is read as strict JSON (a document just like YAML's, built
  // faster); anything else, and any text under --compat, as YAML.
  tandrel_document *doc =
      options.schema == 1 ? nullptr : tandrel_parse_json(text.data(), text.size(), nullptr);
  if (!doc) doc = tandrel_parse_ex(text.data(), text.size(), &options, &status);
  if (!doc) {
    tandrel_plan_free(plan);
    if (status == TANDREL_OK) {
      std::fprintf(stderr, "%s:0:0: no document\n", path);
    } else {
      tool::print_last_error(path);
    }
    return tool::kExitBadInput;
  }
  tandrel_plan_result *result = tandrel_document_plan_walk(doc, plan, &status);
  if (!result) {
    std::fprintf(stderr, "%s:0:0: %s\n", path,
                 status == TANDREL_ERR_SYNTAX
                     ? "the data does not have the shape the plan needs (no path: a sequence "
                       "at the root; each path step: a key of a mapping)"
                     : "out of memory");
    tandrel_document_free(doc);
    tandrel_plan_free(plan);
    return tool::kExitBadInput;
  }
  const std::string out = json ? render_json(plan, result) : render_csv(plan, result);
  tandrel_plan_result_free(result);
  tandrel_document_free(doc);
  tandrel_plan_free(plan);
  const bool ok = std::fwrite(out.data(), 1, out.size(), stdout) == out.size() &&
                  std::fflush(stdout) == 0;
  if (!ok) {
    std::fprintf(stderr, "%s:0:0: cannot write the output\n", path);
    return tool::kExitBadInput;
  }
  return tool::kExitOk;
}
