// What tandrel_parse says about broken YAML: one table of inputs with the
// position and message the library gives, next to what libfyaml's fy-tool
// (Debian libfyaml-utils, `fy-tool --mode=json FILE`) reports for the same
// bytes, so that no message here says less than a peer's. No input may
// reach the engine's catch-all "unexpected parser state".
#include <gtest/gtest.h>

#include <string>

#include "tandrel.h"

namespace {

// Each row of a table pairs a broken YAML text with the exact error it must give, and one test
// walks the rows in order. For a row, tandrel_parse must return no document and set
// TANDREL_ERR_SYNTAX; the line, column and message are then fetched with tandrel_last_error and
// compared with the row. Rows are plain aggregates, so their initializers must follow the field
// order, and covering another input takes only another row.
struct Case {
  // Copied into a std::string as a C string, so the text ends at its first zero byte and a row
  // cannot hold an input with one inside.
  const char *in;
  // Both count from 1: in `a: "x" y` the stray y is the eighth character, hence 1, 8. When the
  // input ends too early the column is one past the last character, as with the five characters of
  // `[a, b`, which give column 6.
  int line, column;
  // Compared whole, not as a prefix, so any rewording in the library needs the same change here.
  const char *message;
  // Shown only in the failure trace and never checked. It must not be null, because the test
  // appends it to a std::string.
  const char *peer; // fy-tool's position and message, for comparison
};

const Case kCases[] = {
    // Text after a complete node.
    {"a: \"x\" y", 1, 8,
     "unexpected text after a double-quoted scalar (write a '\"' inside it as \\\", or quote "
     "the whole value with ')",
     "1:8 invalid trailing content after double-quoted scalar"},
    {"msg: \"He said \"hi\"\"", 1, 16,
     "unexpected text after a double-quoted scalar (write a '\"' inside it as \\\", or quote "
     "the whole value with ')",
     "1:16 invalid trailing content after double-quoted scalar"},
    {"a: 'x' y", 1, 8,
     "unexpected text after a single-quoted scalar (write a ' inside it as '')",
     "1:8 invalid trailing content after single-quoted scalar"},
    {"a: [b, c] d", 1, 11,
     "unexpected text after the node: only a comment may follow it on this line",
     "1:11 invalid value after mapping"},
    // Brackets.
    {"a: [1, 2]]", 1, 10, "extra ']': no flow sequence is open here",
     "1:10 flow sequence with invalid extra closing bracket"},
    {"[a]]", 1, 4, "extra ']': no flow sequence is open here",
     "1:4 flow sequence with invalid extra closing bracket"},
    {"{a: 1}}", 1, 7, "extra '}': no flow mapping is open here",
     "1:7 flow mapping with invalid extra closing brace"},
    {"- [a, b]]", 1, 9, "extra ']': no flow sequence is open here",
     "1:9 flow sequence with invalid extra closing bracket"},
    {"a: [1, 2\nb: 3", 2, 1,
     "missing ']' of the flow sequence opened at line 1: this line is not indented more than "
     "its parent block node (the lenient flow setting accepts such lines)",
     "3:1 flow sequence without a closing bracket"},
    {"a: {b: 1\nc: 2", 2, 1,
     "missing '}' of the flow mapping opened at line 1: this line is not indented more than "
     "its parent block node (the lenient flow setting accepts such lines)",
     "2:2 missing comma in flow mapping"},
    {"[a, b", 1, 6, "the flow sequence opened at line 1 has no closing ']'",
     "2:1 flow sequence without a closing bracket"},
    {"{a: 1", 1, 6, "the flow mapping opened at line 1 has no closing '}'",
     "2:1 missing comma in flow mapping"},
    {"a: ]", 1, 4, "unexpected ']': no flow sequence is open here",
     "1:4 flow sequence with invalid extra closing bracket"},
    {"a: ,", 1, 4, "unexpected ',' outside a flow collection",
     "1:4 did not find expected node content"},
    // Plain scalars and block structure.
    {"a: @x", 1, 4,
     "a plain scalar cannot start with '@' (a reserved indicator): quote the value",
     "1:4 plain scalar cannot start with '@'"},
    {"a: `x", 1, 4,
     "a plain scalar cannot start with '`' (a reserved indicator): quote the value",
     "1:4 plain scalar cannot start with '`'"},
    {"a: b: c", 1, 5, "second key on a line",
     "1:5 invalid nested block mapping on the same line"},
    {"key: - x", 1, 6, "block sequence entry after a key",
     "1:6 block sequence on the same line as a mapping key"},
    {"- a\nb: c", 2, 1,
     "second root node: the document's top-level node ended before this line (wrong "
     "indentation, or a missing '---'?)",
     "2:1 invalid scalar at the end of block sequence"},
    {"--- - a", 1, 5, "a block sequence cannot start on the '---' line",
     "1:5 block sequence entries not allowed in this context"},
    {"a: b\n\tc: d", 2, 1, "tab character used as indentation",
     "1:4 invalid multiline plain key"},
    {"a: 1\nb: 2\na: 3", 3, 1, "duplicate key \"a\" (first at line 1)", "3:1 duplicate key"},
    // Scalars.
    {"\"unterminated", 1, 1, "unterminated quoted scalar: this '\"' has no closing quote",
     "1:2 double-quoted scalar without closing quote"},
    {"'unterminated", 1, 1, "unterminated quoted scalar: this ' has no closing quote",
     "1:2 single-quoted scalar without closing quote"},
    {"a: \"\\q\"", 1, 5, "invalid escape '\\q' in a double-quoted scalar",
     "1:5 invalid escape 'q' in double-quoted string"},
    {"|--\n x", 1, 3,
     "bad block scalar header: at most one chomping indicator (- or +) and one indentation "
     "digit (1-9), then a comment or the line end",
     "1:3 block scalar no linebreak found"},
    // Properties and aliases.
    {"a: *undefined", 1, 4, "alias references an undefined anchor",
     "1:5 (its JSON mode: aliases not allowed)"},
    {"&a &b x", 1, 4, "a node may have only one anchor", "1:5 missing document start"},
    {"!t !u x", 1, 4, "a node may have only one tag", "1:4 missing document start"},
    {"!<|> x", 1, 3, "character not allowed in a verbatim tag",
     "1:3 missing '>' uri terminator"},
    // Directives.
    {"%YAML 2.0\n--- x", 1, 7, "unsupported YAML version (this reader knows 1.x)", "accepted"},
    {"%YAML 1.2\nx", 2, 1, "expected '---' after the directives before the document",
     "accepted"},
    {"---\n%YAML 1.2\n---", 2, 1, "directive inside a document",
     "2:7 missing explicit document end marker before directive(s)"},
};

TEST(ParseErrors, PositionAndMessageOfEachBrokenInput) {
  for (const Case &c : kCases) {
    // Lasts for one pass of the loop, so each failure below names the input that caused it.
    SCOPED_TRACE(std::string(c.in) + "  (fy-tool: " + c.peer + ")");
    const std::string text = c.in;
    int status = 0;
    tandrel_document *doc = tandrel_parse(text.data(), text.size(), &status);
    // Ends the whole test, leaving later rows unrun, since an accepted input has no error to
    // compare.
    ASSERT_EQ(doc, nullptr);
    EXPECT_EQ(status, TANDREL_ERR_SYNTAX);
    // No row expects line or column 0, so a position left unset fails the checks below.
    int line = 0, column = 0;
    // Fills line and column as well, so it has to come before their checks; the std::string makes
    // the comparison one of content, not of pointers.
    const std::string message = tandrel_last_error(&line, &column);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(column, c.column);
    // Adds to the equality check above by also failing when a row itself records the catch-all
    // text as its expected message.
    EXPECT_EQ(message.find("unexpected parser state"), std::string::npos);
  }
}

} // namespace
