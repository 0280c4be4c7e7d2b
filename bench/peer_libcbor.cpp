// libcbor as a peer of the CBOR tasks: its item loader (cbor_load, then a
// walk of the item tree), its streaming decoder (cbor_stream_decode, head
// by head, with callbacks that touch each item) and its serialiser
// (cbor_serialize_alloc of an item tree loaded in setup).
#include <cbor.h>

#include <cstdlib>
#include <cstring>

#include "peer_case.h"

namespace {

// Copies the bit pattern out through memcpy, since reading a double through a uint64_t pointer
// would break the aliasing rules. Narrower floats are widened to double before they get here, so
// 1.5 stored as a half, single or double gives 0x3FF8000000000000 in each case.
uint64_t bits_of(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Recurses depth first over borrowed pointers: array items, pairs and string chunks stay owned by
// their container, and the caller releases the root. The tagged item is the exception, because it
// comes with a reference of its own.
void walk(cbor_item_t *it, run_tally &t) {
  switch (cbor_typeof(it)) {
  case CBOR_TYPE_UINT: t.number(cbor_get_int(it)); return;
  // CBOR stores a negative integer as n, meaning -1 - n, which in two's complement is ~n. A stored
  // 4 becomes 0xFFFFFFFFFFFFFFFB, the 64-bit form of -5.
  case CBOR_TYPE_NEGINT: t.number(~cbor_get_int(it)); return;
  case CBOR_TYPE_BYTESTRING:
    // An indefinite string has no single buffer, just a list of definite chunks, so the recursion
    // goes one level deeper. Each chunk counts as an item and the wrapper adds none.
    if (cbor_bytestring_is_definite(it))
      t.text(reinterpret_cast<const char *>(cbor_bytestring_handle(it)),
             cbor_bytestring_length(it));
    else
      for (size_t i = 0; i < cbor_bytestring_chunk_count(it); i++)
        walk(cbor_bytestring_chunks_handle(it)[i], t);
    return;
  case CBOR_TYPE_STRING:
    if (cbor_string_is_definite(it))
      t.text(reinterpret_cast<const char *>(cbor_string_handle(it)), cbor_string_length(it));
    else
      for (size_t i = 0; i < cbor_string_chunk_count(it); i++)
        walk(cbor_string_chunks_handle(it)[i], t);
    return;
  case CBOR_TYPE_ARRAY: {
    t.node();
    cbor_item_t **items = cbor_array_handle(it);
    for (size_t i = 0, n = cbor_array_size(it); i < n; i++) walk(items[i], t);
    return;
  }
  case CBOR_TYPE_MAP: {
    t.node();
    cbor_pair *pairs = cbor_map_handle(it);
    for (size_t i = 0, n = cbor_map_size(it); i < n; i++) {
      walk(pairs[i].key, t);
      walk(pairs[i].value, t);
    }
    return;
  }
  case CBOR_TYPE_TAG: {
    cbor_item_t *inner = cbor_tag_item(it);
    walk(inner, t);
    // cbor_tag_item raises the reference count of what it returns, so without this decref the
    // tagged content would outlive the tree and leak on every run.
    cbor_decref(&inner);
    return;
  }
  case CBOR_TYPE_FLOAT_CTRL:
    // Major type 7 holds both simple values and floats, and a simple value has no float to read. A
    // true adds its simple value 21 to check here, while on_bool adds 1, so check can differ
    // between cbor.decode and cbor.stream on the same bytes.
    if (cbor_float_ctrl_is_ctrl(it))
      t.number(cbor_ctrl_value(it));
    else
      t.number(bits_of(cbor_float_get_float(it)));
    return;
  }
}

class load_job : public cbor_bytes_job {
public:
  bool run(run_tally &t, std::string &err) override {
    cbor_load_result result;
    cbor_item_t *item = cbor_load(bytes(), cbor_.size(), &result);
    if (!item) {
      err = "cbor_load failed (code " + std::to_string(result.error.code) + ")";
      return false;
    }
    walk(item, t);
    // Dropping the one reference cbor_load gave frees the whole tree, so the release is part of
    // the timed run.
    cbor_decref(&item);
    return true;
  }
};

// Streaming callbacks: each touches what it gets.
run_tally &tally(void *c) { return *static_cast<run_tally *>(c); }
void on_u8(void *c, uint8_t v) { tally(c).number(v); }
void on_u16(void *c, uint16_t v) { tally(c).number(v); }
void on_u32(void *c, uint32_t v) { tally(c).number(v); }
void on_u64(void *c, uint64_t v) { tally(c).number(v); }
void on_n8(void *c, uint8_t v) { tally(c).number(~uint64_t{v}); }
void on_n16(void *c, uint16_t v) { tally(c).number(~uint64_t{v}); }
// The widening must come before the complement. For v = 4 a 32-bit ~v would be 0xFFFFFFFB and be
// zero-extended, no longer matching the 0xFFFFFFFFFFFFFFFB that walk adds for the same item.
void on_n32(void *c, uint32_t v) { tally(c).number(~uint64_t{v}); }
void on_n64(void *c, uint64_t v) { tally(c).number(~v); }
void on_string(void *c, cbor_data p, size_t n) {
  tally(c).text(reinterpret_cast<const char *>(p), n);
}
// The announced size is ignored, because the members arrive through their own callbacks and would
// be counted twice.
void on_collection(void *c, size_t) { tally(c).node(); }
void on_simple(void *c) { tally(c).node(); }
void on_tag(void *c, uint64_t v) { tally(c).number(v); }
void on_f4(void *c, float v) { tally(c).number(bits_of(v)); }
void on_f8(void *c, double v) { tally(c).number(bits_of(v)); }
void on_bool(void *c, bool v) { tally(c).number(v); }

cbor_callbacks make_callbacks() {
  // Starting from the library's empty set means that a slot not assigned below is still a callable
  // function that does nothing.
  cbor_callbacks cb = cbor_empty_callbacks;
  cb.uint8 = on_u8;
  cb.uint16 = on_u16;
  cb.uint32 = on_u32;
  cb.uint64 = on_u64;
  cb.negint8 = on_n8;
  cb.negint16 = on_n16;
  cb.negint32 = on_n32;
  cb.negint64 = on_n64;
  cb.byte_string = on_string;
  cb.string = on_string;
  cb.byte_string_start = on_simple;
  cb.string_start = on_simple;
  cb.array_start = on_collection;
  cb.map_start = on_collection;
  cb.indef_array_start = on_simple;
  cb.indef_map_start = on_simple;
  cb.tag = on_tag;
  cb.float2 = on_f4;
  cb.float4 = on_f4;
  cb.float8 = on_f8;
  cb.undefined = on_simple;
  cb.null = on_simple;
  cb.boolean = on_bool;
  // The break counts too, so an indefinite array adds two items of its own, start and break, where
  // a definite one adds one.
  cb.indef_break = on_simple;
  return cb;
}

class stream_job : public cbor_bytes_job {
public:
  bool run(run_tally &t, std::string &err) override {
    static const cbor_callbacks cb = make_callbacks();
    size_t at = 0;
    // One call decodes one head and keeps no state for the next, so the offset is the whole
    // position and nesting is not tracked. The loop ends when the bytes run out.
    while (at < cbor_.size()) {
      cbor_decoder_result r = cbor_stream_decode(bytes() + at, cbor_.size() - at, &cb, &t);
      // A head cut off by the end of the input gives a status other than finished. The test for
      // zero bytes read keeps the loop from standing still.
      if (r.status != CBOR_DECODER_FINISHED || r.read == 0) {
        err = "cbor_stream_decode failed at byte " + std::to_string(at);
        return false;
      }
      at += r.read;
    }
    return true;
  }
};

class serialize_job : public cbor_bytes_job {
public:
  ~serialize_job() override {
    // The item is null when setup failed or did not run.
    if (item_) cbor_decref(&item_);
  }
  bool setup(const bench_input &in, std::string &err) override {
    if (!cbor_bytes_job::setup(in, err)) return false;
    cbor_load_result result;
    item_ = cbor_load(bytes(), cbor_.size(), &result);
    if (!item_) err = "cbor_load failed";
    return item_ != nullptr;
  }
  bool run(run_tally &t, std::string &err) override {
    unsigned char *buf = nullptr;
    size_t cap = 0;
    // A length of 0 means failure. On success the library has allocated a new buffer, which this
    // run must free; item_ is kept for the next run.
    const size_t n = cbor_serialize_alloc(item_, &buf, &cap);
    if (!n) {
      err = "cbor_serialize_alloc failed";
      return false;
    }
    t.text(reinterpret_cast<const char *>(buf), n);
    std::free(buf);
    return true;
  }

private:
  cbor_item_t *item_ = nullptr;
};

} // namespace

void cases_libcbor(std::vector<bench_case> &out, std::string &version) {
  version = CBOR_VERSION;
  out.push_back({"cbor.decode", "libcbor", make_job<load_job>});
  out.push_back({"cbor.stream", "libcbor", make_job<stream_job>});
  out.push_back({"cbor.encode", "libcbor", make_job<serialize_job>});
}
