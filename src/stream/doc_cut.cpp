// The document-boundary scan of the recorder (see doc_cut.h).
#include "stream/doc_cut.h"

#include "text/text_ops.h"

namespace {

inline bool marker_end(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

} // namespace

void tdr_doc_cut_init(tdr_doc_cut *scan) {
  scan->pos = 0;
  scan->line_start = 1;
  scan->directive = 0;
  // The start of the text counts as being between documents, so a '%' on the first line is a
  // directive.
  scan->between = 1;
  scan->end_line = 0;
}

uint64_t tdr_doc_cut_scan(tdr_doc_cut *scan, const uint8_t *t, uint64_t len) {
  const tdr_text_ops *ops = tdr_text();
  uint64_t cut = 0;
  uint64_t p = scan->pos;
  while (p < len) {
    if (scan->line_start) {
      const uint8_t c = t[p];
      if (c == '-' || c == '.') {
        if (len - p < 4) {
          // "-", "--", "---" (or dots) at the end: a marker or not, the
          // next byte says.
          bool prefix = true;
          for (uint64_t i = 1; i < len - p; i++) prefix = prefix && t[p + i] == c;
          // Leaves pos here with line_start still set, so the next call reads this line again from
          // its first byte.
          if (prefix) break;
        } else if (t[p + 1] == c && t[p + 2] == c && marker_end(t[p + 3])) {
          if (c == '-') {
            // In "a\n---\nb" the cut is 2; in "%X\n---\n" the directive prevents one.
            if (!scan->directive && p != 0) cut = p;
            scan->between = 0;
          } else {
            scan->end_line = 1;
            scan->between = 1;
          }
          scan->directive = 0;
        }
      } else if (c == '%' && scan->between) {
        scan->directive = 1;
      }
      scan->line_start = 0;
    }
    const int64_t at = ops->stopset_find(&tdr_break_stopset, t + p, len - p);
    if (at < 0) {
      p = len;
      break;
    }
    uint64_t q = p + static_cast<uint64_t>(at);
    if (t[q] == '\r') {
      if (q + 1 >= len) { // CR LF or a lone CR: decided by the next byte
        // Stops on the CR itself, so the next call finds it again; stepping past it could put a
        // cut between CR and LF.
        p = q;
        break;
      }
      if (t[q + 1] == '\n') q++;
    }
    p = q + 1;
    scan->line_start = 1;
    // For "a\n...\nb" the cut is 6, the offset of "b".
    if (scan->end_line) {
      scan->end_line = 0;
      cut = p;
    }
  }
  scan->pos = p;
  return cut;
}

// Cannot underflow for the latest result, as pos never falls behind a cut; the flags describe the
// line, not an offset, and stay.
void tdr_doc_cut_shift(tdr_doc_cut *scan, uint64_t cut) { scan->pos -= cut; }
