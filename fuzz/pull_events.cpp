// Property: the pull parser records a well-formed event stream for any
// bytes, hands it out identically one by one and in batches, and the push
// parser reports exactly the same events; a push callback that stops at a
// byte-chosen event stops the parse there, with status 1. A text refused
// for its encoding gives status 4 on both, with no event when the bytes
// themselves are refused, or after the events before it when a character
// allowed only in quoted scalars stands outside one.
//
// The whole input is the YAML text; its first byte also chooses the event
// at which the stopping callback says stop, and the batch size.
//
// fuzz-seeds: yaml-test-suite bench/yaml
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "frame/error.h"
#include "fuzz_util.h"
#include "tandrel.h"

namespace {

// The fields both parsers fill (push leaves the end position 0).
struct Ev {
  uint32_t kind, style, flow, expl, plain;
  std::string value, anchor, tag;
  uint32_t line, column;

  bool operator==(const Ev &) const = default;
};

std::string text_of(const char *p, uint64_t n) {
  FUZZ_CHECK((p == nullptr) == (n == 0), "text %p with length %llu", (const void *)p,
             (unsigned long long)n);
  fz::touch(p, n);
  return n ? std::string(p, n) : std::string();
}

Ev copy(const tandrel_event &e) {
  return {e.kind,
          e.style,
          e.flow,
          e.explicit_,
          e.plain,
          text_of(e.value, e.value_len),
          text_of(e.anchor, e.anchor_len),
          text_of(e.tag, e.tag_len),
          e.start_line,
          e.start_column};
}

struct Push {
  std::vector<Ev> events;
  uint64_t stop_at = UINT64_MAX; // index of the event whose callback stops
};

int on_event(void *user, const tandrel_event *e) {
  Push *p = static_cast<Push *>(user);
  FUZZ_CHECK(e->end_line == 0 && e->end_column == 0, "push event with an end position");
  p->events.push_back(copy(*e));
  return p->events.size() - 1 == p->stop_at ? 1 : 0;
}

// Kinds nest properly; a complete stream is framed by the stream events and
// every mapping holds an even number of nodes.
void check_shape(const std::vector<Ev> &ev, bool complete) {
  FUZZ_CHECK(!ev.empty() && ev[0].kind == TANDREL_EVENT_STREAM_START,
             "stream does not start with STREAM_START (%zu events)", ev.size());
  std::vector<std::pair<uint32_t, uint64_t>> open; // kind, nodes inside
  bool ended = false;
  for (size_t i = 1; i < ev.size(); i++) {
    const Ev &e = ev[i];
    FUZZ_CHECK(!ended, "event %zu after STREAM_END", i);
    FUZZ_CHECK(e.kind >= 1 && e.kind <= 10, "event kind %u", e.kind);
    FUZZ_CHECK(e.line >= 1 && e.column >= 1, "event %zu at %u:%u", i, e.line, e.column);
    if (e.kind == TANDREL_EVENT_SCALAR)
      FUZZ_CHECK(e.style <= 5, "scalar style %u", e.style);
    else
      FUZZ_CHECK(e.style == 0, "style %u on a kind %u event", e.style, e.kind);
    switch (e.kind) {
    case TANDREL_EVENT_STREAM_START: FUZZ_CHECK(false, "second STREAM_START at %zu", i); break;
    case TANDREL_EVENT_STREAM_END:
      FUZZ_CHECK(open.empty(), "STREAM_END with %zu open", open.size());
      ended = true;
      break;
    case TANDREL_EVENT_DOCUMENT_START:
      FUZZ_CHECK(open.empty(), "DOCUMENT_START inside a document");
      open.push_back({e.kind, 0});
      break;
    case TANDREL_EVENT_DOCUMENT_END:
      FUZZ_CHECK(!open.empty() && open.back().first == TANDREL_EVENT_DOCUMENT_START &&
                     open.back().second == 1,
                 "DOCUMENT_END without one root");
      open.pop_back();
      break;
    case TANDREL_EVENT_SEQUENCE_END:
    case TANDREL_EVENT_MAPPING_END: {
      uint32_t want = e.kind - 1;
      FUZZ_CHECK(!open.empty() && open.back().first == want, "kind %u closes something else",
                 e.kind);
      if (want == TANDREL_EVENT_MAPPING_START)
        FUZZ_CHECK(open.back().second % 2 == 0, "mapping of %llu nodes",
                   (unsigned long long)open.back().second);
      open.pop_back();
      break;
    }
    default: // a node
      FUZZ_CHECK(!open.empty(), "node outside any document");
      FUZZ_CHECK(open.back().first != TANDREL_EVENT_DOCUMENT_START || open.back().second == 0,
                 "second root in one document");
      open.back().second++;
      if (e.kind == TANDREL_EVENT_SEQUENCE_START || e.kind == TANDREL_EVENT_MAPPING_START)
        open.push_back({e.kind, 0});
      if (e.kind == TANDREL_EVENT_ALIAS)
        FUZZ_CHECK(!e.value.empty() && e.anchor.empty() && e.tag.empty(),
                   "alias without a name or with properties");
      break;
    }
  }
  if (complete) FUZZ_CHECK(ended, "complete stream without STREAM_END");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *text = reinterpret_cast<const char *>(data);
  const uint8_t choice = size ? data[0] : 0;

  // Pull, one by one.
  tandrel_pull *pull = tandrel_pull_new(text, size);
  FUZZ_CHECK(pull != nullptr, "tandrel_pull_new refused %zu bytes", size);
  std::vector<Ev> pulled;
  std::vector<std::pair<uint32_t, uint32_t>> ends;
  while (const tandrel_event *e = tandrel_pull_next(pull)) {
    pulled.push_back(copy(*e));
    ends.push_back({e->end_line, e->end_column});
  }
  FUZZ_CHECK(tandrel_pull_next(pull) == nullptr, "event after the end");
  int line = -1, column = -1;
  int pull_status = tandrel_pull_status(pull, &line, &column);
  FUZZ_CHECK(pull_status == 0 || pull_status == 1 || pull_status == 2 || pull_status == 4,
             "pull status %d", pull_status);
  if (pull_status == 0)
    FUZZ_CHECK(line == 0 && column == 0, "clean pull reports %d:%d", line, column);
  if (pull_status == 1)
    FUZZ_CHECK(line >= 1 && column >= 1, "rejection reported at %d:%d", line, column);
  for (size_t i = 0; i < ends.size(); i++)
    FUZZ_CHECK(ends[i].first >= pulled[i].line,
               "event %zu ends (line %u) before it starts (%u)", i, ends[i].first,
               pulled[i].line);
  if (pull_status != 4 || !pulled.empty()) check_shape(pulled, pull_status == 0);
  tandrel_pull_free(pull);

  // Pull again, in batches of a byte-chosen size; the texts of earlier
  // batches must stay valid while later ones are taken.
  pull = tandrel_pull_new(text, size);
  FUZZ_CHECK(pull != nullptr, "second tandrel_pull_new refused");
  const uint64_t batch = 1 + choice % 7;
  std::vector<tandrel_event> records;
  for (;;) {
    size_t at = records.size();
    records.resize(at + batch);
    uint64_t got = tandrel_pull_next_batch(pull, records.data() + at, batch);
    FUZZ_CHECK(got <= batch, "batch of %llu > %llu", (unsigned long long)got,
               (unsigned long long)batch);
    records.resize(at + got);
    if (got == 0) break;
  }
  FUZZ_CHECK(records.size() == pulled.size(), "batches give %zu events, next gave %zu",
             records.size(), pulled.size());
  for (size_t i = 0; i < records.size(); i++)
    FUZZ_CHECK(copy(records[i]) == pulled[i], "batched event %zu differs", i);
  FUZZ_CHECK(tandrel_pull_status(pull, nullptr, nullptr) == pull_status,
             "status differs between two pulls of one text");
  tandrel_pull_free(pull);

  // Push, to the end: the same events and the same verdict. The thread's
  // record is cleared first, so a rejection must bring its own message.
  tdr_error_clear(&tdr_tls_error);
  Push all;
  int rc = tandrel_push_parse(text, size, on_event, &all);
  FUZZ_CHECK(rc == 0 || rc == 1 || rc == 2 || rc == 4, "push result %d", rc);
  if (pull_status != 2 && rc != 2) {
    FUZZ_CHECK(rc == pull_status, "push says %d, pull says %d", rc, pull_status);
    FUZZ_CHECK(all.events.size() == pulled.size(), "push %zu events, pull %zu",
               all.events.size(), pulled.size());
    for (size_t i = 0; i < pulled.size(); i++)
      FUZZ_CHECK(all.events[i] == pulled[i],
                 "event %zu: push kind %u at %u:%u, pull kind %u at %u:%u", i,
                 all.events[i].kind, all.events[i].line, all.events[i].column, pulled[i].kind,
                 pulled[i].line, pulled[i].column);
  }
  if (rc == 1 || rc == 4) {
    const char *msg = tandrel_last_error(nullptr, nullptr);
    FUZZ_CHECK(msg && *msg, "rejected without a message");
  }

  // Push, stopping at event `choice`.
  Push stopped;
  stopped.stop_at = choice;
  int rs = tandrel_push_parse(text, size, on_event, &stopped);
  if (all.events.size() > choice) {
    FUZZ_CHECK(rs == 1, "stopping callback at %u, push returned %d", choice, rs);
    FUZZ_CHECK(stopped.events.size() == uint64_t(choice) + 1,
               "stopped at %u but %zu callbacks", choice, stopped.events.size());
  } else {
    FUZZ_CHECK(rs == rc, "unreached stop changed the result %d -> %d", rc, rs);
  }
  return 0;
}
