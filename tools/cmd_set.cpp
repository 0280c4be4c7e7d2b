// tandrel set [OPTIONS] FILE PATH VALUE: changes one value of a YAML file
// and writes the document back as YAML.
//
//   PATH   the node to change, as tandrel_node_path reads it: keys joined by
//          dots, item indexes in brackets or as digits ("http.port",
//          "servers[0].name", "servers.0.name"); keys holding '.' or '['
//          in double quotes. The last step may name a key the mapping does
//          not have yet (it is added at the end) or the index one past a
//          sequence's last item (the value is appended). Earlier steps look
//          through aliases and merge keys; a key found only through a merge
//          is added to the mapping itself, overriding the merged one.
//   VALUE  parsed as YAML: a scalar (9090 is an integer, "9090" a string,
//          an empty VALUE null) or a flow collection ([a, b], {k: v}). A
//          plain string replacing a quoted one keeps its quotes. A VALUE
//          that starts with '-' and is not a number ("-x", "- a") goes
//          after "--", as any operand that looks like an option does.
//   -i, --in-place  rewrite FILE instead of writing to standard output.
//   The parse options (--compat) apply to FILE and VALUE alike.
//
// Only the first document of FILE is changed; the others are written as
// they were. Comments are not kept (the document model has none).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "tandrel.h"
#include "tool.h"

namespace {

const tool::Option kInPlace{"--in-place", nullptr,
                            "rewrite FILE instead of writing to standard output"};
const tool::Option kInPlaceShort{"-i", nullptr, "the same as --in-place"};

// Where the last step of a path starts: the offset of its '.' or '[' (0
// when the path has one step). Quoted keys are skipped whole.
size_t last_step(const std::string &path) {
  size_t at = 0;
  bool quoted = false;
  for (size_t i = 0; i < path.size(); i++) {
    const char c = path[i];
    if (quoted) {
      if (c == '\\')
        i++;
      else if (c == '"')
        quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '.' || c == '[') {
      at = i;
    }
  }
  return at;
}

// The last step: a key (unquoted) or an index.
struct Step {
  bool is_index = false; // written [n]
  bool digits = false;   // a bare key of digits (an index on a sequence)
  std::string key;
  uint64_t index = 0;
  bool ok = true;
};

Step parse_step(const std::string &s) {
  Step st;
  if (!s.empty() && s[0] == '[') {
    st.is_index = true;
    if (s.size() < 3 || s.back() != ']') st.ok = false;
    for (size_t i = 1; st.ok && i + 1 < s.size(); i++) {
      if (s[i] < '0' || s[i] > '9' || st.index > 0xffffffffull)
        st.ok = false;
      else
        st.index = st.index * 10 + static_cast<uint64_t>(s[i] - '0');
    }
    return st;
  }
  if (!s.empty() && s[0] == '"') {
    for (size_t i = 1; i + 1 < s.size(); i++) {
      if (s[i] == '\\') i++;
      st.key += s[i];
    }
    return st;
  }
  st.key = s;
  st.digits = !s.empty() && s.size() <= 10 &&
              s.find_first_not_of("0123456789") == std::string::npos;
  if (st.digits) st.index = std::strtoull(s.c_str(), nullptr, 10);
  return st;
}

// Copies the node `n` of another document into `to`, with its tags,
// anchors and aliases. Null when the library refused something.
struct Copier {
  tandrel_document *to;
  std::map<uint32_t, tandrel_node *> made; // source node -> its copy

  tandrel_node *copy(tandrel_node *n) {
    tandrel_node *out = nullptr;
    uint64_t len = 0;
    switch (tandrel_node_kind(n)) {
    case TANDREL_NODE_SCALAR: {
      const char *v = tandrel_node_value(n, &len);
      int style = tandrel_node_style(n);
      out = tandrel_node_new_scalar(to, v, len, style ? style : TANDREL_STYLE_PLAIN);
      break;
    }
    case TANDREL_NODE_SEQUENCE: {
      out = tandrel_node_new_sequence(to);
      for (uint32_t i = 0; out && i < tandrel_node_seq_count(n); i++) {
        tandrel_node *item = copy(tandrel_node_seq_at(n, i));
        if (!item || tandrel_node_seq_add(out, item) != TANDREL_OK) return nullptr;
      }
      break;
    }
    case TANDREL_NODE_MAPPING: {
      out = tandrel_node_new_mapping(to);
      for (uint32_t i = 0; out && i < tandrel_node_map_count(n); i++) {
        tandrel_node *k = nullptr, *v = nullptr;
        if (tandrel_node_map_at(n, i, &k, &v) != 0) return nullptr;
        tandrel_node *ck = copy(k), *cv = ck ? copy(v) : nullptr;
        if (!cv || tandrel_node_map_add_node(out, ck, cv) != TANDREL_OK) return nullptr;
      }
      break;
    }
    default: { // an alias of a node copied before it
      const char *name = tandrel_node_value(n, &len);
      auto it = made.find(tandrel_node_id(tandrel_node_alias_target(n)));
      if (it == made.end()) return nullptr;
      return tandrel_node_new_alias(to, it->second, name, static_cast<uint32_t>(len));
    }
    }
    if (!out) return nullptr;
    const char *tag = tandrel_node_tag(n, &len);
    if (tag && tandrel_node_set_tag(out, tag, static_cast<uint32_t>(len)) != TANDREL_OK)
      return nullptr;
    const char *anchor = tandrel_node_anchor(n, &len);
    if (anchor &&
        tandrel_node_set_anchor(out, anchor, static_cast<uint32_t>(len)) != TANDREL_OK)
      return nullptr;
    made[tandrel_node_id(n)] = out;
    return out;
  }
};

// Why the document could not be written. The writers name one reason,
// an alias left without its anchor (say, the anchored node was replaced);
// anything else is memory or the output.
const char *write_failure() {
  const char *m = tandrel_last_error(nullptr, nullptr);
  return std::strncmp(m, "alias ", 6) == 0 ? m : "cannot write the document";
}

int write_stdout(void *, const char *data, uint64_t len) {
  return std::fwrite(data, 1, len, stdout) == len ? 0 : 1;
}

// Rewrites `path` with `text` through a temporary file in the same folder,
// renamed over it once complete; the file keeps its permission bits.
bool write_file(const char *path, const char *text, uint64_t len) {
  struct stat st;
  if (stat(path, &st) != 0) return false;
  std::string tmp = std::string(path) + ".tandrel-XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = fchmod(fd, st.st_mode & 07777) == 0;
  for (uint64_t done = 0; ok && done < len;) {
    ssize_t n = write(fd, text + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<uint64_t>(n);
  }
  ok = close(fd) == 0 && ok;
  if (ok) ok = std::rename(tmp.c_str(), path) == 0;
  if (!ok) std::remove(tmp.c_str());
  return ok;
}

} // namespace

int cmd_set(int argc, char **argv) {
  const tool::Command command{
      "set",
      "FILE PATH VALUE",
      "Changes the value at PATH (a.b[0].c) to VALUE (YAML) and writes "
      "the document as YAML; a VALUE starting with - that is not a "
      "number goes after --.",
      {&kInPlace, &kInPlaceShort, &tool::kParseOptions[0], &tool::kParseOptions[1],
       &tool::kParseOptions[2]}};
  tool::Args args;
  if (int rc = tool::parse_args(command, argc, argv, &args); rc != tool::kExitOk || args.help)
    return rc;
  bool in_place = false;
  tool::ParseSettings parse;
  for (const tool::Given &g : args.options) {
    if (tool::apply_parse_option(g, &parse)) continue;
    if (g.option == &kInPlace || g.option == &kInPlaceShort) in_place = true;
  }
  if (args.files.size() != 3) return tool::usage(command);
  const char *file = args.files[0];
  const std::string path = args.files[1], value_text = args.files[2];
  if (in_place && !std::strcmp(file, "-")) {
    std::fprintf(stderr, "tandrel set: --in-place needs a FILE, not standard input\n");
    return tool::usage(command);
  }
  const std::string name = std::strcmp(file, "-") ? file : "<stdin>";

  std::string text;
  if (!tool::read_input(file, &text)) return tool::kExitBadInput;
  bool failed = false;
  tandrel_document *doc = tool::parse_document(text, parse, file, &failed);
  if (!doc) {
    if (!failed) tool::print_error(file, "the file holds no document");
    return tool::kExitBadInput;
  }
  int rc = tool::kExitBadInput;
  tandrel_document *value_doc = nullptr;
  auto fail = [&](const char *what) { tool::print_error(file, (path + ": " + what).c_str()); };
  do {
    // The value first: a bad VALUE says so before anything else, located
    // as FILE: PATH: VALUE:LINE:COLUMN:.
    value_doc = tool::parse_document(value_text, parse,
                                     (name + ": " + path + ": VALUE").c_str(), &failed);
    if (failed) break;
    if (value_doc && tandrel_document_count(value_doc) > 1) {
      fail("VALUE holds more than one document");
      break;
    }
    tandrel_node *root = tandrel_document_root(doc, 0);
    const size_t cut = last_step(path);
    const std::string parent_path = path.substr(0, cut);
    const std::string step_text = path.substr(cut && path[cut] == '.' ? cut + 1 : cut);
    if (path.empty()) {
      fail("the path names the whole document; name a node in it");
      break;
    }
    const Step step = parse_step(step_text);
    if (!step.ok) {
      tandrel_node_path(root, path.data(), path.size(), nullptr);
      fail(tandrel_last_error(nullptr, nullptr));
      break;
    }
    tandrel_node *parent =
        tandrel_node_path(root, parent_path.data(), parent_path.size(), nullptr);
    if (!parent) {
      fail(tandrel_last_error(nullptr, nullptr));
      break;
    }
    // The new value, as a node of this document.
    tandrel_node *fresh;
    if (value_doc) {
      Copier c{doc, {}};
      fresh = c.copy(tandrel_document_root(value_doc, 0));
    } else {
      fresh = tandrel_node_new_scalar(doc, "", 0, TANDREL_STYLE_PLAIN); // empty: null
    }
    if (!fresh) {
      fail("out of memory");
      break;
    }
    const int kind = tandrel_node_kind(parent);
    char why[160];
    int st;
    if (kind == TANDREL_NODE_MAPPING && !step.is_index) {
      tandrel_node *old = tandrel_node_map_get(parent, step.key.data(), step.key.size());
      // A plain string in place of a quoted one keeps the quotes.
      int old_style = tandrel_node_style(old);
      if (old && tandrel_node_kind(old) == TANDREL_NODE_SCALAR &&
          (old_style == TANDREL_STYLE_SINGLE_QUOTED ||
           old_style == TANDREL_STYLE_DOUBLE_QUOTED) &&
          tandrel_node_kind(fresh) == TANDREL_NODE_SCALAR &&
          tandrel_node_style(fresh) == TANDREL_STYLE_PLAIN &&
          tandrel_node_tag_id(fresh) == TANDREL_TAG_STR && !tandrel_node_tag(fresh, nullptr)) {
        uint64_t len;
        const char *v = tandrel_node_value(fresh, &len);
        fresh = tandrel_node_new_scalar(doc, v, len, old_style);
      }
      st = tandrel_node_map_set(parent, step.key.data(), step.key.size(), fresh);
    } else if (kind == TANDREL_NODE_SEQUENCE && (step.is_index || step.digits)) {
      const uint32_t count = tandrel_node_seq_count(parent);
      if (step.index > count) {
        std::snprintf(why, sizeof why,
                      "path step \"%s\" (byte %zu): index out of range (%u items)",
                      step_text.c_str(), cut && path[cut] == '.' ? cut + 1 : cut, count);
        fail(why);
        break;
      }
      st = step.index == count
               ? tandrel_node_seq_add(parent, fresh)
               : tandrel_node_seq_set(parent, static_cast<uint32_t>(step.index), fresh);
    } else {
      std::snprintf(why, sizeof why, "path step \"%s\" (byte %zu): %s", step_text.c_str(),
                    cut && path[cut] == '.' ? cut + 1 : cut,
                    kind == TANDREL_NODE_MAPPING    ? "an index into a mapping"
                    : kind == TANDREL_NODE_SEQUENCE ? "a key into a sequence"
                                                    : "a key into a scalar");
      fail(why);
      break;
    }
    if (st != TANDREL_OK) {
      fail(st == TANDREL_ERR_DEPTH ? "the value would nest more than 1000 collections"
                                   : "the change was refused (out of memory)");
      break;
    }
    // Written out.
    if (in_place) {
      uint64_t len = 0;
      char *out = tandrel_serialize(doc, &len);
      if (!out) {
        fail(write_failure());
        break;
      }
      bool ok = write_file(file, out, len);
      tandrel_free(out);
      if (!ok) {
        tool::print_error(
            file, (std::string("cannot rewrite the file: ") + std::strerror(errno)).c_str());
        break;
      }
    } else {
      if (tandrel_serialize_stream(doc, nullptr, write_stdout, nullptr) == 0) {
        fail(write_failure());
        break;
      }
      std::fflush(stdout);
      if (std::ferror(stdout)) {
        tool::print_error(file, "cannot write the YAML text");
        break;
      }
    }
    rc = tool::kExitOk;
  } while (false);
  tandrel_document_free(value_doc);
  tandrel_document_free(doc);
  return rc;
}
