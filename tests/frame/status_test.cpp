// The status codes as callers meet them: every code the header declares
// (5 is reserved) comes out of some call, a callback that stops each family
// gives that family's documented status, and the serialise calls that fail
// say why in the last error, with the status in the message.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "tandrel.h"

namespace {

// A parsed document, released at the end of the scope.
struct Doc {
  // Owned here: the destructor hands it to tandrel_document_free, so a case that borrows the
  // pointer must not free it.
  tandrel_document *d;
  explicit Doc(const char *text) : d(tandrel_parse(text, std::strlen(text), nullptr)) {}
  ~Doc() { tandrel_document_free(d); }
};

int stop_event(void *, const tandrel_event *) { return 1; }
int stop_write(void *, const char *, uint64_t) { return 1; }
int stop_visit(void *) { return 1; }
// The callback receives a document of its own to release, so it frees it before asking to stop;
// the second item of the sequence is then not wanted.
int stop_item(void *, tandrel_document *doc, uint64_t) {
  tandrel_document_free(doc);
  return 1;
}

// Value-initialised, so every callback but the two start ones stays null. The cases that use it
// walk "[1]", where the sequence start comes first and ends the walk before the 1.
tdr_visitor stopping_visitor() {
  tdr_visitor v = {};
  v.on_map_start = stop_visit;
  v.on_seq_start = stop_visit;
  return v;
}

// In this family the return value works the other way round from the stop callbacks above: 1 goes
// on and 0 stops. Only cbor_open returns 0, so a decode ends at the first container.
int cbor_text(void *, const char *, uint32_t, uint8_t, int, const char *, uint32_t) {
  return 1;
}
int cbor_int(void *, int, uint64_t, int, const char *, uint32_t) { return 1; }
int cbor_float(void *, int, const char *, uint32_t, double) { return 1; }
int cbor_str(void *, const char *, uint32_t, int, int, const char *, uint32_t) { return 1; }
int cbor_open(void *, int, uint64_t, const char *, uint32_t) { return 0; } // stops
int cbor_close(void *, int) { return 1; }

// The failing call: returns the status it gave (for calls without a status,
// the one their last-error message names).
struct Case {
  const char *name;
  // Compared with what run returns.
  int status;
  // Looked up with strstr after run has returned, so it may be any stretch of the message.
  const char *message; // a part of the last error's message; null: not checked
  // A case returns -1 when a call that should fail succeeds; no expected status has that value, so
  // the mismatch shows up as a failure of the case.
  std::function<int()> run;
};

// The status that a last-error message ends with: "... (status N)".
int status_in_message() {
  const std::string m = tandrel_last_error(nullptr, nullptr);
  // Searching from the end finds the suffix even if the same words occur earlier in the message.
  const size_t at = m.rfind("(status ");
  // 8 is the length of "(status ", and atoi stops at the closing bracket: "no document (status 6)"
  // gives 6. A message without the suffix gives -1.
  return at == std::string::npos ? -1 : std::atoi(m.c_str() + at + 8);
}

const Case kCases[] = {
    {"parse rejects a text", TANDREL_ERR_SYNTAX, nullptr,
     [] {
       int st = 0;
       tandrel_document_free(tandrel_parse("[", 1, &st));
       return st;
     }},
    {"push parser's callback stops the parse", TANDREL_ERR_SYNTAX, nullptr,
     [] { return tandrel_push_parse("a: 1", 4, stop_event, nullptr); }},
    {"CBOR decoding callback returns 0", TANDREL_ERR_NOMEM, nullptr,
     [] {
       // 0x81 opens an array of one item and 0x01 is the integer 1, so the decoder has a container
       // to open and reaches the callback that stops.
       const uint8_t item[] = {0x81, 0x01}; // [1]
       // Filled by position, so the order must follow the struct's declaration; cbor_str serves
       // two slots of the same signature.
       tdr_cbor_sink sink = {nullptr,  cbor_text, cbor_int,  cbor_float,
                             cbor_str, cbor_str,  cbor_open, cbor_close};
       return tdr_cbor_decode_gen(item, sizeof item, 0, nullptr, &sink);
     }},
    {"CBOR sequence callback stops: success", TANDREL_OK, nullptr,
     [] {
       const uint8_t items[] = {0x01, 0x02};
       // Starts at -1 because success is expected here: a call that never wrote the status would
       // otherwise pass.
       int st = -1;
       tandrel_cbor_decode_sequence(items, sizeof items, 0, stop_item, nullptr, &st);
       return st;
     }},
    {"nesting past the limit", TANDREL_ERR_DEPTH, nullptr,
     [] {
       // The brackets are never closed either, so this status comes out only if depth is refused
       // before the missing ends are noticed.
       const std::string deep(1001, '[');
       int st = 0;
       tandrel_document_free(tandrel_parse(deep.data(), deep.size(), &st));
       return st;
     }},
    {"ill-formed UTF-8", TANDREL_ERR_ENCODING, nullptr,
     [] {
       int st = 0;
       // The escape is a single byte, which makes the length 4; 0xFF cannot occur anywhere in
       // UTF-8.
       tandrel_document_free(tandrel_parse("a: \xff", 4, &st));
       return st;
     }},
    {"NULL text with a length", TANDREL_ERR_ARG, nullptr,
     [] {
       int st = 0;
       tandrel_document_free(tandrel_parse(nullptr, 1, &st));
       return st;
     }},
    {"marshal of a binary string", TANDREL_ERR_UNSUPPORTED, nullptr,
     [] {
       uint8_t *out = nullptr;
       uint64_t n = 0;
       const int st = tandrel_marshal("!!binary aGk=", 13, 0, 0, &out, &n);
       tandrel_marshal_free(out);
       return st;
     }},
    {"visitor stops a text's walk", TANDREL_ERR_ABORTED, nullptr,
     [] {
       const tdr_visitor v = stopping_visitor();
       return tandrel_visit("[1]", 3, 0, &v, nullptr);
     }},
    {"visitor stops a JSON walk", TANDREL_ERR_ABORTED, nullptr,
     [] {
       const tdr_visitor v = stopping_visitor();
       return tandrel_visit_json("[1]", 3, &v, nullptr);
     }},
    {"visitor stops a node's walk", TANDREL_ERR_ABORTED, nullptr,
     [] {
       Doc doc("[1]");
       const tdr_visitor v = stopping_visitor();
       return tandrel_visit_node(tandrel_document_root(doc.d, 0), &v, nullptr);
     }},
    {"strict JSON write callback stops", TANDREL_ERR_ABORTED,
     "strict JSON: the write callback stopped the output (status 8)",
     [] {
       Doc doc("a: 1");
       int st = 0;
       tandrel_serialize_json_strict_stream(doc.d, 0, nullptr, stop_write, nullptr, &st);
       return st;
     }},
    {"strict JSON of no document", TANDREL_ERR_ARG, "strict JSON: no document (status 6)",
     [] {
       int st = 0;
       // A non-null result means the call succeeded, which becomes -1; otherwise the status it
       // stored is the answer.
       return tandrel_serialize_json_strict(nullptr, 0, nullptr, nullptr, &st) ? -1 : st;
     }},
    {"strict JSON of a document index past the last", TANDREL_ERR_ARG,
     "strict JSON: no document of that index",
     [] {
       Doc doc("a: 1");
       // Indices count from 0, so 1 is already past the only document.
       int st = 0;
       return tandrel_serialize_json_strict(doc.d, 1, nullptr, nullptr, &st) ? -1 : st;
     }},
    {"a required descriptor node is missing", TANDREL_ERR_MISSING, nullptr,
     [] {
       // Node 0 is a mapping whose children are the child_count nodes from index first_child on,
       // here just node 1, the required "port". The text below has only "host", so that node finds
       // no value.
       tdr_schema_node nodes[2] = {};
       nodes[0].kind = TANDREL_SCHEMA_MAPPING;
       nodes[0].first_child = 1;
       nodes[0].child_count = 1;
       nodes[1].name = "port";
       nodes[1].type = TANDREL_SCHEMA_INT;
       nodes[1].flags = TANDREL_SCHEMA_REQUIRED;
       int64_t port = 0;
       tdr_schema_out outs[2] = {{nullptr, 0, 0}, {&port, 1, 0}};
       return tandrel_schema_load("host: x", 7, 0, nodes, 2, TANDREL_SCHEMA_ABI, outs);
     }},
    // The serialise calls without a status say it in the last error.
    {"YAML write callback stops", TANDREL_ERR_ABORTED, "the write callback stopped",
     [] {
       Doc doc("a: 1");
       // These calls return 0 for failure, not a status, hence the detour through the message.
       if (tandrel_serialize_stream(doc.d, nullptr, stop_write, nullptr) != 0) return -1;
       return status_in_message();
     }},
    {"YAML stream without a callback", TANDREL_ERR_ARG, "serialize: no write callback",
     [] {
       Doc doc("a: 1");
       if (tandrel_serialize_stream(doc.d, nullptr, nullptr, nullptr) != 0) return -1;
       return status_in_message();
     }},
    {"YAML of no document", TANDREL_ERR_ARG, "serialize: no document",
     [] { return tandrel_serialize(nullptr, nullptr) ? -1 : status_in_message(); }},
    {"JSON of no document", TANDREL_ERR_ARG, "serialize: no document",
     [] { return tandrel_serialize_json(nullptr, nullptr) ? -1 : status_in_message(); }},
    {"YAML into a buffer, no document", TANDREL_ERR_ARG, "serialize: no document",
     [] {
       char buf[8];
       return tandrel_serialize_into(nullptr, buf, sizeof buf) ? -1 : status_in_message();
     }},
    {"an alias whose anchor was removed", TANDREL_ERR_UNSUPPORTED,
     "alias *x names no anchor written before it",
     [] {
       Doc doc("a: &x 1\nb: *x\n");
       tandrel_node *target = tandrel_node_map_get(tandrel_document_root(doc.d, 0), "a", 1);
       // An empty name takes the anchor off "a" while the alias under "b" stays, which leaves *x
       // with nothing to refer to.
       if (tandrel_node_set_anchor(target, "", 0) != 0) return -1;
       return tandrel_serialize(doc.d, nullptr) ? -1 : status_in_message();
     }},
    {"CBOR of no document", TANDREL_ERR_ARG, "cbor encode failed",
     [] { return tandrel_cbor_encode(nullptr, 0, nullptr) ? -1 : status_in_message(); }},
    {"CBOR of an alias", TANDREL_ERR_UNSUPPORTED, "cbor encode failed",
     [] {
       Doc doc("- &x 1\n- *x\n");
       return tandrel_cbor_encode(doc.d, 0, nullptr) ? -1 : status_in_message();
     }},
    {"CBOR sequence of nothing", TANDREL_ERR_ARG, "cbor encode failed",
     [] {
       // The array pointer itself is valid, so it is the count of 0 that gets refused.
       tandrel_document *none = nullptr;
       return tandrel_cbor_encode_sequence(&none, 0, 0, nullptr) ? -1 : status_in_message();
     }},
    {"CBOR sequence with a NULL entry", TANDREL_ERR_ARG, "at sequence item 1",
     [] {
       Doc doc("1");
       // The first entry is good, so the message has to name item 1, counted from 0.
       tandrel_document *docs[2] = {doc.d, nullptr};
       return tandrel_cbor_encode_sequence(docs, 2, 0, nullptr) ? -1 : status_in_message();
     }},
};

TEST(Status, EachFamilyGivesItsDocumentedStatus) {
  // Indexed by status code and filled from the results the cases really gave, so the check after
  // the loop must come last.
  bool seen[10] = {};
  for (const Case &c : kCases) {
    tandrel_last_error_kind(nullptr);
    const int st = c.run();
    EXPECT_EQ(st, c.status) << c.name;
    if (c.message) {
      // A case's Doc is already freed by now, so this also relies on tandrel_document_free leaving
      // the last error in place.
      EXPECT_NE(std::strstr(tandrel_last_error(nullptr, nullptr), c.message), nullptr)
          << c.name << ": " << tandrel_last_error(nullptr, nullptr);
    }
    // The range test keeps the -1 of a failed case from indexing the array.
    if (st >= 0 && st < 10) seen[st] = true;
  }
  // Every declared code but the reserved 5 is produced by some call.
  for (int code : {TANDREL_OK, TANDREL_ERR_SYNTAX, TANDREL_ERR_NOMEM, TANDREL_ERR_DEPTH,
                   TANDREL_ERR_ENCODING, TANDREL_ERR_ARG, TANDREL_ERR_UNSUPPORTED,
                   TANDREL_ERR_ABORTED, TANDREL_ERR_MISSING})
    EXPECT_TRUE(seen[code]) << "no case produced status " << code;
}

// A stopping push callback leaves the last error as it was: nothing was
// wrong with the text.
TEST(Status, StoppedPushParseLeavesTheLastErrorAlone) {
  int st = 0;
  // Plants a known error for the stopped parse to leave untouched.
  tandrel_document_free(tandrel_parse("[", 1, &st));
  // Copied into a string, so that a later change to the library's message cannot alter both sides
  // of the comparison.
  const std::string before = tandrel_last_error(nullptr, nullptr);
  // With an empty message the final comparison would prove little.
  ASSERT_FALSE(before.empty());
  // The status is the same as for a malformed text, so only the unchanged last error tells the two
  // apart.
  EXPECT_EQ(tandrel_push_parse("a: 1", 4, stop_event, nullptr), TANDREL_ERR_SYNTAX);
  EXPECT_EQ(before, tandrel_last_error(nullptr, nullptr));
}

} // namespace
