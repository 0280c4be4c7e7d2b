// Error records, the per-thread last error and the kind -> status mapping.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "frame/error.h"
#include "tandrel.h"

// Checks the C error interface from both ends: a real parse failure read back through the public
// getters, and records filled, cut and cleared directly through the internal setter. The last
// error belongs to the calling thread, so tests that need an untouched record query it from a new
// thread and join before looking at the results. The closing tests cover the mapping from kind to
// status and the version string.
TEST(LastError, FreshThreadHasEmptyMessage) {
  std::string msg = "unset";
  int line = -1, column = -1;
  std::thread([&] {
    msg = tandrel_last_error(&line, &column);
    tandrel_last_error(nullptr, nullptr); // null pointers are fine
  }).join();
  EXPECT_EQ(msg, "");
  EXPECT_EQ(line, 0);
  EXPECT_EQ(column, 0);
}

TEST(LastError, KindAndOffsetOfARealFailure) {
  uint64_t offset = 99;
  // Runs in a new thread because an earlier failure on this one could have left a record; the 99
  // must be overwritten with 0.
  std::thread([&] { EXPECT_EQ(tandrel_last_error_kind(&offset), 0u); }).join();
  EXPECT_EQ(offset, 0u);

  // A tab used as indentation on the third line: the record says what kind
  // of fault it is and where, as a byte offset and as line and column.
  const char text[] = "a:\n  b: 1\n\tc: 2\n";
  int status = -1;
  tandrel_document *doc = tandrel_parse(text, sizeof text - 1, &status);
  ASSERT_EQ(doc, nullptr);
  EXPECT_EQ(status, TANDREL_ERR_SYNTAX);
  int line = 0, column = 0;
  tandrel_last_error(&line, &column);
  uint32_t kind = tandrel_last_error_kind(&offset);
  EXPECT_EQ(kind, static_cast<uint32_t>(TANDREL_E_TAB_INDENT));
  EXPECT_EQ(line, 3);
  // The first line takes 3 bytes and the second 7, newlines included, so the tab is at zero-based
  // offset 3 + 7 = 10, while lines count from 1.
  EXPECT_EQ(offset, 10u);
  EXPECT_EQ(tandrel_last_error_kind(nullptr), kind);
}

TEST(LastError, ThreadsKeepTheirOwnRecords) {
  // Two threads fail with different errors at the same moment; each reads
  // back its own.
  std::string a, b;
  auto worker = [](const char *text, int line, std::string *out) {
    for (int i = 0; i < 2000; i++) {
      tdr_error_set(&tdr_tls_error, TANDREL_E_SYNTAX, line, 7, 0, "%s %d", text, i);
      int l = 0, c = 0;
      std::string got = tandrel_last_error(&l, &c);
      // Line and text differ between the workers and the counter changes on each pass, so both the
      // other thread's record and a stale one of its own are noticed.
      if (l != line || c != 7 || got != std::string(text) + " " + std::to_string(i)) {
        *out = "mixed up: " + got;
        return;
      }
    }
    *out = "ok";
  };
  std::thread t1(worker, "first", 11, &a), t2(worker, "second", 22, &b);
  t1.join();
  t2.join();
  EXPECT_EQ(a, "ok");
  EXPECT_EQ(b, "ok");
}

TEST(ErrorSet, DefaultMessagesAndUnknownKinds) {
  // With a null format the setter picks the text by kind; a kind without its own text gets the
  // general one, yet is stored unchanged.
  struct Case {
    uint32_t kind;
    const char *text;
  } cases[] = {
      {0, "unexpected parser state"},
      {1, "unexpected parser state"},
      {2, "out of memory"},
      {8, "simple key exceeds 1024 characters"},
      {13, "required descriptor node missing"},
      {14, "unexpected parser state"},
      {0xffffffffu, "unexpected parser state"},
  };
  for (const Case &c : cases) {
    tdr_error e;
    EXPECT_EQ(tdr_error_set(&e, c.kind, 3, 4, 5, nullptr), 0);
    EXPECT_STREQ(e.message, c.text) << "kind " << c.kind;
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.line, 3);
    EXPECT_EQ(e.column, 4);
    EXPECT_EQ(e.offset, 5u);
  }
  EXPECT_EQ(tdr_error_set(nullptr, 1, 0, 0, 0, "ignored"), 0);
}

TEST(ErrorSet, LongMessagesAreCutAt191) {
  std::string longtext(500, 'x');
  tdr_error e;
  // Non-zero filling proves that the setter writes the terminator itself.
  std::memset(&e, 0x55, sizeof e);
  tdr_error_set(&e, TANDREL_E_SYNTAX, 1, 1, 0, "%s", longtext.c_str());
  EXPECT_EQ(std::strlen(e.message), 191u);
  EXPECT_EQ(e.message[191], '\0');
}

TEST(ErrorSet, ClearZeroesEverything) {
  tdr_error e;
  tdr_error_set(&e, 5, 1, 2, 3, "tab");
  tdr_error_clear(&e);
  EXPECT_EQ(e.kind, 0u);
  EXPECT_EQ(e.line, 0);
  EXPECT_EQ(e.offset, 0u);
  EXPECT_STREQ(e.message, "");
}

TEST(Status, KindToStatusMapping) {
  EXPECT_EQ(tdr_status_for_kind(TANDREL_E_NOMEM), TANDREL_ERR_NOMEM);
  EXPECT_EQ(tdr_status_for_kind(TANDREL_E_DEPTH), TANDREL_ERR_DEPTH);
  EXPECT_EQ(tdr_status_for_kind(TANDREL_E_ENCODING), TANDREL_ERR_ENCODING);
  // Kinds without a status of their own, even 0 and the unknown 99, fall back to the syntax
  // status.
  for (uint32_t k : {0u, 1u, 5u, 9u, 12u, 13u, 99u})
    EXPECT_EQ(tdr_status_for_kind(k), TANDREL_ERR_SYNTAX) << k;
}

TEST(Version, IsTheReleaseString) {
  EXPECT_STREQ(tandrel_version(), "0.6.32");
  tandrel_free(nullptr);
}
