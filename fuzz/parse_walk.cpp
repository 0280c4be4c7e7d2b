// Property: tandrel_parse_ex answers any bytes with a document or a status
// (and a message for every rejection), and a document it returns can be
// walked completely through the public read functions, which agree with
// each other (fuzz_util.h). For a text in the common form (UTF-8 without a
// byte order mark, printable, no NEL/LS/PS) parsed under the core schema,
// the document also equals what the event engine reports for the same text
// through the pull parser: the default parse takes faster roads (the flow
// shortcut, the block scanner) that must agree with the engine, accepting
// the same texts and building the same tree.
//
// The whole input is the text; bit 1 of its first byte chooses the schema
// (set: the YAML 1.1 compatibility schema), a bit that the common first
// bytes of YAML (`-`, `a`, `[`, `#`, a space, a newline) spread over both.
//
// fuzz-needs: tandrel_parse_ex tandrel_parse_with
// fuzz-seeds: yaml-test-suite bench/yaml JSONTestSuite
#include <cstdint>
#include <cstring>
#include <string>

#include "frame/encoding.h"
#include "frame/error.h"
#include "fuzz_util.h"
#include "tandrel.h"

namespace {

bool common_form(const uint8_t *d, size_t n) {
  if (n >= 3 && d[0] == 0xEF && d[1] == 0xBB && d[2] == 0xBF) return false;
  if (n >= 2 && ((d[0] == 0xFF && d[1] == 0xFE) || (d[0] == 0xFE && d[1] == 0xFF)))
    return false;
  if (n >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0xFE && d[3] == 0xFF) return false;
  if (!validate(d, n, nullptr, 1)) return false;
  for (size_t i = 0; i + 1 < n; i++) {
    if (d[i] == 0xC2 && d[i + 1] == 0x85) return false;
    if (d[i] == 0xE2 && i + 2 < n && d[i + 1] == 0x80 &&
        (d[i + 2] == 0xA8 || d[i + 2] == 0xA9))
      return false;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  tandrel_parse_options opt = {(size && (data[0] & 2)) ? 1 : 0, 0};

  // Cleared first, so that a rejection without a message of its own cannot
  // pass on an earlier one.
  tdr_error_clear(&tdr_tls_error);
  int status = 77;
  tandrel_document *doc = tandrel_parse_ex(text, size, &opt, &status);
  const bool parsed = doc != nullptr;
  std::string tree;
  if (doc) {
    FUZZ_CHECK(status == 77, "success wrote status %d", status);
    bool complete = false;
    tree = fz::tree_dump(doc, &complete);
    FUZZ_CHECK(complete, "a fresh document could not be walked to the end");
    // Again: the first walk built the key indexes, this one reads them.
    std::string again = fz::tree_dump(doc, &complete);
    FUZZ_CHECK(complete && again == tree, "a second walk reads differently");
    tandrel_document_free(doc);
  } else {
    FUZZ_CHECK(status >= 0 && status <= 4, "failure status %d", status);
    FUZZ_CHECK(status != 2, "out of memory on a %zu-byte text", size);
    if (status != 0) {
      int line = -1, column = -1;
      const char *msg = tandrel_last_error(&line, &column);
      FUZZ_CHECK(msg && *msg, "status %d without a message", status);
      if (status == TANDREL_ERR_DEPTH)
        FUZZ_CHECK(std::strcmp(msg, "nesting depth exceeds the limit") == 0,
                   "status 3 with the message \"%s\"", msg);
      if (status == TANDREL_ERR_SYNTAX || status == TANDREL_ERR_DEPTH)
        FUZZ_CHECK(line >= 1 && column >= 1, "status %d (%s) at %d:%d", status, msg, line,
                   column);
    }
  }

  if (opt.schema == 1 || !common_form(data, size)) return 0;

  tandrel_pull *pull = tandrel_pull_new(text, size);
  FUZZ_CHECK(pull != nullptr, "tandrel_pull_new refused");
  fz::EventDump events(fz::DumpOptions{});
  bool any_document = false;
  while (const tandrel_event *e = tandrel_pull_next(pull)) {
    events.add(*e);
    any_document |= e->kind == TANDREL_EVENT_DOCUMENT_START;
  }
  int line = 0, column = 0;
  int pulled = tandrel_pull_status(pull, &line, &column);
  tandrel_pull_free(pull);
  if (pulled == 0 && !parsed && status == TANDREL_ERR_SYNTAX &&
      std::strncmp(tandrel_last_error(nullptr, nullptr), "duplicate key", 13) == 0) {
    // The events are valid, the document repeats a key: with duplicates
    // allowed the parse must give exactly the engine's events.
    const tandrel_parse_settings allow = {sizeof allow, 0, 0, 1, 0};
    tandrel_document *again = tandrel_parse_with(text, size, &allow, &status);
    FUZZ_CHECK(again != nullptr,
               "refused for a repeated key, refused again with repeats "
               "allowed (status %d: %s)",
               status, tandrel_last_error(nullptr, nullptr));
    bool complete = false;
    tree = fz::tree_dump(again, &complete);
    tandrel_document_free(again);
    FUZZ_CHECK(complete && tree == events.text(),
               "with repeats allowed the document differs from the engine's events");
    return 0;
  }
  if (pulled == 0) {
    FUZZ_CHECK(parsed || status == 0,
               "the engine accepts the text, the parse rejects it (status %d: %s)", status,
               tandrel_last_error(nullptr, nullptr));
    FUZZ_CHECK(parsed || !any_document,
               "the engine finds documents, the parse says there are none");
    if (parsed)
      FUZZ_CHECK(tree == events.text(),
                 "the document differs from the engine's events\n"
                 "  document: %.2000s\n  events:   %.2000s",
                 tree.c_str(), events.text().c_str());
  } else if (pulled == 1) {
    FUZZ_CHECK(!parsed, "the engine rejects the text at %d:%d, the parse accepts it", line,
               column);
  }
  return 0;
}
