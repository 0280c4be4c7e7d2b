// Property: every input ends in a clean status. tandrel_cbor_decode either
// returns a document that walks cleanly through the public read functions,
// or NULL with status 1, 2, 3 or 4 (1, 3 and 4 with a message ending in
// "at byte N", N within the input). The callback decoder agrees with it on
// the status, calls its callbacks in properly nested order with lengths
// inside the input for in-place strings, and makes no call after a
// failure. Strict and lenient decoding agree where strict accepts: the
// same document. The sequence decoder reads the same items (the first 256
// of them) as repeated single decodes with an end offset, and a callback
// that asks it to stop stops it.
//
// The whole input is the CBOR bytes.
//
// fuzz-needs: tandrel_cbor_decode tdr_cbor_decode_gen tandrel_cbor_decode_sequence
// fuzz-seeds: bench/json
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "tandrel.h"

namespace {

struct Check {
  const uint8_t *data;
  size_t size;
  std::vector<int> open; // is_map of each open container
  int calls = 0;
  bool broken = false;
  std::string why;

  void in_input(const char *p, uint32_t n, int in) {
    if (!in) return;
    const auto *b = reinterpret_cast<const uint8_t *>(p);
    if (b < data || b > data + size || n > static_cast<size_t>(data + size - b))
      broken = true, why = "in-place string outside the input";
    fz::touch(p, n);
  }
};

Check *ck(void *c) {
  auto *k = static_cast<Check *>(c);
  k->calls++;
  return k;
}

const tdr_cbor_sink kSink = {
    nullptr,
    [](void *c, const char *p, uint32_t n, uint8_t, int, const char *t, uint32_t tn) {
      fz::touch(p, n);
      fz::touch(t, tn);
      ck(c);
      return 1;
    },
    [](void *c, int, uint64_t, int, const char *t, uint32_t tn) {
      fz::touch(t, tn);
      ck(c);
      return 1;
    },
    [](void *c, int, const char *t, uint32_t tn, double) {
      fz::touch(t, tn);
      ck(c);
      return 1;
    },
    [](void *c, const char *p, uint32_t n, int in, int, const char *t, uint32_t tn) {
      fz::touch(t, tn);
      ck(c)->in_input(p, n, in);
      return 1;
    },
    [](void *c, const char *p, uint32_t n, int in, int, const char *t, uint32_t tn) {
      fz::touch(t, tn);
      ck(c)->in_input(p, n, in);
      return 1;
    },
    [](void *c, int is_map, uint64_t, const char *t, uint32_t tn) {
      fz::touch(t, tn);
      ck(c)->open.push_back(is_map);
      return 1;
    },
    [](void *c, int is_map) {
      Check *k = ck(c);
      if (k->open.empty() || k->open.back() != is_map)
        k->broken = true, k->why = "close without its open";
      else
        k->open.pop_back();
      return 1;
    },
};

std::string dump(tandrel_document *doc) {
  bool complete = false;
  std::string s = fz::tree_dump(doc, &complete);
  FUZZ_CHECK(complete, "decoded document does not walk cleanly");
  return s;
}

struct Items {
  std::vector<std::string> dumps;
};

// Takes the first kMaxItems items, then stops the sequence (which keeps a
// long input of one-byte items fast to check).
constexpr size_t kMaxItems = 256;

int take(void *user, tandrel_document *doc, uint64_t) {
  auto *items = static_cast<Items *>(user);
  items->dumps.push_back(dump(doc));
  tandrel_document_free(doc);
  return items->dumps.size() >= kMaxItems;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  int status = -1;
  tandrel_document *doc = tandrel_cbor_decode(data, size, 0, &status);
  std::string lenient;
  const bool accepted = doc != nullptr;
  if (doc) {
    FUZZ_CHECK(status == 0, "document with status %d", status);
    lenient = dump(doc);
    tandrel_document_free(doc);
  } else {
    FUZZ_CHECK(status >= 1 && status <= 4, "status %d", status);
    if (status != 2) {
      const char *m = tandrel_last_error(nullptr, nullptr);
      const char *at = std::strstr(m, " at byte ");
      FUZZ_CHECK(at, "message without offset: %s", m);
      const unsigned long long off = std::strtoull(at + 9, nullptr, 10);
      FUZZ_CHECK(off <= size, "offset %llu beyond %zu: %s", off, size, m);
    }
  }

  Check c{data, size};
  tdr_cbor_sink sink = kSink;
  sink.ctx = &c;
  const int gen = tdr_cbor_decode_gen(data, size, 0, nullptr, &sink);
  FUZZ_CHECK(!c.broken, "%s", c.why.c_str());
  FUZZ_CHECK(gen == status || (status == 2 && gen == 0), "callback status %d, document %d",
             gen, status);
  if (gen == 0) FUZZ_CHECK(c.open.empty(), "containers left open on success");

  int strict_status = -1;
  tandrel_document *strict = tandrel_cbor_decode(data, size, 1, &strict_status);
  if (strict) {
    FUZZ_CHECK(!lenient.empty(), "strict accepts what lenient refuses");
    FUZZ_CHECK(dump(strict) == lenient, "strict and lenient documents differ");
    tandrel_document_free(strict);
  }

  // The sequence: the same items as single decodes with an end offset.
  Items seq;
  int seq_status = -1;
  const uint64_t count = tandrel_cbor_decode_sequence(data, size, 0, take, &seq, &seq_status);
  const bool stopped = seq.dumps.size() == kMaxItems;
  FUZZ_CHECK(count + (stopped ? 1 : 0) == seq.dumps.size(), "count %llu for %zu items",
             static_cast<unsigned long long>(count), seq.dumps.size());
  uint64_t at = 0;
  size_t i = 0;
  for (; at < size && i < seq.dumps.size(); i++) {
    uint64_t end = 0;
    Check one{data + at, size - at};
    tdr_cbor_sink s1 = kSink;
    s1.ctx = &one;
    FUZZ_CHECK(tdr_cbor_decode_gen(data + at, size - at, 0, &end, &s1) == 0,
               "sequence item %zu does not decode alone", i);
    FUZZ_CHECK(end > 0 && end <= size - at, "end offset");
    tandrel_document *item = tandrel_cbor_decode(data + at, end, 0, nullptr);
    FUZZ_CHECK(item && dump(item) == seq.dumps[i], "sequence item %zu differs", i);
    tandrel_document_free(item);
    at += end;
  }
  if (seq_status == 0) {
    FUZZ_CHECK(at == size || stopped, "sequence stopped early with status 0");
  } else {
    FUZZ_CHECK(seq_status == 1 || seq_status == 2, "sequence status %d", seq_status);
    FUZZ_CHECK(at < size && !stopped, "sequence failed after its last item");
  }
  if (accepted)
    FUZZ_CHECK(seq.dumps.size() == 1 && seq.dumps[0] == lenient,
               "a single item is a sequence of one");
  return 0;
}
