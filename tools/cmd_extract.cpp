// tandrel extract [OPTIONS] PLAN [FILE|-]: runs an extraction plan over a
// YAML or JSON file (standard input without FILE) and prints the columns it
// pulls out, as CSV or, with --json, as a JSON array of row objects.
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

const tool::Option kJson{"--json", nullptr,
                         "rows as JSON objects (a JSON array, one row per line)"};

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
    if (json)
      put_json_string(out, p, s.len);
    else
      put_csv_field(out, p, s.len);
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
  const tool::Command command{
      "extract",
      "PLAN [FILE|-]",
      "Prints the columns the plan in file PLAN pulls out of the input "
      "(standard input without FILE), as CSV.",
      {&kJson, &tool::kParseOptions[0], &tool::kParseOptions[1], &tool::kParseOptions[2]}};
  tool::Args args;
  if (int rc = tool::parse_args(command, argc, argv, &args); rc != tool::kExitOk || args.help)
    return rc;
  bool json = false;
  tool::ParseSettings parse;
  for (const tool::Given &g : args.options) {
    if (tool::apply_parse_option(g, &parse)) continue;
    if (g.option == &kJson) json = true;
  }
  if (args.files.empty() || args.files.size() > 2) return tool::usage(command);
  const char *plan_path = args.files[0];
  const char *path = args.files.size() == 2 ? args.files[1] : "-";
  if (!std::strcmp(plan_path, "-") && !std::strcmp(path, "-")) {
    std::fprintf(stderr,
                 "tandrel extract: PLAN and the input cannot both be standard input\n");
    return tool::usage(command);
  }

  std::string descriptor, text;
  if (!tool::read_input(plan_path, &descriptor)) return tool::kExitBadInput;
  int status = TANDREL_OK;
  tandrel_plan *plan = tandrel_plan_compile(descriptor.data(), descriptor.size(), &status);
  if (!plan) {
    if (status == TANDREL_ERR_ARG)
      tool::print_error(plan_path,
                        "not a plan descriptor (a mapping of \"kind\", \"path\" and "
                        "\"children\", each child a mapping of \"name\" and "
                        "\"kind\")");
    else
      tool::print_last_error(plan_path, &descriptor);
    return tool::kExitBadInput;
  }
  if (!tool::read_input(path, &text)) {
    tandrel_plan_free(plan);
    return tool::kExitBadInput;
  }
  // JSON is read as strict JSON (a document just like YAML's, built
  // faster); anything else, and any text under --compat, as YAML.
  tandrel_document *doc = parse.compat ? nullptr
                                       : tandrel_parse_json(text.data(), text.size(), nullptr);
  bool failed = false;
  if (!doc) doc = tool::parse_document(text, parse, path, &failed);
  if (!doc) {
    tandrel_plan_free(plan);
    if (!failed) tool::print_error(path, "no document");
    return tool::kExitBadInput;
  }
  tandrel_plan_result *result = tandrel_document_plan_walk(doc, plan, &status);
  if (!result) {
    tool::print_error(path, status == TANDREL_ERR_SYNTAX
                                ? "the data does not have the shape the plan needs (no path: "
                                  "a sequence at the root; each path step: a key of a mapping)"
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
    tool::print_error(path, "cannot write the output");
    return tool::kExitBadInput;
  }
  return tool::kExitOk;
}
