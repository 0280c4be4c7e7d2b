// Input checks for the chunk-fed recorder: the parse entry's checks
// (frame/parse.h) run over the decidable part of each piece.
#include "stream/stream_input.h"

#include <cstring>

#include "frame/alloc.h"
#include "frame/encoding.h"
#include "frame/error.h"
#include "text/text_ops.h"

namespace {

const tandrel_allocator *const kAlloc = &tdr_sys_allocator;

// The parse entry's messages, so that a caller sees the same words from
// every road.
const char *const kBadUtf8 = "ill-formed or non-printable UTF-8 at byte %llu";
const char *const kNonPrintable = "non-printable character at byte %llu";

int encoding_error(uint64_t at, const char *format) {
  tdr_error_set(&tdr_tls_error, TANDREL_E_ENCODING, 0, 0, at, format,
                static_cast<unsigned long long>(at));
  return TANDREL_ERR_ENCODING;
}

int transcode_error(uint64_t at) {
  tdr_error_set(&tdr_tls_error, TANDREL_E_ENCODING, 0, 0, at, "ill-formed input encoding");
  return TANDREL_ERR_ENCODING;
}

int out_of_memory() {
  tdr_error_set(&tdr_tls_error, TANDREL_E_NOMEM, 0, 0, 0, nullptr);
  return TANDREL_ERR_NOMEM;
}

// Length of the UTF-8 sequence that byte `b` leads; 1 for bytes that cannot
// lead one (validation rejects those by itself).
int sequence_length(uint8_t b) {
  return b < 0xC2 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : b < 0xF5 ? 4 : 1;
}

// Checks a run of UTF-8, rewrites NEL, LS and PS and hands the result on.
// `transcoded` picks the message of the parse entry. With `held_from` not
// null, a character that the run's end cuts short is not an error: the run
// is handed on up to its lead byte, whose offset is stored there (n when
// the whole run went). That is the case exactly when validation fails at a
// character boundary (everything before it is valid) on a lead byte whose
// sequence reaches past the end: validation checks a sequence's length
// before its following bytes. A failure on a byte that merely looks like a
// lead but continues the character before it is a real one, at that byte.
int put_checked(tdr_chunk_input *in, const uint8_t *p, uint64_t n, bool transcoded,
                uint64_t *held_from, tdr_input_out out, void *ctx) {
  if (held_from) *held_from = n;
  if (n == 0) return 0;
  if (tdr_text()->gate_scan(p, n)) {
    uint64_t at = 0, quoted_only = UINT64_MAX;
    if (!validate_yaml(p, n, &at, &quoted_only)) {
      uint64_t ignored = 0;
      const bool cut_short = held_from &&
                             at<n &&static_cast<uint64_t>(sequence_length(p[at]))> n - at &&
                             validate_yaml(p, at, nullptr, &ignored);
      if (!cut_short)
        return encoding_error(in->utf8_at + at, transcoded ? kNonPrintable : kBadUtf8);
      *held_from = at;
      n = at;
      if (n == 0) return 0;
    }
    // Characters allowed only inside quoted scalars passed; the parser is
    // told where they lie before it runs.
    if (quoted_only != UINT64_MAX) in->quoted_only_seen = true;
  }
  uint8_t *copy = nullptr;
  uint64_t copy_len = 0;
  int nr = in->breaks ? tdr_engine_normalize_breaks(kAlloc, p, n, &copy, &copy_len) : 0;
  if (nr < 0) return out_of_memory();
  in->utf8_at += n;
  int r = nr == 1 ? out(ctx, copy, copy_len) : out(ctx, p, n);
  tdr_free(kAlloc, copy);
  return r ? TANDREL_ERR_NOMEM : 0;
}

int feed_utf8(tdr_chunk_input *in, const uint8_t *p, uint64_t n, bool last, tdr_input_out out,
              void *ctx) {
  if (in->held_len) {
    // Finish the character kept back from the previous piece first.
    const int need = sequence_length(in->held[0]);
    while (in->held_len < need && n) {
      in->held[in->held_len++] = *p++;
      n--;
    }
    if (in->held_len < need && !last) return 0;
    uint8_t one[8];
    const uint64_t k = in->held_len;
    std::memcpy(one, in->held, k);
    in->held_len = 0;
    int r = put_checked(in, one, k, false, nullptr, out, ctx);
    if (r) return r;
  }
  uint64_t good = n;
  int r = put_checked(in, p, n, false, last ? nullptr : &good, out, ctx);
  if (r) return r;
  const uint64_t tail = n - good; // at most 3: a lead byte and what follows
  if (tail) std::memcpy(in->held, p + good, tail);
  in->held_len = static_cast<uint8_t>(tail);
  return 0;
}

// UTF-16 and UTF-32: whole units go through the transcoder, the unfinished
// unit (and a high surrogate whose low half is still to come) waits.
int feed_wide(tdr_chunk_input *in, const uint8_t *p, uint64_t n, bool last, tdr_input_out out,
              void *ctx) {
  const bool utf16 = in->encoding <= TDR_ENC_UTF16BE;
  const bool big = in->encoding == TDR_ENC_UTF16BE || in->encoding == TDR_ENC_UTF32BE;
  const uint64_t unit = utf16 ? 2 : 4;
  // Wide input is rare: joining the kept bytes with the piece keeps this
  // simple at the cost of one copy.
  uint8_t *joined = nullptr;
  const uint8_t *b = p;
  uint64_t total = n;
  if (in->held_len) {
    total = n + in->held_len;
    joined = static_cast<uint8_t *>(tdr_alloc(kAlloc, total));
    if (!joined) return out_of_memory();
    std::memcpy(joined, in->held, in->held_len);
    if (n) std::memcpy(joined + in->held_len, p, n);
    b = joined;
  }
  uint64_t take = last ? total : total - total % unit;
  if (!last && utf16 && take >= 2) {
    const uint32_t u = big ? (uint32_t{b[take - 2]} << 8) | b[take - 1]
                           : (uint32_t{b[take - 1]} << 8) | b[take - 2];
    if (u >= 0xD800 && u <= 0xDBFF) take -= 2;
  }
  uint8_t *utf8 = nullptr;
  uint64_t utf8_len = 0, at = 0;
  int r = 0;
  if (take) {
    int tr = tdr_transcode_to_utf8(kAlloc, in->encoding, b, take, &utf8, &utf8_len, &at);
    if (tr == -1)
      r = out_of_memory();
    else if (tr != 0)
      r = transcode_error(in->raw_at + at);
  }
  if (!r) {
    in->raw_at += take;
    const uint64_t keep = total - take; // at most unit - 1 + 2 bytes
    if (keep) std::memcpy(in->held, b + take, keep);
    in->held_len = static_cast<uint8_t>(keep);
    r = put_checked(in, utf8, utf8_len, true, nullptr, out, ctx);
  }
  tdr_free(kAlloc, utf8);
  tdr_free(kAlloc, joined);
  return r;
}

int feed_decided(tdr_chunk_input *in, const uint8_t *p, uint64_t n, bool last,
                 tdr_input_out out, void *ctx) {
  return in->encoding >= TDR_ENC_UTF16LE ? feed_wide(in, p, n, last, out, ctx)
                                         : feed_utf8(in, p, n, last, out, ctx);
}

} // namespace

void tdr_chunk_input_init(tdr_chunk_input *in, bool breaks) {
  std::memset(in, 0, sizeof *in);
  in->encoding = -1;
  in->breaks = breaks;
}

int tdr_chunk_input_feed(tdr_chunk_input *in, const uint8_t *p, uint64_t n, int last,
                         tdr_input_out out, void *ctx) {
  if (in->encoding < 0) {
    // A mark is at most four bytes. A first byte that begins none of them
    // decides at once; otherwise wait for four bytes or the end.
    while (in->held_len < 4 && n) {
      in->held[in->held_len++] = *p++;
      n--;
    }
    const uint8_t first = in->held[0];
    const bool may_mark = first == 0xEF || first == 0xFE || first == 0xFF || first == 0x00;
    if (!last && (in->held_len == 0 || (may_mark && in->held_len < 4))) return 0;
    int encoding = TDR_ENC_UTF8;
    const int mark = tdr_bom_sniff(in->held, in->held_len, &encoding);
    in->encoding = static_cast<int8_t>(encoding);
    uint8_t start[8];
    const uint64_t k = in->held_len - static_cast<uint64_t>(mark);
    std::memcpy(start, in->held + mark, k);
    in->held_len = 0;
    int r = feed_decided(in, start, k, false, out, ctx);
    if (r) return r;
  }
  return feed_decided(in, p, n, last != 0, out, ctx);
}
