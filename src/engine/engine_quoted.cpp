// Quoted scalars: finding the closing quote, checking continuation lines and
// escapes, and building the value.
//
// The closing quote is found with the quote_scan kernel, which also says
// whether a backslash (double-quoted) or a doubled quote (single-quoted) was
// passed. A scalar without either and without line breaks is its own source
// text and is not copied; everything else is built in the pool.
#include <cstdio>

#include "engine/engine_state.h"
#include "frame/encoding.h"
#include "scalar/json_scalar.h"
#include "text/text_ops.h"

namespace {

// Reads `n` hex digits at p (before `end`). Returns the value, or -1 with
// *bad set to the offset of the first bad digit (or of the backslash when
// the digits run past the closing quote).
int64_t hex_run(const uint8_t *t, uint64_t p, uint64_t end, int n, uint64_t bs,
                uint64_t *bad) {
  if (p + static_cast<uint64_t>(n) > end) {
    *bad = bs;
    return -1;
  }
  int64_t v = 0;
  for (int i = 0; i < n; i++) {
    int h = e_hexval(t[p + i]);
    if (h < 0) {
      *bad = p + i;
      return -1;
    }
    v = v * 16 + h;
  }
  return v;
}

// Checks every escape of the double-quoted body [s, end).
int check_escapes(tdr_engine *e, uint64_t s, uint64_t end) {
  const uint8_t *t = e->text;
  for (uint64_t p = s; p < end; p++) {
    if (t[p] != '\\') continue;
    uint64_t bs = p;
    if (p + 1 >= end) return e_fail(e, TANDREL_E_ESCAPE, bs);
    uint8_t c = t[p + 1];
    uint64_t bad = 0;
    switch (c) {
    case '0':
    case 'a':
    case 'b':
    case 't':
    case '\t':
    case 'n':
    case 'v':
    case 'f':
    case 'r':
    case 'e':
    case ' ':
    case '"':
    case '/':
    case '\\':
    case 'N':
    case '_':
    case 'L':
    case 'P': p++; break;
    case '\n':
    case '\r': p++; break;
    case 'x':
      if (hex_run(t, p + 2, end, 2, bs, &bad) < 0) return e_fail(e, TANDREL_E_ESCAPE, bad);
      p += 3;
      break;
    case 'U': {
      int64_t v = hex_run(t, p + 2, end, 8, bs, &bad);
      if (v < 0) return e_fail(e, TANDREL_E_ESCAPE, bad);
      if (v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff))
        return e_fail(e, TANDREL_E_ESCAPE, bs, "\\U escape outside Unicode");
      p += 9;
      break;
    }
    case 'u': {
      int64_t v = hex_run(t, p + 2, end, 4, bs, &bad);
      if (v < 0) return e_fail(e, TANDREL_E_ESCAPE, bad);
      if (v >= 0xdc00 && v <= 0xdfff) return e_fail(e, TANDREL_E_ESCAPE, bs);
      if (v >= 0xd800 && v <= 0xdbff) {
        uint64_t q = p + 6;
        if (q + 1 >= end || t[q] != '\\' || t[q + 1] != 'u')
          return e_fail(e, TANDREL_E_ESCAPE, bs);
        int64_t w = hex_run(t, q + 2, end, 4, bs, &bad);
        if (w < 0 || w < 0xdc00 || w > 0xdfff) return e_fail(e, TANDREL_E_ESCAPE, bs);
        p = q + 5;
      } else {
        p += 5;
      }
      break;
    }
    default: {
      char msg[80];
      if (c > 0x20 && c < 0x7F)
        std::snprintf(msg, sizeof msg, "invalid escape '\\%c' in a double-quoted scalar", c);
      else
        std::snprintf(msg, sizeof msg,
                      "invalid escape sequence in double-quoted scalar (byte 0x%02X "
                      "after '\\')",
                      c);
      return e_fail(e, TANDREL_E_ESCAPE, bs, msg);
    }
    }
  }
  return 0;
}

// Single-quoted body with doubled quotes and/or line folding.
const uint8_t *build_single(tdr_engine *e, uint64_t s, uint64_t end, uint64_t *out_len) {
  const uint8_t *t = e->text;
  tdr_buf b;
  tdr_buf_init(&b, e->pool);
  tdr_buf_reserve(&b, end - s + 1);
  uint64_t p = s;
  while (p < end) {
    uint8_t c = t[p];
    if (c == '\'' && p + 1 < end && t[p + 1] == '\'') {
      tdr_buf_putc(&b, '\'');
      p += 2;
      continue;
    }
    if (c == '\n' || c == '\r') {
      uint32_t breaks = 0;
      while (p < end) {
        if (t[p] == '\r') {
          p++;
          if (p < end && t[p] == '\n') p++;
          breaks++;
        } else if (t[p] == '\n') {
          p++;
          breaks++;
        } else if (t[p] == ' ' || t[p] == '\t') {
          p++;
        } else {
          break;
        }
      }
      while (b.len && (b.data[b.len - 1] == ' ' || b.data[b.len - 1] == '\t')) b.len--;
      if (breaks == 1)
        tdr_buf_putc(&b, ' ');
      else
        for (uint32_t k = 1; k < breaks; k++) tdr_buf_putc(&b, '\n');
      continue;
    }
    tdr_buf_putc(&b, c);
    p++;
  }
  if (b.failed) return nullptr;
  tdr_buf_trim(&b);
  *out_len = b.len;
  return b.data ? b.data : reinterpret_cast<const uint8_t *>("");
}

} // namespace

int e_quoted_only_check(tdr_engine *e, uint64_t open, uint64_t close) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  uint64_t at = e->quoted_only_next;
  while (at != E_NONE && at < close) {
    if (at < open) {
      uint32_t cp = t[at];
      if (cp == 0xC2)
        cp = t[at + 1];
      else if (cp == 0xEF)
        cp = 0xFFFE + (t[at + 2] - 0xBE); // EF BF BE, EF BF BF
      char msg[96];
      std::snprintf(msg, sizeof msg, "non-printable character U+%04X outside a quoted scalar",
                    cp);
      return e_fail(e, TANDREL_E_ENCODING, at, msg);
    }
    at = next_quoted_only(t, len, at + quoted_only_size(t, len, at));
  }
  e->quoted_only_next = at;
  return 0;
}

int tdr_engine_quoted_only_before(tdr_engine *e, uint64_t upto) {
  if (!e || e->quoted_only_next == E_NONE || e->quoted_only_next >= upto) return 0;
  if (e_quoted_only_check(e, upto, upto) == 0) return 0;
  tdr_tls_error = e->error;
  return -1;
}

int e_quoted_floor(tdr_engine *e, tdr_event *ev, uint32_t parent, int in_block) {
  const uint8_t *t = e->text;
  const uint64_t len = e->text_len;
  const uint64_t open = e->pos;
  const uint8_t q = t[open];
  const tdr_text_ops *ops = tdr_text();
  int flag = 0;
  int64_t i = ops->quote_scan(t + open + 1, len - open - 1, q, &flag);
  if (i < 0)
    return e_fail(e, TANDREL_E_UNTERMINATED, open,
                  q == '"' ? "unterminated quoted scalar: this '\"' has no closing quote"
                           : "unterminated quoted scalar: this ' has no closing quote");
  const uint64_t s = open + 1;
  const uint64_t close = s + static_cast<uint64_t>(i);
  if (e_quoted_only(e, open, close)) return -1;
  // Line breaks inside: check each continuation line.
  uint32_t breaks = 0;
  uint64_t last_line_start = e->line_start;
  uint64_t p = s;
  // When the current line's classification is cached and the closing quote
  // lies before its end, the scalar holds no break: the line facts already
  // looked at these bytes, so they are not searched again.
  if (e->line_info.start == e->line_start && close < e->line_info.end) p = close;
  while (p < close) {
    int64_t b = ops->stopset_find(&tdr_break_stopset, t + p, close - p);
    if (b < 0) break;
    p += static_cast<uint64_t>(b);
    if (t[p] == '\r' && p + 1 < len && t[p + 1] == '\n') p++;
    p++;
    breaks++;
    last_line_start = p;
    e_line li;
    tdr_scan_line(e, p, &li);
    if (li.flags & (E_LF_DOCSTART | E_LF_DOCEND))
      return e_fail(e, TANDREL_E_UNTERMINATED, li.start,
                    "document marker inside a quoted scalar");
    if (in_block && !(li.flags & E_LF_BLANK) && li.indent <= parent && li.content <= close)
      return e_fail(e, TANDREL_E_INDENT, li.content);
  }
  if (q == '"' && flag && check_escapes(e, s, close)) return -1;
  ev->kind = TANDREL_EVENT_SCALAR;
  ev->style = q == '"' ? TANDREL_STYLE_DOUBLE_QUOTED : TANDREL_STYLE_SINGLE_QUOTED;
  ev->plain = 0;
  ev->multiline = breaks ? 1 : 0;
  if (!flag && !breaks) {
    ev->value.ptr = t + s;
    ev->value.len = close - s;
    ev->in_input = 1;
  } else if (q == '\'') {
    uint64_t n = 0;
    const uint8_t *v = build_single(e, s, close, &n);
    if (!v) return e_fail(e, TANDREL_E_NOMEM, open);
    ev->value.ptr = v;
    ev->value.len = n;
    ev->in_input = 0;
  } else {
    tdr_buf b;
    tdr_buf_init(&b, e->pool);
    tdr_buf_reserve(&b, close - s + 1);
    finish_double_body(t, s, close, breaks ? 1 : 0, &b);
    if (b.failed) return e_fail(e, TANDREL_E_NOMEM, open);
    tdr_buf_trim(&b);
    ev->value.ptr = b.data ? b.data : reinterpret_cast<const uint8_t *>("");
    ev->value.len = b.len;
    ev->in_input = 0;
  }
  e->line += breaks;
  e->line_start = last_line_start;
  ev->end_line = e->line;
  ev->end_column = e_col(e, close + 1);
  e->pos = close + 1;
  e->quoted_end = close + 1;
  e->quoted_char = q;
  e_skip_blanks(e);
  return 0;
}
