// The one-line-per-event notation of the YAML test suite, written from the
// public event record. Used by `tandrel events` and by the conformance test
// that compares the library's events with the suite's expected ones, so the
// two always agree on the format.
//
//     +STR  -STR                 stream start / end
//     +DOC  +DOC ---             document start, implicit / explicit
//     -DOC  -DOC ...             document end, implicit / explicit
//     +MAP  +MAP {}  -MAP        block / flow mapping start, end
//     +SEQ  +SEQ []  -SEQ        block / flow sequence start, end
//     =VAL &a <tag> :text        scalar: anchor, tag, then the style
//                                character (: ' " | >) and the text
//     =ALI *name                 alias
//
// In scalar texts a backslash, line feed, tab, carriage return and
// backspace are written \\ \n \t \r \b; every other byte is written as it is.
#ifndef TANDREL_TOOL_EVENT_NOTATION_H
#define TANDREL_TOOL_EVENT_NOTATION_H

#include <string>

#include "tandrel.h"

namespace tool {

inline void append_escaped(std::string *out, const char *text, uint64_t len) {
  for (uint64_t i = 0; i < len; i++) {
    char c = text[i];
    switch (c) {
    case '\\': out->append("\\\\"); break;
    case '\n': out->append("\\n"); break;
    case '\t': out->append("\\t"); break;
    case '\r': out->append("\\r"); break;
    case '\b': out->append("\\b"); break;
    default: out->push_back(c);
    }
  }
}

// Anchor and tag, each preceded by a space, as collection starts and scalars
// carry them.
inline void append_properties(std::string *out, const tandrel_event &ev) {
  if (ev.anchor_len) {
    out->append(" &");
    out->append(ev.anchor, ev.anchor_len);
  }
  if (ev.tag_len) {
    out->append(" <");
    out->append(ev.tag, ev.tag_len);
    out->push_back('>');
  }
}

inline char style_character(uint32_t style) {
  switch (style) {
  case TANDREL_STYLE_SINGLE_QUOTED: return '\'';
  case TANDREL_STYLE_DOUBLE_QUOTED: return '"';
  case TANDREL_STYLE_LITERAL: return '|';
  case TANDREL_STYLE_FOLDED: return '>';
  default: return ':'; // plain, and the empty node of an empty document
  }
}

// Appends the line of one event, with its line feed. Kinds outside 1..10
// give "?KIND".
inline void append_event_line(std::string *out, const tandrel_event &ev) {
  switch (ev.kind) {
  case TANDREL_EVENT_STREAM_START: out->append("+STR"); break;
  case TANDREL_EVENT_STREAM_END: out->append("-STR"); break;
  case TANDREL_EVENT_DOCUMENT_START: out->append(ev.explicit_ ? "+DOC ---" : "+DOC"); break;
  case TANDREL_EVENT_DOCUMENT_END: out->append(ev.explicit_ ? "-DOC ..." : "-DOC"); break;
  case TANDREL_EVENT_SEQUENCE_START:
    out->append(ev.flow ? "+SEQ []" : "+SEQ");
    append_properties(out, ev);
    break;
  case TANDREL_EVENT_SEQUENCE_END: out->append("-SEQ"); break;
  case TANDREL_EVENT_MAPPING_START:
    out->append(ev.flow ? "+MAP {}" : "+MAP");
    append_properties(out, ev);
    break;
  case TANDREL_EVENT_MAPPING_END: out->append("-MAP"); break;
  case TANDREL_EVENT_SCALAR:
    out->append("=VAL");
    append_properties(out, ev);
    out->push_back(' ');
    out->push_back(style_character(ev.style));
    append_escaped(out, ev.value, ev.value_len);
    break;
  case TANDREL_EVENT_ALIAS:
    out->append("=ALI *");
    if (ev.value_len) out->append(ev.value, ev.value_len);
    break;
  default: out->append("?"); out->append(std::to_string(ev.kind));
  }
  out->push_back('\n');
}

} // namespace tool

#endif
