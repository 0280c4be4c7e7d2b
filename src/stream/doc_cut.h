// Where a YAML stream that arrives in pieces can be cut between documents.
//
// The recorder parses what it has only up to a point where the engine,
// reading the whole stream, would be between two documents; a run over the
// part before such a point then reports exactly the events a whole run
// reports for it. Two kinds of line give such points:
//
//   - a "---" line (the three bytes at the start of a line, then a space, a
//     tab, a line break): the cut is at its start, so the marker and what
//     follows it on the line begin the next part;
//   - a "..." line: the cut is just after its line break.
//
// Why no quote, comment or flow state is tracked: the engine treats these
// markers at the start of a line as the end of every block construct (a
// block scalar, a multi-line plain scalar, an open collection), and as an
// error inside a quoted scalar or a flow collection ("document marker
// inside ..."). So the line is a document boundary of the whole run or the
// place where the whole run fails; no context a byte scanner could guess
// changes that. (A scanner that guessed quotes from the bytes around them
// would be fooled by plain text such as `rock 'n roll` and hold every
// later document back.) The recorder deals with the failing case itself.
//
// A "---" line after a directive line (a line starting with '%') is not a
// cut: the directives belong to the document the marker starts. Directives
// can only stand at the start of the stream or after a "..." line, so '%'
// lines count only there, up to the next "---": one inside a document (the
// first line of a block scalar, say) delays no cut. Neither is a "---" at
// the very start of the text a cut (nothing would come before it).
//
// The scan never decides on bytes it has not seen: a line start with a
// prefix of "---" or "..." at the end of the data, or a CR there (CR LF or
// a lone CR?), waits for the next piece. Line breaks are LF, CR LF and a
// lone CR, as for the engine; NEL, LS and PS were made LF before.
#ifndef TANDREL_STREAM_DOC_CUT_H
#define TANDREL_STREAM_DOC_CUT_H

#include <cstdint>

struct tdr_doc_cut {
  uint64_t pos;       // next byte to look at
  uint8_t line_start; // pos is at the start of a line
  uint8_t directive;  // a directive line since the last boundary
  uint8_t between;    // no "---" since the start or the last "..." line
  uint8_t end_line;   // the line being passed is a "..." line
};

// The state for the start of a text.
void tdr_doc_cut_init(tdr_doc_cut *scan);

// Scans text[scan->pos .. len), keeping its state for the next call, and
// returns the last cut point found in this call (0 when none; 0 is never a
// cut). Costs one pass over the new bytes: line breaks are found with the
// stop-set kernel and only line starts are looked at.
uint64_t tdr_doc_cut_scan(tdr_doc_cut *scan, const uint8_t *text, uint64_t len);

// The bytes before `cut` (a result of tdr_doc_cut_scan) were taken away and
// the rest moved to the front.
void tdr_doc_cut_shift(tdr_doc_cut *scan, uint64_t cut);

#endif
