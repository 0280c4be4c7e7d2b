// The input checks of every YAML reading (engine/engine_input.h).
#include "engine/engine_input.h"

#include <cstring>

#include "engine/engine.h"
#include "frame/alloc.h"
#include "frame/encoding.h"
#include "frame/error.h"
#include "text/text_ops.h"

namespace {

int out_of_memory() {
  tdr_error_set(&tdr_tls_error, TANDREL_E_NOMEM, 0, 0, 0, nullptr);
  return TANDREL_ERR_NOMEM;
}

// True when every character of the text is well-formed UTF-8 in YAML's
// printable set, found in whole-text passes: the well-formedness kernel,
// the control-byte count (C0 other than TAB, LF and CR, and DEL) and the
// two lead bytes of the other excluded characters (C2 before 80..9F other
// than 85: the C1 controls; EF BF BE and EF BF BF). Exactly when the
// character-by-character validator passes the text with nothing quoted-only;
// false sends the text to it, which says what and where.
bool printable_utf8(const uint8_t *t, uint64_t len) {
  const tdr_text_ops *ops = tdr_text();
  if (ops->utf8_check(t, len) >= 0) return false;
  tdr_scan_stats st;
  ops->scan_stats(t, len, &st);
  if (st.has_control) return false;
  // Well-formed, so C2 and EF are lead bytes wherever they stand.
  const uint8_t *e = t + len;
  for (const uint8_t *p = t; (p = static_cast<const uint8_t *>(std::memchr(p, 0xC2, e - p)));
       p++)
    if (p[1] != 0x85 && p[1] < 0xA0) return false;
  for (const uint8_t *p = t; (p = static_cast<const uint8_t *>(std::memchr(p, 0xEF, e - p)));
       p++)
    if (p[1] == 0xBF && p[2] >= 0xBE) return false;
  return true;
}

// 0, or the status with the thread's last error set.
int prepare(tdr_input *in, int compat) {
  int encoding = TDR_ENC_UTF8;
  uint64_t mark = static_cast<uint64_t>(tdr_bom_sniff(in->text, in->len, &encoding));
  in->text += mark;
  in->len -= mark;
  if (encoding >= TDR_ENC_UTF16LE) {
    uint8_t *copy = nullptr;
    uint64_t copy_len = 0, at = 0;
    int rc =
        tdr_transcode_to_utf8(in->alloc, encoding, in->text, in->len, &copy, &copy_len, &at);
    if (rc == -1) return out_of_memory();
    if (rc != 0) {
      tdr_error_set(&tdr_tls_error, TANDREL_E_ENCODING, 0, 0, at, "ill-formed input encoding");
      return TANDREL_ERR_ENCODING;
    }
    in->adopt(copy, copy_len);
    if (in->len && !validate_yaml(in->text, in->len, &at, &in->quoted_only)) {
      tdr_error_set(&tdr_tls_error, TANDREL_E_ENCODING, 0, 0, at,
                    "non-printable character at byte %llu",
                    static_cast<unsigned long long>(at));
      return TANDREL_ERR_ENCODING;
    }
  } else if (in->len && !tdr_text()->gate_scan(in->text, in->len)) {
    in->ascii = true;
  } else if (in->len && !printable_utf8(in->text, in->len)) {
    uint64_t at = 0;
    if (!validate_yaml(in->text, in->len, &at, &in->quoted_only)) {
      tdr_error_set(&tdr_tls_error, TANDREL_E_ENCODING, 0, 0, at,
                    "ill-formed or non-printable UTF-8 at byte %llu",
                    static_cast<unsigned long long>(at));
      return TANDREL_ERR_ENCODING;
    }
  }
  // NEL, LS and PS are content in YAML 1.2 and JSON; the compatibility
  // schema reads them as YAML 1.1 did, as line breaks, except in a text
  // that is one JSON collection (inside its strings they stay characters).
  if (compat && in->len && !tdr_engine_json_document(in->text, in->len)) {
    uint8_t *copy = nullptr;
    uint64_t copy_len = 0;
    int rc = tdr_engine_normalize_breaks(in->alloc, in->text, in->len, &copy, &copy_len);
    if (rc < 0) return out_of_memory();
    if (rc == 1) {
      in->adopt(copy, copy_len);
      if (in->quoted_only != UINT64_MAX)
        in->quoted_only = next_quoted_only(in->text, in->len, 0);
    }
  }
  return 0;
}

} // namespace

void tdr_input::adopt(uint8_t *copy, uint64_t n) {
  tdr_free(alloc, owned);
  owned = copy;
  owned_len = n;
  text = copy;
  len = n;
  ascii = false; // a new text: nothing is known of it
}

tdr_input::~tdr_input() { tdr_free(alloc, owned); }

int tdr_input_prepare(const uint8_t *text, uint64_t len, int compat, tdr_input *in) {
  in->text = text ? text : reinterpret_cast<const uint8_t *>("");
  in->len = len;
  return prepare(in, compat);
}
