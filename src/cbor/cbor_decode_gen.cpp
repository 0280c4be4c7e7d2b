// tdr_cbor_decode_gen: the decoder with a caller's table of callbacks.
#include "cbor/cbor_decode.h"

namespace {

// Forwards every item to the caller's table; a 0 result stops the decoding.
// The table is copied, and the decoder holds this sink by value, so that a
// call loads its function and context from the decoder itself instead of
// through more pointers.
struct TableSink {
  static constexpr bool kHeldByValue = true;
  tdr_cbor_sink table;

  bool text(const char *p, uint32_t n, uint8_t tag_id, bool is_key, const char *tags,
            uint32_t tags_len) {
    return table.on_text(table.ctx, p, n, tag_id, is_key, tags, tags_len) != 0;
  }
  bool integer(bool negative, uint64_t magnitude, const char *tags, uint32_t tags_len) {
    return table.on_int(table.ctx, negative, magnitude, 0, tags, tags_len) != 0;
  }
  bool real(bool is_key, const char *tags, uint32_t tags_len, double v) {
    return table.on_float(table.ctx, is_key, tags, tags_len, v) != 0;
  }
  bool string(const char *p, uint32_t n, bool in_input, bool is_key, const char *tags,
              uint32_t tags_len) {
    return table.on_string(table.ctx, p, n, in_input, is_key, tags, tags_len) != 0;
  }
  bool bytes(const char *p, uint32_t n, bool in_input, const char *tags, uint32_t tags_len) {
    return table.on_bytes(table.ctx, p, n, in_input, 0, tags, tags_len) != 0;
  }
  bool open(bool is_map, uint64_t children, const char *tags, uint32_t tags_len) {
    return table.on_open(table.ctx, is_map, children, tags, tags_len) != 0;
  }
  bool close(bool is_map) { return table.on_close(table.ctx, is_map) != 0; }
};

} // namespace

extern "C" TANDREL_API int tdr_cbor_decode_gen(const uint8_t *data, uint64_t len, int strict,
                                               uint64_t *out_end, const tdr_cbor_sink *sink) {
  if (!sink || (!data && len)) return TANDREL_ERR_ARG;
  static const uint8_t kEmpty[1] = {0};
  TableSink s{*sink};
  cbor::Decoder<TableSink> dec(data ? data : kEmpty, len, strict != 0, s);
  return dec.run(out_end);
}
