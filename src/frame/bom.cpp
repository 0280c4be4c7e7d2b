// Byte order mark detection. Only marks are recognised; the null-byte
// patterns YAML also allows for guessing UTF-16/32 are not looked at, so text
// without a mark is UTF-8.
#include "frame/encoding.h"

int tdr_bom_sniff(const uint8_t *text, uint64_t len, int *encoding_out) {
  int encoding = TDR_ENC_UTF8;
  int mark = 0;
  if (text != nullptr) {
    if (len >= 3 && text[0] == 0xEF && text[1] == 0xBB && text[2] == 0xBF) {
      encoding = TDR_ENC_UTF8_BOM, mark = 3;
    } else if (len >= 2 && text[0] == 0xFF && text[1] == 0xFE) {
      // FF FE 00 00 is read as the UTF-32 mark even though it could be a
      // UTF-16 mark followed by U+0000; a YAML text cannot start with NUL.
      if (len >= 4 && text[2] == 0x00 && text[3] == 0x00)
        encoding = TDR_ENC_UTF32LE, mark = 4;
      else
        encoding = TDR_ENC_UTF16LE, mark = 2;
    } else if (len >= 4 && text[0] == 0x00 && text[1] == 0x00 && text[2] == 0xFE &&
               text[3] == 0xFF) {
      encoding = TDR_ENC_UTF32BE, mark = 4;
    } else if (len >= 2 && text[0] == 0xFE && text[1] == 0xFF) {
      encoding = TDR_ENC_UTF16BE, mark = 2;
    }
  }
  if (encoding_out) *encoding_out = encoding;
  return mark;
}
