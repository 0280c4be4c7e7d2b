// tandrel tree [OPTIONS] [FILE|-]: the node tree the library made of a file,
// one node per line, indented by depth: kind, style, resolved tag, tag,
// anchor and value.
#include <cstdio>
#include <cstring>
#include <string>

#include "tandrel.h"
#include "tool.h"

namespace {

// Prints a parsed YAML input as an indented outline on standard output. cmd_tree settles the
// options and the single input path, has the text parsed into one tandrel_document, and passes the
// root of each document in it to dump. dump writes a node's line, then calls itself for the
// children one level deeper, so parents come before their contents. The name tables are indexed
// directly by the library's numeric codes, so their order must match those codes.
const char *kKinds[] = {"scalar", "sequence", "mapping", "alias"};
const char *kStyles[] = {"any", "plain", "single", "double", "literal", "folded"};
const char *kTagNames[] = {"str", "int", "float",  "bool",  "null",  "timestamp",
                           "seq", "map", "binary", "merge", "value", "other"};

// Writes a text with control bytes, quotes and backslashes escaped.
void put_text(const char *p, uint64_t n) {
  std::putchar('"');
  for (uint64_t i = 0; i < n; i++) {
    // Without the unsigned cast, a UTF-8 byte such as 0xC3 would be negative where char is signed
    // and pass the c < 0x20 test; as 195 it reaches putchar unchanged.
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c == '"' || c == '\\')
      std::printf("\\%c", c);
    else if (c == '\n')
      std::fputs("\\n", stdout);
    else if (c == '\t')
      std::fputs("\\t", stdout);
    else if (c < 0x20 || c == 0x7f)
      std::printf("\\x%02x", c);
    else
      std::putchar(c);
  }
  std::putchar('"');
}

// The empty string padded to depth * 2 gives the indent, so depth 2 starts with four spaces. role
// is the marker after it: empty for a root, "- " for an item, "? " for a key, ": " for a value. A
// null node still gets a line.
void dump(const tandrel_node *node, int depth, const char *role) {
  std::printf("%*s%s", depth * 2, "", role);
  if (!node) {
    std::puts("(missing)");
    return;
  }
  int kind = tandrel_node_kind(node);
  std::printf("%s", kind >= 0 && kind < 4 ? kKinds[kind] : "?");
  uint64_t n = 0;
  if (const char *anchor = tandrel_node_anchor(node, &n); anchor && n)
    std::printf(" &%.*s", static_cast<int>(n), anchor);
  if (const char *tag = tandrel_node_tag(node, &n); tag && n)
    std::printf(" <%.*s>", static_cast<int>(n), tag);
  if (kind == TANDREL_NODE_SCALAR) {
    int style = tandrel_node_style(node), tag_id = tandrel_node_tag_id(node);
    // The bounds 6 and 12 repeat the table lengths by hand; a name added to a table prints as "?"
    // until its bound grows too.
    std::printf(" %s !!%s ", style >= 0 && style < 6 ? kStyles[style] : "?",
                tag_id >= 0 && tag_id < 12 ? kTagNames[tag_id] : "?");
    const char *value = tandrel_node_value(node, &n);
    put_text(value ? value : "", n);
  } else if (kind == TANDREL_NODE_ALIAS) {
    const char *value = tandrel_node_value(node, &n);
    std::printf(" *%.*s", static_cast<int>(n), value ? value : "");
  } else if (kind == TANDREL_NODE_SEQUENCE) {
    uint32_t count = tandrel_node_seq_count(node);
    std::printf(" (%u items)", count);
  } else if (kind == TANDREL_NODE_MAPPING) {
    std::printf(" (%u pairs)", tandrel_node_map_count(node));
  }
  std::putchar('\n');
  // Children follow only after the parent's line feed, which keeps one node per line.
  if (kind == TANDREL_NODE_SEQUENCE) {
    uint32_t count = tandrel_node_seq_count(node);
    for (uint32_t i = 0; i < count; i++) dump(tandrel_node_seq_at(node, i), depth + 1, "- ");
  } else if (kind == TANDREL_NODE_MAPPING) {
    uint32_t count = tandrel_node_map_count(node);
    for (uint32_t i = 0; i < count; i++) {
      tandrel_node *key = nullptr, *value = nullptr;
      tandrel_node_map_at(node, i, &key, &value);
      dump(key, depth + 1, "? ");
      dump(value, depth + 1, ": ");
    }
  }
}

} // namespace

int cmd_tree(int argc, char **argv) {
  const tool::Command command{"tree",
                              "[FILE|-]",
                              "Prints the node tree of each document (standard input "
                              "without FILE).",
                              {&tool::kParseOptions[0], &tool::kParseOptions[1],
                               &tool::kParseOptions[2]}};
  tool::Args args;
  if (int rc = tool::parse_args(command, argc, argv, &args); rc != tool::kExitOk || args.help)
    return rc;
  tool::ParseSettings parse;
  for (const tool::Given &g : args.options) tool::apply_parse_option(g, &parse);
  if (args.files.size() > 1) return tool::usage(command);
  const char *path = args.files.empty() ? "-" : args.files[0];
  std::string text;
  if (!tool::read_input(path, &text)) return tool::kExitBadInput;
  bool failed = false;
  tandrel_document *doc = tool::parse_document(text, parse, path, &failed);
  // Input without any document prints nothing and still succeeds; only a failed parse gives the
  // bad input status.
  if (!doc) return failed ? tool::kExitBadInput : tool::kExitOk;
  uint32_t count = tandrel_document_count(doc);
  for (uint32_t d = 0; d < count; d++) {
    std::printf("--- document %u\n", d + 1);
    dump(tandrel_document_root(doc, d), 0, "");
  }
  tandrel_document_free(doc);
  // Flushing first makes a write error on still buffered output, such as a full disk, show up in
  // the exit status.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    tool::print_error(path, "cannot write the tree");
    return tool::kExitBadInput;
  }
  return tool::kExitOk;
}
