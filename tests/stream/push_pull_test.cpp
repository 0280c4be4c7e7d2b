// Behaviour of the push and pull parsers and of the compact records behind
// pull: event content, stopping from the callback, status after errors,
// batching, freeing mid-stream, and texts that outlive the caller's input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../../tools/event_notation.h"
#include "frame/error.h"
#include "stream/stream.h"
#include "tandrel.h"
#include "yaml_suite.h"

namespace {

struct Pushed {
  std::string notation;
  std::vector<tandrel_event> events; // texts not kept
  int calls = 0;
  int stop_at = -1; // call index whose result is `stop_result`
  int stop_result = 1;
};

int on_push(void *user, const tandrel_event *ev) {
  Pushed *p = static_cast<Pushed *>(user);
  tool::append_event_line(&p->notation, *ev);
  p->events.push_back(*ev);
  return p->calls++ == p->stop_at ? p->stop_result : 0;
}

std::string pull_all(tandrel_pull *pull) {
  std::string out;
  while (const tandrel_event *ev = tandrel_pull_next(pull)) tool::append_event_line(&out, *ev);
  return out;
}

using PullPtr = std::unique_ptr<tandrel_pull, decltype(&tandrel_pull_free)>;
PullPtr pull_of(const std::string &text) {
  return PullPtr(tandrel_pull_new(text.data(), text.size()), tandrel_pull_free);
}

// The same streams through push and pull, written in the suite's notation.
TEST(PushPull, EventStreams) {
  struct Row {
    const char *text, *events;
  } rows[] = {
      {"", "+STR\n-STR\n"},
      {"# only a comment\n", "+STR\n-STR\n"},
      {"a: 1", "+STR\n+DOC\n+MAP\n=VAL :a\n=VAL :1\n-MAP\n-DOC\n-STR\n"},
      {"--- a\n", "+STR\n+DOC ---\n=VAL :a\n-DOC\n-STR\n"},
      {"---\n...\n", "+STR\n+DOC ---\n=VAL :\n-DOC ...\n-STR\n"},
      {"- &x !!str 'q'\n- *x\n- [b, {c: d}]\n",
       "+STR\n+DOC\n+SEQ\n=VAL &x <tag:yaml.org,2002:str> 'q\n=ALI *x\n"
       "+SEQ []\n=VAL :b\n+MAP {}\n=VAL :c\n=VAL :d\n-MAP\n-SEQ\n-SEQ\n-DOC\n"
       "-STR\n"},
      {"k: \"t\\tab\\\\\"\nl: |\n  x\n  y\n",
       "+STR\n+DOC\n+MAP\n=VAL :k\n=VAL \"t\\tab\\\\\n=VAL :l\n=VAL |x\\ny\\n\n"
       "-MAP\n-DOC\n-STR\n"},
  };
  for (const Row &row : rows) {
    Pushed pushed;
    EXPECT_EQ(tandrel_push_parse(row.text, std::strlen(row.text), on_push, &pushed), 0)
        << row.text;
    EXPECT_EQ(pushed.notation, row.events) << row.text;
    PullPtr pull = pull_of(row.text);
    ASSERT_TRUE(pull);
    EXPECT_EQ(pull_all(pull.get()), row.events) << row.text;
    EXPECT_EQ(tandrel_pull_status(pull.get(), nullptr, nullptr), 0) << row.text;
  }
}

TEST(PushPull, FieldsOfAPair) {
  const std::string text = "a: bc\n";
  Pushed pushed;
  ASSERT_EQ(tandrel_push_parse(text.data(), text.size(), on_push, &pushed), 0);
  ASSERT_EQ(pushed.events.size(), 8u);
  const tandrel_event &doc = pushed.events[1];
  EXPECT_EQ(doc.explicit_, 0u);
  const tandrel_event &key = pushed.events[3];
  EXPECT_EQ(key.kind, (uint32_t)TANDREL_EVENT_SCALAR);
  EXPECT_EQ(key.style, (uint32_t)TANDREL_STYLE_PLAIN);
  EXPECT_EQ(key.plain, 1u);
  EXPECT_EQ(key.anchor, nullptr);
  EXPECT_EQ(key.tag, nullptr);
  for (const tandrel_event &ev : pushed.events) {
    EXPECT_EQ(ev.end_line, 0u); // push reports start positions only
    EXPECT_EQ(ev.end_column, 0u);
  }
  EXPECT_EQ(pushed.events[4].start_line, 1u);
  EXPECT_EQ(pushed.events[4].start_column, 4u);

  // Pull has the end positions too: "bc" ends just after column 5.
  PullPtr pull = pull_of(text);
  tandrel_event all[8];
  ASSERT_EQ(tandrel_pull_next_batch(pull.get(), all, 8), 8u);
  EXPECT_EQ(all[4].start_column, 4u);
  EXPECT_EQ(all[4].end_line, 1u);
  EXPECT_EQ(all[4].end_column, 6u);
  EXPECT_EQ(std::string(all[4].value, all[4].value_len), "bc");
}

TEST(PushPull, PushArguments) {
  Pushed pushed;
  EXPECT_EQ(tandrel_push_parse(nullptr, 3, on_push, &pushed), TANDREL_ERR_ARG);
  EXPECT_EQ(tandrel_push_parse("a", 1, nullptr, nullptr), TANDREL_ERR_ARG);
  EXPECT_EQ(pushed.calls, 0);
  EXPECT_EQ(tandrel_push_parse(nullptr, 0, on_push, &pushed), 0);
  EXPECT_EQ(pushed.notation, "+STR\n-STR\n");
  EXPECT_EQ(tandrel_pull_new(nullptr, 3), nullptr);
  PullPtr empty(tandrel_pull_new(nullptr, 0), tandrel_pull_free);
  ASSERT_TRUE(empty);
  EXPECT_EQ(pull_all(empty.get()), "+STR\n-STR\n");
}

// Any non-zero callback result stops the parse at once; the callback is not
// called again and the result is 1.
TEST(PushPull, CallbackStopsThePush) {
  const std::string text = "a: 1\nb: [2, 3]\n";
  for (int stop_result : {1, -1, 42}) {
    for (int stop_at : {0, 3, 7}) {
      Pushed pushed;
      pushed.stop_at = stop_at;
      pushed.stop_result = stop_result;
      EXPECT_EQ(tandrel_push_parse(text.data(), text.size(), on_push, &pushed), 1);
      EXPECT_EQ(pushed.calls, stop_at + 1) << stop_at << " " << stop_result;
    }
  }
}

// A syntax error: push returns 1 after the events before it; pull hands out
// those events, then NULL, and reports status 1 with the error's position,
// which the thread's last error also holds.
TEST(PushPull, StatusAfterAnError) {
  // The third line closes the mapping and then cannot start a second root
  // node.
  const std::string text = "a: 1\nb: 2\n- c\n";
  const char *before = "+STR\n+DOC\n+MAP\n=VAL :a\n=VAL :1\n=VAL :b\n=VAL :2\n-MAP\n";

  Pushed pushed;
  EXPECT_EQ(tandrel_push_parse(text.data(), text.size(), on_push, &pushed), 1);
  EXPECT_EQ(pushed.notation, before);
  int line = 0, column = 0;
  tandrel_last_error(&line, &column);
  EXPECT_EQ(line, 3);

  tdr_error_set(&tdr_tls_error, 0, 0, 0, 0, "cleared");
  PullPtr pull = pull_of(text);
  ASSERT_TRUE(pull);
  EXPECT_EQ(pull_all(pull.get()), before);
  EXPECT_EQ(tandrel_pull_next(pull.get()), nullptr); // stays at the end
  line = column = 0;
  EXPECT_EQ(tandrel_pull_status(pull.get(), &line, &column), 1);
  EXPECT_EQ(line, 3);
  EXPECT_EQ(column, 1);
  EXPECT_EQ(tandrel_pull_status(pull.get(), nullptr, nullptr), 1);
  int tls_line = 0, tls_column = 0;
  EXPECT_STRNE(tandrel_last_error(&tls_line, &tls_column), "cleared");
  EXPECT_EQ(tls_line, 3);
  EXPECT_EQ(tls_column, 1);

  // A clean parse reports 0 and position 0:0.
  PullPtr good = pull_of("x: y\n");
  line = column = 7;
  EXPECT_EQ(tandrel_pull_status(good.get(), &line, &column), 0);
  EXPECT_EQ(line, 0);
  EXPECT_EQ(column, 0);
}

TEST(PushPull, NullPullObject) {
  EXPECT_EQ(tandrel_pull_next(nullptr), nullptr);
  tandrel_event out[2];
  EXPECT_EQ(tandrel_pull_next_batch(nullptr, out, 2), 0u);
  int line = 5;
  EXPECT_EQ(tandrel_pull_status(nullptr, &line, nullptr), TANDREL_ERR_ARG);
  tandrel_pull_free(nullptr);
}

std::string many_pairs(int n) {
  std::string text;
  for (int i = 0; i < n; i++)
    text += "key" + std::to_string(i) + ": &a" + std::to_string(i) + " v" + std::to_string(i) +
            "\n";
  return text;
}

// Batches of any size, mixed with single steps, hand out exactly the stream
// that single steps give.
TEST(PushPull, BatchesCoverTheStreamOnce) {
  const std::string text = many_pairs(300) + "list: [1, 2, 3]\n";
  PullPtr whole = pull_of(text);
  const std::string want = pull_all(whole.get());
  ASSERT_GT(want.size(), 1000u);

  for (uint64_t size : {1, 2, 3, 7, 64, 100000}) {
    PullPtr pull = pull_of(text);
    std::vector<tandrel_event> buf(size);
    std::string got;
    int round = 0;
    for (;;) {
      if (round++ % 3 == 2) { // every third step a single event
        const tandrel_event *ev = tandrel_pull_next(pull.get());
        if (!ev) break;
        tool::append_event_line(&got, *ev);
        continue;
      }
      uint64_t n = tandrel_pull_next_batch(pull.get(), buf.data(), size);
      ASSERT_LE(n, size);
      if (n == 0) break;
      for (uint64_t i = 0; i < n; i++) tool::append_event_line(&got, buf[i]);
    }
    EXPECT_EQ(got, want) << "batch size " << size;
    EXPECT_EQ(tandrel_pull_next_batch(pull.get(), buf.data(), size), 0u);
  }

  PullPtr pull = pull_of(text);
  tandrel_event one;
  EXPECT_EQ(tandrel_pull_next_batch(pull.get(), &one, 0), 0u);
  EXPECT_EQ(tandrel_pull_next_batch(pull.get(), nullptr, 4), 0u);
  const tandrel_event *first = tandrel_pull_next(pull.get()); // nothing consumed
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->kind, (uint32_t)TANDREL_EVENT_STREAM_START);
}

// Texts handed out point into the pull object's own copies: they survive the
// caller's buffer and stay valid (and distinct) until the pull is freed.
TEST(PushPull, PulledTextsOutliveTheInput) {
  const std::string source = "- &anchor !local plain\n- \"quoted\\x41\"\n- *anchor\n";
  char *copy = static_cast<char *>(std::malloc(source.size()));
  std::memcpy(copy, source.data(), source.size());
  tandrel_pull *pull = tandrel_pull_new(copy, source.size());
  std::memset(copy, 'X', source.size());
  std::free(copy);
  ASSERT_NE(pull, nullptr);
  std::vector<tandrel_event> events(16);
  uint64_t n = tandrel_pull_next_batch(pull, events.data(), events.size());
  ASSERT_EQ(n, 9u);
  EXPECT_EQ(std::string(events[3].anchor, events[3].anchor_len), "anchor");
  EXPECT_EQ(std::string(events[3].tag, events[3].tag_len), "!local");
  EXPECT_EQ(std::string(events[3].value, events[3].value_len), "plain");
  EXPECT_EQ(std::string(events[4].value, events[4].value_len), "quotedA");
  EXPECT_EQ(events[5].kind, (uint32_t)TANDREL_EVENT_ALIAS);
  EXPECT_EQ(std::string(events[5].value, events[5].value_len), "anchor");
  tandrel_pull_free(pull);
}

// Freeing at any point of the stream releases everything (checked by the
// leak checker in sanitizer builds).
TEST(PushPull, FreeMidStream) {
  const std::string text = many_pairs(100);
  for (int consumed : {0, 1, 5, 150}) {
    tandrel_pull *pull = tandrel_pull_new(text.data(), text.size());
    ASSERT_NE(pull, nullptr);
    for (int i = 0; i < consumed; i++) ASSERT_NE(tandrel_pull_next(pull), nullptr);
    tandrel_pull_free(pull);
  }
}

// ---------------------------------------------------------------------------
// The recording sink on its own.

tdr_event event_of(uint32_t kind, const char *value) {
  tdr_event ev = {};
  ev.kind = kind;
  ev.value.ptr = reinterpret_cast<const uint8_t *>(value);
  ev.value.len = value ? std::strlen(value) : 0;
  return ev;
}

TEST(RecordSink, RecordsFlagsTextsAndSkipsUnknownKinds) {
  tdr_rec_buf buf = {};
  tdr_event doc = event_of(TANDREL_EVENT_DOCUMENT_START, nullptr);
  doc.style = 1;
  tdr_event seq = event_of(TANDREL_EVENT_SEQUENCE_START, nullptr);
  seq.flow = 1;
  tdr_event scalar = event_of(TANDREL_EVENT_SCALAR, "text");
  scalar.style = TANDREL_STYLE_DOUBLE_QUOTED;
  scalar.plain = 1;
  scalar.tag_id = 11;
  scalar.tag.ptr = reinterpret_cast<const uint8_t *>("!t");
  scalar.tag.len = 2;
  scalar.start_line = 3;
  scalar.end_column = 9;
  tdr_event unknown0 = event_of(0, "x"), unknown11 = event_of(11, "y");
  for (const tdr_event *ev : {&doc, &unknown0, &seq, &unknown11, &scalar})
    ASSERT_EQ(tdr_rec_on_event(&buf, ev), 0);

  ASSERT_EQ(buf.count, 3u);
  EXPECT_EQ(buf.recs[0].flags, (uint8_t)TDR_REC_EXPLICIT);
  EXPECT_EQ(buf.recs[0].style, 0); // style is kept for scalars only
  EXPECT_EQ(buf.recs[1].flags, (uint8_t)TDR_REC_FLOW);
  const tdr_rec &r = buf.recs[2];
  EXPECT_EQ(r.flags, (uint8_t)TDR_REC_PLAIN);
  EXPECT_EQ(r.style, TANDREL_STYLE_DOUBLE_QUOTED);
  EXPECT_EQ(r.tag_id, 11);
  EXPECT_EQ(r.start_line, 3u);
  EXPECT_EQ(r.end_column, 9u);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.arena) + r.value_off, r.value_len),
            "text");
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buf.arena) + r.tag_off, r.tag_len), "!t");
  EXPECT_EQ(r.anchor_off, 0u); // empty texts: offset 0, length 0
  EXPECT_EQ(r.anchor_len, 0u);

  tandrel_event out;
  tdr_rec_to_event(&r, buf.arena, &out);
  EXPECT_EQ(out.anchor, nullptr);
  EXPECT_EQ(out.plain, 1u);
  EXPECT_EQ(out.style, (uint32_t)TANDREL_STYLE_DOUBLE_QUOTED);
  EXPECT_EQ(std::string(out.value, out.value_len), "text");
  tdr_rec_buf_free(&buf);
}

// The arena is addressed by 32-bit offsets: a text that would reach past
// 4 GiB - 1 stops the run as out of memory instead of wrapping an offset.
TEST(RecordSink, ArenaStopsAtTheOffsetLimit) {
  tdr_rec_buf buf = {};
  uint32_t off = 77;
  ASSERT_EQ(arena_put(&buf, reinterpret_cast<const uint8_t *>("abc"), 3, &off), 1);
  EXPECT_EQ(off, 0u);
  buf.used = TDR_REC_ARENA_MAX - 2; // pretend the arena is nearly full
  EXPECT_EQ(arena_put(&buf, reinterpret_cast<const uint8_t *>("abc"), 3, &off), 0);
  EXPECT_TRUE(buf.out_of_memory);
  EXPECT_TRUE(buf.arena_full); // the bound, not the heap: callers say which
  EXPECT_EQ(arena_put(&buf, nullptr, uint64_t(1) << 32, &off), 0);
  buf.used = 3;
  tdr_event ev = event_of(TANDREL_EVENT_SCALAR, "v");
  ev.value.len = uint64_t(1) << 33; // never read: refused by the bound
  EXPECT_EQ(tdr_rec_on_event(&buf, &ev), -1);
  EXPECT_EQ(buf.count, 0u);
  tdr_rec_buf_free(&buf);
}

// A recording failure is reported as out of memory, never as a syntax error.
TEST(RecordSink, OutOfMemoryStatus) {
  tdr_engine *engine = tdr_stream_engine_new(nullptr, 0);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(tdr_stream_status(engine, 0, false), TANDREL_OK);
  EXPECT_EQ(tdr_stream_status(engine, -2, false), TANDREL_ERR_SYNTAX);
  EXPECT_EQ(tdr_stream_status(engine, -2, true), TANDREL_ERR_NOMEM);
  EXPECT_EQ(tdr_tls_error.kind, (uint32_t)TANDREL_E_NOMEM);
  tdr_engine_destroy(engine);
}

// Many events: the record array and the arena grow many times over and every
// record still points at its own text.
TEST(RecordSink, GrowthKeepsEveryText) {
  const int n = 5000;
  PullPtr pull = pull_of(many_pairs(n));
  ASSERT_EQ(tandrel_pull_status(pull.get(), nullptr, nullptr), 0);
  const tandrel_event *ev;
  for (int i = 0; i < 3; i++) ASSERT_NE(tandrel_pull_next(pull.get()), nullptr);
  for (int i = 0; i < n; i++) {
    ev = tandrel_pull_next(pull.get());
    ASSERT_NE(ev, nullptr);
    ASSERT_EQ(std::string(ev->value, ev->value_len), "key" + std::to_string(i));
    ev = tandrel_pull_next(pull.get());
    ASSERT_NE(ev, nullptr);
    ASSERT_EQ(std::string(ev->value, ev->value_len), "v" + std::to_string(i));
    ASSERT_EQ(std::string(ev->anchor, ev->anchor_len), "a" + std::to_string(i));
  }
}

// ---------------------------------------------------------------------------
// Arbitrary bytes: mutated suite inputs and random texts, each in a buffer of
// exactly its length (so the address checker sees any read past the end).
// Push and pull must agree on the outcome and the number of events.
// TANDREL_STREAM_FUZZ sets the number of inputs.

int count_events(void *user, const tandrel_event *) {
  ++*static_cast<uint64_t *>(user);
  return 0;
}

TEST(PushPull, ArbitraryBytes) {
  const char *env = std::getenv("TANDREL_STREAM_FUZZ");
  const int rounds = env ? std::atoi(env) : 10000;
  std::vector<std::string> seeds;
  for (const suite::Case &c : suite::cases())
    seeds.push_back(suite::read_file(c.dir / "in.yaml"));
  if (seeds.empty()) seeds = {"a: [b, {c: d}]\n- &x *x\n", "\"q\\u00e9\" : |2-\n  t\n"};
  static const char kAlphabet[] = " \t\n\r-?:,[]{}#&*!|>'\"%@`\\.0a~";
  std::mt19937 rng(20240611);
  for (int round = 0; round < rounds; round++) {
    std::string text = seeds[rng() % seeds.size()];
    int edits = 1 + rng() % 4;
    for (int e = 0; e < edits; e++) {
      size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
      char c = rng() % 4 ? kAlphabet[rng() % (sizeof kAlphabet - 1)]
                         : static_cast<char>(rng());
      switch (rng() % 3) {
      case 0: text.insert(at, 1, c); break;
      case 1:
        if (at < text.size()) text[at] = c;
        break;
      default: text = text.substr(0, at); break; // truncate
      }
    }
    std::unique_ptr<char[]> exact(new char[text.size() ? text.size() : 1]);
    std::memcpy(exact.get(), text.data(), text.size());

    uint64_t pushed = 0;
    int push_status = tandrel_push_parse(exact.get(), text.size(), count_events, &pushed);
    tandrel_pull *pull = tandrel_pull_new(exact.get(), text.size());
    ASSERT_NE(pull, nullptr);
    uint64_t pulled = 0;
    while (tandrel_pull_next(pull)) pulled++;
    int pull_status = tandrel_pull_status(pull, nullptr, nullptr);
    tandrel_pull_free(pull);
    ASSERT_EQ(push_status, pull_status) << "input: " << testing::PrintToString(text);
    ASSERT_EQ(pushed, pulled) << "input: " << testing::PrintToString(text);
    // Stream start always comes first, unless the encoding was refused.
    if (pull_status != TANDREL_ERR_ENCODING) {
      ASSERT_GE(pulled, 1u);
    }
  }
}

} // namespace

namespace {

// Every streaming road reads the text as the document parse does: a mark
// is dropped, UTF-16/32 transcoded, and what tandrel_parse refuses for its
// encoding gives no event at all and the encoding status.
TEST(StreamInput, SameEncodingChecksAsTheDocumentParse) {
  auto utf16le = [](const std::string &ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
  };
  struct Case {
    std::string text;
    int status;        // of every road
    const char *first; // first scalar's text when parsed
  } cases[] = {
      {"\xEF\xBB\xBFkey: v", 0, "key"},
      {utf16le("k: [v, w]\n"), 0, "k"},
      {std::string("\xFE\xFF\0k\0:\0 \0v", 10), 0, "k"},
      {std::string("a: \0b", 5), TANDREL_ERR_ENCODING, nullptr},
      {"a: \xC3\x28", TANDREL_ERR_ENCODING, nullptr},
      {"\xFF\xFE"
       "a",
       TANDREL_ERR_ENCODING, nullptr}, // odd UTF-16 length
      {"a: \x01", TANDREL_ERR_ENCODING, nullptr},
  };
  struct Seen {
    int events = 0;
    std::string first;
  };
  auto on_event = [](void *user, const tandrel_event *e) {
    Seen *s = static_cast<Seen *>(user);
    s->events++;
    if (e->kind == TANDREL_EVENT_SCALAR && s->first.empty())
      s->first.assign(e->value, e->value_len);
    return 0;
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    int status = 0;
    tandrel_document *doc = tandrel_parse(c.text.data(), c.text.size(), &status);
    EXPECT_EQ(doc != nullptr ? 0 : status, c.status);
    tandrel_document_free(doc);
    Seen pushed;
    EXPECT_EQ(tandrel_push_parse(c.text.data(), c.text.size(), on_event, &pushed), c.status);
    tandrel_pull *pull = tandrel_pull_new(c.text.data(), c.text.size());
    ASSERT_NE(pull, nullptr);
    Seen pulled;
    while (const tandrel_event *e = tandrel_pull_next(pull)) on_event(&pulled, e);
    EXPECT_EQ(tandrel_pull_status(pull, nullptr, nullptr), c.status);
    tandrel_pull_free(pull);
    if (c.first) {
      EXPECT_EQ(pushed.first, c.first);
      EXPECT_EQ(pulled.first, c.first);
    } else {
      EXPECT_EQ(pushed.events, 0);
      EXPECT_EQ(pulled.events, 0);
    }
  }
}

} // namespace
