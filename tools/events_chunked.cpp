// tandrel events --chunk N FILE|-: the event stream through the recorder,
// which is fed the input in pieces of N bytes as they are read (the last
// piece may be shorter), so the chunked road can be tried from the shell:
// `producer | tandrel events --chunk 1 -` prints each document's events as
// soon as the next document begins. The output is the same as without
// --chunk, whatever N is.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "event_notation.h"
#include "tandrel.h"
#include "tool.h"

namespace {

// A compact record as a public event; texts point into the arena.
tandrel_event event_of(const tdr_rec &r, const char *arena) {
  auto text = [arena](uint32_t off, uint32_t len) { return len ? arena + off : nullptr; };
  tandrel_event ev = {};
  ev.kind = r.kind;
  ev.style = r.style;
  ev.flow = (r.flags & TDR_REC_FLOW) ? 1 : 0;
  ev.explicit_ = (r.flags & TDR_REC_EXPLICIT) ? 1 : 0;
  ev.plain = (r.flags & TDR_REC_PLAIN) ? 1 : 0;
  ev.value = text(r.value_off, r.value_len);
  ev.value_len = r.value_len;
  ev.anchor = text(r.anchor_off, r.anchor_len);
  ev.anchor_len = r.anchor_len;
  ev.tag = text(r.tag_off, r.tag_len);
  ev.tag_len = r.tag_len;
  ev.start_line = r.start_line;
  ev.start_column = r.start_column;
  ev.end_line = r.end_line;
  ev.end_column = r.end_column;
  return ev;
}

// Prints the latest feed's records.
void print_records(tandrel_recorder *r, std::string *out) {
  uint64_t count = 0;
  const tdr_rec *recs = tandrel_recorder_records(r, &count);
  const char *arena = tandrel_recorder_arena(r, nullptr);
  for (uint64_t i = 0; i < count; i++) tool::append_event_line(out, event_of(recs[i], arena));
  std::fwrite(out->data(), 1, out->size(), stdout);
  std::fflush(stdout);
  out->clear();
}

} // namespace

int events_chunked(const char *path, uint64_t chunk) {
  FILE *f = std::strcmp(path, "-") == 0 ? stdin : std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "%s:0:0: %s\n", path, std::strerror(errno));
    return tool::kExitBadInput;
  }
  tandrel_recorder *r = tandrel_recorder_new();
  std::vector<char> piece(chunk);
  std::string out;
  int status = r ? TANDREL_OK : TANDREL_ERR_NOMEM;
  bool read_failed = false;
  while (status == TANDREL_OK) {
    const size_t n = std::fread(piece.data(), 1, piece.size(), f);
    if (n == 0) {
      read_failed = std::ferror(f) != 0;
      if (!read_failed) {
        status = tandrel_recorder_feed(r, nullptr, 0, 1);
        print_records(r, &out);
      }
      break;
    }
    status = tandrel_recorder_feed(r, piece.data(), n, 0);
    print_records(r, &out);
  }
  if (read_failed) std::fprintf(stderr, "%s:0:0: %s\n", path, std::strerror(errno));
  if (f != stdin) std::fclose(f);
  tandrel_recorder_free(r);
  if (read_failed) return tool::kExitBadInput;
  if (status != TANDREL_OK) {
    tool::print_last_error(path);
    return tool::kExitBadInput;
  }
  if (std::ferror(stdout)) {
    std::fprintf(stderr, "%s:0:0: cannot write the events\n", path);
    return tool::kExitBadInput;
  }
  return tool::kExitOk;
}
