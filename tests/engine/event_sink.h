// Test helpers: a sink that records events in the YAML test suite's event
// notation, and a one-call runner around the engine.
#ifndef TANDREL_TESTS_ENGINE_EVENT_SINK_H
#define TANDREL_TESTS_ENGINE_EVENT_SINK_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "frame/alloc.h"
#include "tandrel.h"

namespace tdr_test {

inline void append_escaped(std::string &out, const tdr_span &s) {
  for (uint64_t i = 0; i < s.len; i++) {
    char c = static_cast<char>(s.ptr[i]);
    switch (c) {
    case '\n': out += "\\n"; break;
    case '\t': out += "\\t"; break;
    case '\r': out += "\\r"; break;
    case '\b': out += "\\b"; break;
    case '\\': out += "\\\\"; break;
    default: out += c; break;
    }
  }
}

inline std::string span_str(const tdr_span &s) {
  return s.len ? std::string(reinterpret_cast<const char *>(s.ptr), s.len) : std::string();
}

// One event as a line of the suite's notation.
inline std::string event_line(const tdr_event &ev) {
  std::string o;
  auto props = [&]() {
    if (ev.anchor.len) o += " &" + span_str(ev.anchor);
    if (ev.tag.len) o += " <" + span_str(ev.tag) + ">";
  };
  switch (ev.kind) {
  case TANDREL_EVENT_STREAM_START: return "+STR";
  case TANDREL_EVENT_STREAM_END: return "-STR";
  case TANDREL_EVENT_DOCUMENT_START: return ev.style ? "+DOC ---" : "+DOC";
  case TANDREL_EVENT_DOCUMENT_END: return ev.style ? "-DOC ..." : "-DOC";
  case TANDREL_EVENT_MAPPING_START:
    o = ev.flow ? "+MAP {}" : "+MAP";
    props();
    return o;
  case TANDREL_EVENT_MAPPING_END: return "-MAP";
  case TANDREL_EVENT_SEQUENCE_START:
    o = ev.flow ? "+SEQ []" : "+SEQ";
    props();
    return o;
  case TANDREL_EVENT_SEQUENCE_END: return "-SEQ";
  case TANDREL_EVENT_ALIAS: return "=ALI *" + span_str(ev.value);
  case TANDREL_EVENT_SCALAR: {
    o = "=VAL";
    props();
    static const char styles[] = ":::'\"|>";
    o += ' ';
    o += styles[ev.style <= 5 ? ev.style + 1 : 1];
    append_escaped(o, ev.value);
    return o;
  }
  default: return "?";
  }
}

// Records every event as a line, plus the raw records (texts copied).
struct recorder {
  std::vector<std::string> lines;
  std::vector<tdr_event> events; // spans point into owned copies below
  std::vector<std::string> texts;
  bool keep_events = false;
  int stop_after = -1; // stop the run when this many events were seen

  static int on_event(void *ctx, const tdr_event *ev) {
    auto *r = static_cast<recorder *>(ctx);
    r->lines.push_back(event_line(*ev));
    if (r->keep_events) r->events.push_back(*ev);
    if (r->stop_after >= 0 && static_cast<int>(r->lines.size()) >= r->stop_after) return 1;
    return 0;
  }

  std::string joined() const {
    std::string s;
    for (const auto &l : lines) s += l + "\n";
    return s;
  }
};

struct run_result {
  int rc;
  std::string events;
  tdr_error error;
};

// Runs the engine over `text` with an on_event-only sink.
inline run_result run_engine(const std::string &text, uint32_t max_depth = 0) {
  tdr_engine *e = tdr_engine_create(&tdr_sys_allocator);
  if (max_depth) tdr_engine_set_max_depth(e, max_depth);
  recorder rec;
  tdr_sink sink{};
  sink.on_event = recorder::on_event;
  sink.ctx = &rec;
  run_result r;
  r.rc = engine_run_impl(e, reinterpret_cast<const uint8_t *>(text.data()), text.size(), &sink,
                         1, 1);
  r.events = rec.joined();
  r.error = *tdr_engine_error(e);
  tdr_engine_destroy(e);
  return r;
}

} // namespace tdr_test

#endif
