// The decoder: malformed input with its messages and offsets, keys, tags,
// strings in place or copied, the depth guard, sequences and the callback
// interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cbor/cbor_decode.h"
#include "cbor/cbor_dom.h"
#include "cbor_test_util.h"
#include "dom/dom_store.h"
#include "frame/alloc.h"

namespace {

using cbortest::decode_dump;
using cbortest::from_hex;

// One row of input that must be refused: the bytes in hex, the strict flag to decode with, and the
// exact status and message expected. The byte offset is part of the message text, so a change in
// where the decoder notices a fault fails the row as surely as a change of wording.
struct Rejected {
  const char *hex;
  int strict;
  int status;
  const char *message;
};

// Many offsets lie just past the head that is refused. Strict `1805` fails at byte 2, after the
// argument that would have fitted in the head, and `a1f93c0002` at byte 4, after the three bytes
// of its float key. `8201` promises two items with one byte left, so it fails at byte 1 before any
// element is read. Status is 1 for malformed structure and 4 for ill-formed UTF-8. `7f61c361bcff`
// shows that each chunk is checked alone: c3 and bc would form one character if the chunks were
// joined first.
const Rejected kRejected[] = {
    {"", 0, 1, "truncated head at byte 0"},
    {"0102", 0, 1, "trailing bytes after the data item at byte 1"},
    {"8201", 0, 1, "array overruns the input at byte 1"},
    {"a201", 0, 1, "map overruns the input at byte 1"},
    {"18", 0, 1, "truncated head at byte 1"},
    {"1805", 1, 1, "non-minimal length argument at byte 2"},
    {"190017", 1, 1, "non-minimal length argument at byte 3"},
    {"1a00000017", 1, 1, "non-minimal length argument at byte 5"},
    {"7b000000000000000161", 1, 1, "non-minimal length argument at byte 9"},
    {"9a0000000100", 1, 1, "non-minimal length argument at byte 5"},
    {"a10102", 1, 1, "string key required at byte 2"},
    {"a1410102", 1, 1, "string key required at byte 2"},
    {"a1f93c0002", 1, 1, "string key required at byte 4"},
    {"a1800000", 0, 1, "structure as map key at byte 2"},
    {"a1a00000", 0, 1, "structure as map key at byte 2"},
    {"bf6161ff", 0, 1, "break in a map value position (odd item count) at byte 3"},
    {"f810", 0, 1, "two-byte simple value below 32 at byte 2"},
    {"f8", 0, 1, "truncated simple value at byte 1"},
    {"f93c", 0, 1, "truncated half float at byte 1"},
    {"fa0000", 0, 1, "truncated single float at byte 1"},
    {"fb00", 0, 1, "truncated double float at byte 1"},
    {"1c", 0, 1, "reserved additional information (28-30) at byte 1"},
    {"fe", 0, 1, "reserved additional information (28-30) at byte 1"},
    {"1f", 0, 1, "additional information 31 with major type 0, 1, 6, or as an item at byte 1"},
    {"df00", 0, 1,
     "additional information 31 with major type 0, 1, 6, or as an item at byte 1"},
    {"ff", 0, 1, "additional information 31 with major type 0, 1, 6, or as an item at byte 1"},
    {"81ff", 0, 1,
     "additional information 31 with major type 0, 1, 6, or as an item at byte 2"},
    {"6261", 0, 1, "truncated string at byte 1"},
    {"7f6161", 0, 1, "unterminated indefinite-length string at byte 3"},
    {"7f4161ff", 0, 1,
     "indefinite-length string chunk must be definite, same major type at byte 2"},
    {"7f7f6161ffff", 0, 1,
     "indefinite-length string chunk must be definite, same major type at byte 2"},
    {"5f4261", 0, 1, "truncated string chunk at byte 2"},
    {"62c328", 0, 4, "ill-formed UTF-8 in text string at byte 1"},
    {"7f61c361bcff", 0, 4, "ill-formed UTF-8 in text string at byte 2"},
    // A tag must be followed by its item: before a break and at the end.
    {"9fc1ff", 0, 1, "semantic tag before a break at byte 2"},
    {"c1", 0, 1, "truncated head at byte 1"},
    {"81c1", 0, 1, "truncated head at byte 2"},
    // Absurd counts fail at once, before anything is opened.
    {"9bffffffffffffffff", 0, 1, "array overruns the input at byte 9"},
    {"5bffffffffffffffff", 0, 1, "truncated string at byte 9"},
    {"7a7fffffff61", 0, 1, "truncated string at byte 5"},
};

TEST(CborDecode, MalformedInputHasItsMessageAndOffset) {
  for (const Rejected &r : kRejected) {
    const std::vector<uint8_t> in = from_hex(r.hex);
    // Starts at a value no row expects, so a decoder that forgets to set the status is caught. The
    // line and column below start at -1 for the same reason.
    int status = -1;
    tandrel_document *doc = tandrel_cbor_decode(in.data(), in.size(), r.strict, &status);
    EXPECT_EQ(doc, nullptr) << r.hex;
    EXPECT_EQ(status, r.status) << r.hex;
    int line = -1, column = -1;
    EXPECT_STREQ(tandrel_last_error(&line, &column), r.message) << r.hex;
    // Binary input has no lines, so both positions must be written as 0 and the place of the fault
    // is found in the message alone.
    EXPECT_EQ(line, 0);
    EXPECT_EQ(column, 0);
  }
}

// Input that must decode, paired with the text that dump() gives for the resulting document.
// Collection shape, quoting, the `f` before floats and tags are therefore all compared through one
// string.
struct Accepted {
  const char *hex;
  const char *value;
};

// Integers test the edges of the signed 64-bit range. A negative head with argument n means -1 -
// n, so `3b7fffffffffffffff` is exactly -2^63 and stays an integer, while `1b8000000000000000` is
// 2^63, one too many, and becomes a float. As a key, `3bffffffffffffffff` is -2^64, which no
// 64-bit integer holds, yet its text must keep all the digits. `f90001` is the smallest half
// float, 2^-24.
const Accepted kAccepted[] = {
    {"1805", "5"}, // non-minimal is fine outside strict mode
    // Arguments of every width on every kind of head.
    {"9b0000000000000003"
     "1a000f4240"
     "3b00000000000f423f"
     "7a00000001"
     "61",
     "[1000000,-1000000,\"a\"]"},
    {"ba00000001"
     "7900026162"
     "5800",
     "{\"ab\":h''}"},
    {"a10102", "{\"1\":2}"}, // non-text keys become key texts
    {"a12002", "{\"-1\":2}"},
    {"a13bffffffffffffffff00", "{\"-18446744073709551616\":0}"},
    {"a1f500", "{\"true\":0}"},
    {"a1f700", "{\"undefined\":0}"},
    {"a1f000", "{\"simple(16)\":0}"},
    {"a142010200", "{\"h'0102'\":0}"},
    {"a14000", "{\"h''\":0}"},
    // Long byte-string keys keep every byte: distinct keys stay distinct.
    {"a2"
     "5821"
     "0000000000000000000000000000000000000000000000000000000000000000"
     "01"
     "01"
     "5821"
     "0000000000000000000000000000000000000000000000000000000000000000"
     "02"
     "02",
     "{\"h'000000000000000000000000000000000000000000000000000000000000000001'\":1,"
     "\"h'000000000000000000000000000000000000000000000000000000000000000002'\":2}"},
    {"a1f93e0001", "{f1.5:1}"}, // float keys stay floats
    {"a17f6161ff00", "{\"a\":0}"},
    {"a15f4101ff00", "{\"h'01'\":0}"},
    {"7f61616162ff", "\"ab\""},
    {"7fff", "\"\""},
    {"f820", "simple(32)"},
    {"f93c00", "f1.0"},
    {"f97c00", "f.inf"},
    {"f90001", "f5.960464477539063e-08"},
    {"3b7fffffffffffffff", "-9223372036854775808"},
    {"1b7fffffffffffffff", "9223372036854775807"},
    {"1b8000000000000000", "f9.223372036854776e+18"},
    {"d9d9f7c101", "<55799 1>1"},
    {"c1a0", "<1>{}"},
    {"a1c16161c202", "{<1>\"a\":<2>2}"},
    {"c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8ffd9ffffdaffffffffdbffffffffffffffff00",
     "<2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 255 65535 4294967295 "
     "18446744073709551615>0"},
};

// Runs with the default strict of 0, which several rows depend on: wide arguments holding small
// values and maps with non-text keys are both refused in strict mode.
TEST(CborDecode, ValuesKeysAndTags) {
  for (const Accepted &a : kAccepted) EXPECT_EQ(decode_dump(a.hex), a.value) << a.hex;
}

// Strict mode takes heads whose argument needs its 1, 2, 4 or 8 bytes, at
// the lowest value of each width and inside maps and arrays.
TEST(CborDecode, StrictTakesMinimalWideArguments) {
  // Values 0 to 23 fit in the head itself, so 24 is the first that needs one more byte, then 256,
  // 65536 and 4294967296 for two, four and eight. `3818` gives -1 - 24 = -25. The string and the
  // array have 24 elements so that their lengths cross the same first boundary.
  const Accepted kMinimal[] = {
      {"1818", "24"},
      {"190100", "256"},
      {"1a00010000", "65536"},
      {"1b0000000100000000", "4294967296"},
      {"3818", "-25"},
      {"a2616119010061623818", "{\"a\":256,\"b\":-25}"},
      {"7818"
       "616161616161616161616161616161616161616161616161",
       "\"aaaaaaaaaaaaaaaaaaaaaaaa\""},
      {"9818"
       "000000000000000000000000000000000000000000000000",
       "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]"},
  };
  for (const Accepted &a : kMinimal) {
    // Both modes must agree here, since strict mode may refuse input but must not change what
    // accepted input means.
    EXPECT_EQ(decode_dump(a.hex, 1), a.value) << a.hex;
    EXPECT_EQ(decode_dump(a.hex, 0), a.value) << a.hex;
  }
}

// The limit applies to the decimal text of the chain, not to the number of tags. Twenty-four of
// these take 24 * 21 = 504 bytes and fit; the twenty-fifth passes 512. Each encoded tag is 9
// bytes, so the failure is reported at 25 * 9 = 225, before the tagged item is read.
TEST(CborDecode, TagChainIsBounded) {
  std::string hex;
  for (int i = 0; i < 25; i++) hex += "dbffffffffffffffff"; // 21 bytes of text each
  hex += "00";
  EXPECT_EQ(decode_dump(hex), "status 1");
  EXPECT_STREQ(tandrel_last_error(nullptr, nullptr),
               "semantic-tag chain exceeds 512 bytes at byte 225");
}

TEST(CborDecode, DefiniteStringsAreReferencedIndefiniteOnesCopied) {
  const std::vector<uint8_t> in = from_hex("826161"
                                           "7f6162ff");
  tandrel_document *doc = tandrel_cbor_decode(in.data(), in.size(), 0, nullptr);
  ASSERT_NE(doc, nullptr);
  tandrel_node *root = tandrel_document_root(doc, 0);
  uint64_t len = 0;
  const char *a = tandrel_node_value(tandrel_node_seq_at(root, 0), &len);
  // Byte 0 is the array head and byte 1 the string head, so the text starts at byte 2. The value
  // points into the caller's buffer, which must therefore stay alive and unchanged while the
  // document is in use.
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(a), in.data() + 2);
  const char *b = tandrel_node_value(tandrel_node_seq_at(root, 1), &len);
  // The pointer must fall outside the whole input range. An indefinite string is copied even when,
  // as here, it has one chunk and could have been referenced.
  EXPECT_TRUE(reinterpret_cast<const uint8_t *>(b) < in.data() ||
              reinterpret_cast<const uint8_t *>(b) >= in.data() + in.size());
  EXPECT_EQ(std::string(b, len), "b");
  tandrel_document_free(doc);
}

TEST(CborDecode, DepthGuard) {
  // Each 0x81 opens an array of one element, so the byte count equals the nesting depth and the
  // final 00 is the innermost item. Depth 1000 is the last one accepted; the 1001st head is
  // refused at offset 1001, just past it.
  for (int depth : {1000, 1001}) {
    std::vector<uint8_t> in(static_cast<size_t>(depth), 0x81);
    in.push_back(0x00);
    int status = -1;
    tandrel_document *doc = tandrel_cbor_decode(in.data(), in.size(), 0, &status);
    if (depth == 1000) {
      EXPECT_NE(doc, nullptr);
    } else {
      EXPECT_EQ(doc, nullptr);
      EXPECT_EQ(status, TANDREL_ERR_DEPTH);
      EXPECT_STREQ(tandrel_last_error(nullptr, nullptr),
                   "CBOR nesting exceeds the depth guard at byte 1001");
    }
    tandrel_document_free(doc);
  }
  // Indefinite ones count the same.
  std::vector<uint8_t> in(1001, 0x9f);
  int status = -1;
  // These arrays are never closed and the input ends after the last head. Expecting the depth
  // status shows that the guard acts on the 1001st head, before the missing end is noticed.
  EXPECT_EQ(tandrel_cbor_decode(in.data(), in.size(), 0, &status), nullptr);
  EXPECT_EQ(status, TANDREL_ERR_DEPTH);
}

TEST(CborDecode, Arguments) {
  int status = -1;
  // A null pointer is an argument error when the length is not zero. The sequence test below
  // passes null with length 0 and gets an empty result.
  EXPECT_EQ(tandrel_cbor_decode(nullptr, 1, 0, &status), nullptr);
  EXPECT_EQ(status, TANDREL_ERR_ARG);
  const uint8_t one = 0x01;
  for (int strict : {-1, 2}) {
    // Reset in each round, or the status left by the previous call would satisfy the check.
    status = -1;
    EXPECT_EQ(tandrel_cbor_decode(&one, 1, strict, &status), nullptr);
    EXPECT_EQ(status, TANDREL_ERR_ARG);
  }
  EXPECT_EQ(tdr_cbor_decode_gen(&one, 1, 0, nullptr, nullptr), TANDREL_ERR_ARG);
}

// Out of memory at every allocation of a decode gives status 2 and no leak.
TEST(CborDecode, AllocationFailureIsStatusTwo) {
  // This is {"a": [1, 2], "b": "ab"} with the last string in two chunks, so the decode has nested
  // collections, referenced strings and a copied one among the places where an allocation can
  // fail.
  const std::vector<uint8_t> in = from_hex("a26161820102"
                                           "6162"
                                           "7f61616162ff");
  // Moves the failure one allocation further each round. The first round in which nothing failed
  // means k has passed the last allocation of the decode, and the loop ends there.
  for (uint64_t k = 1; k < 64; k++) {
    tdr_alloc_fault_arm(k, 1);
    int status = -1;
    tandrel_document *doc = tandrel_cbor_decode(in.data(), in.size(), 0, &status);
    // Freed before the counters are read, so `live` must be 0 in the successful round as well as
    // after a failure.
    tandrel_document_free(doc);
    const tdr_alloc_fault_stats st = tdr_alloc_fault_disarm();
    EXPECT_EQ(st.live, 0) << k;
    if (st.failed == 0) {
      EXPECT_NE(doc, nullptr);
      break;
    }
    EXPECT_EQ(doc, nullptr) << k;
    EXPECT_EQ(status, TANDREL_ERR_NOMEM) << k;
  }
}

// State shared with collect(): the dumps in order of delivery and the index at which to stop. The
// default of -1 equals no index, so such a run goes to the end.
struct Collected {
  std::vector<std::string> dumps;
  int stop_at = -1;
};

// The callback owns each document it is given, so it takes the dump first and then frees the
// document. A nonzero return asks the decoder to stop.
int collect(void *user, tandrel_document *doc, uint64_t index) {
  auto *c = static_cast<Collected *>(user);
  c->dumps.push_back(cbortest::dump(doc));
  tandrel_document_free(doc);
  return static_cast<int>(index) == c->stop_at;
}

TEST(CborDecode, Sequences) {
  const std::vector<uint8_t> in = from_hex("01"
                                           "6161"
                                           "820203"
                                           "f6");
  Collected c;
  int status = -1;
  EXPECT_EQ(tandrel_cbor_decode_sequence(in.data(), in.size(), 0, collect, &c, &status), 4u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(c.dumps, (std::vector<std::string>{"1", "\"a\"", "[2,3]", "null"}));

  Collected stop;
  stop.stop_at = 1;
  // Stopping at index 1 returns 1 although two documents were delivered: the item whose callback
  // asked to stop is not counted. A requested stop is no error, so the status stays 0.
  EXPECT_EQ(tandrel_cbor_decode_sequence(in.data(), in.size(), 0, collect, &stop, &status),
            1u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(stop.dumps.size(), 2u);

  Collected empty;
  status = -1;
  EXPECT_EQ(tandrel_cbor_decode_sequence(nullptr, 0, 0, collect, &empty, &status), 0u);
  EXPECT_EQ(status, 0);

  // The last array promises two elements and has one. The two items before it have already been
  // delivered and are counted, and the message gives the zero-based index and the offset where the
  // bad item starts, not where it broke off.
  const std::vector<uint8_t> bad = from_hex("01"
                                            "6161"
                                            "8202");
  Collected part;
  EXPECT_EQ(tandrel_cbor_decode_sequence(bad.data(), bad.size(), 0, collect, &part, &status),
            2u);
  EXPECT_EQ(status, TANDREL_ERR_SYNTAX);
  EXPECT_STREQ(tandrel_last_error(nullptr, nullptr),
               "CBOR sequence item 2 at byte 3 is not well-formed");

  // In a sequence, ill-formed text ends with the same status as a truncated item, whereas the
  // table for single items keeps the two apart as 1 and 4.
  const std::vector<uint8_t> bad_utf8 = from_hex("01"
                                                 "61ff");
  EXPECT_EQ(tandrel_cbor_decode_sequence(bad_utf8.data(), bad_utf8.size(), 0, collect, &part,
                                         &status),
            1u);
  EXPECT_EQ(status, TANDREL_ERR_SYNTAX);
  EXPECT_EQ(tandrel_cbor_decode_sequence(in.data(), in.size(), 0, nullptr, nullptr, &status),
            0u);
  EXPECT_EQ(status, TANDREL_ERR_ARG);
}

// The callback interface: the order of calls, in_input, the end offset and
// a callback that stops the decoding.
struct Trace {
  std::string log;
  int calls = 0;
  int stop_after = -1;
  // Counts the call and says whether to go on. Calls are counted from 1, so the default of -1 is
  // never met.
  bool go() { return ++calls != stop_after; }
};

std::string tags_of(const char *t, uint32_t n) {
  return n ? "<" + std::string(t, n) + ">" : "";
}

// The lambdas capture nothing and reach their Trace through the context pointer. It is null here,
// and the test sets it in its own copy. Each logs its tags and a letter for the callback, with `k`
// for a key where that is logged and `i` or `c` for bytes in the input or copied, then returns 1
// to continue or 0 to stop.
const tdr_cbor_sink kTraceSink = {
    nullptr,
    [](void *c, const char *p, uint32_t n, uint8_t id, int key, const char *t, uint32_t tn) {
      auto *tr = static_cast<Trace *>(c);
      tr->log += tags_of(t, tn) + "T" + std::to_string(id) + (key ? "k" : "") + ":" +
                 std::string(p, n) + " ";
      return tr->go() ? 1 : 0;
    },
    [](void *c, int neg, uint64_t m, int, const char *t, uint32_t tn) {
      auto *tr = static_cast<Trace *>(c);
      // The magnitude arrives with the sign apart: encoded `21` has argument 1 but is logged as
      // `I-2`, so the sink need not apply -1 - n itself.
      tr->log += tags_of(t, tn) + "I" + (neg ? "-" : "") + std::to_string(m) + " ";
      return tr->go() ? 1 : 0;
    },
    [](void *c, int key, const char *t, uint32_t tn, double v) {
      auto *tr = static_cast<Trace *>(c);
      tr->log += tags_of(t, tn) + "F" + (key ? "k" : "") + std::to_string(v) + " ";
      return tr->go() ? 1 : 0;
    },
    [](void *c, const char *p, uint32_t n, int in, int key, const char *t, uint32_t tn) {
      auto *tr = static_cast<Trace *>(c);
      tr->log += tags_of(t, tn) + "S" + (in ? "i" : "c") + (key ? "k" : "") + ":" +
                 std::string(p, n) + " ";
      return tr->go() ? 1 : 0;
    },
    [](void *c, const char *, uint32_t n, int in, int, const char *t, uint32_t tn) {
      auto *tr = static_cast<Trace *>(c);
      tr->log += tags_of(t, tn) + "B" + (in ? "i" : "c") + std::to_string(n) + " ";
      return tr->go() ? 1 : 0;
    },
    [](void *c, int map, uint64_t children, const char *t, uint32_t tn) {
      auto *tr = static_cast<Trace *>(c);
      // UINT64_MAX as the child count marks an indefinite-length collection, logged as `_`. A sink
      // must not use that value to reserve space.
      tr->log += tags_of(t, tn) + (map ? "{" : "[") +
                 (children == UINT64_MAX ? std::string("_") : std::to_string(children)) + " ";
      return tr->go() ? 1 : 0;
    },
    [](void *c, int map) {
      auto *tr = static_cast<Trace *>(c);
      tr->log += map ? "} " : "] ";
      return tr->go() ? 1 : 0;
    },
};

TEST(CborDecode, CallbackInterface) {
  // {_ "a": [1, -2, 1.5, h'01'], 5: (_ "x" "y"), true: 1(null)} and a trailing 07.
  const std::vector<uint8_t> in = from_hex("bf"
                                           "6161"
                                           "8401"
                                           "21"
                                           "f93e00"
                                           "4101"
                                           "05"
                                           "7f61786179ff"
                                           "f5"
                                           "c1f6"
                                           "ff"
                                           "07");
  Trace tr;
  tdr_cbor_sink sink = kTraceSink;
  sink.ctx = &tr;
  uint64_t end = 0;
  EXPECT_EQ(tdr_cbor_decode_gen(in.data(), in.size(), 0, &end, &sink), 0);
  // When the caller asks for the end offset, bytes after the item are allowed, and the offset
  // stops before the trailing 07. The call below passes null for it, and the same byte becomes an
  // error with status 1.
  EXPECT_EQ(end, in.size() - 1);
  // The keys 5 and true come through the text callback, already turned into key texts, while the
  // same kind of integer as an array element comes through the integer callback.
  EXPECT_EQ(tr.log, "{_ Sik:a [4 I1 I-2 F1.500000 Bi1 ] T0k:5 Sc:xy T0k:true <1>T4:null } ");
  EXPECT_EQ(tdr_cbor_decode_gen(in.data(), in.size(), 0, nullptr, &sink), 1);

  // The full trace has 13 calls, so this stops at each one before the closing brace. Status 2
  // reports the stop, and the equal call count shows that nothing is delivered afterwards.
  for (int k = 1; k <= 12; k++) {
    Trace stop;
    stop.stop_after = k;
    sink.ctx = &stop;
    EXPECT_EQ(tdr_cbor_decode_gen(in.data(), in.size(), 0, &end, &sink), 2) << k;
    EXPECT_EQ(stop.calls, k);
  }
}

// The document sink under a store's own open collection.
TEST(CborDecode, DomSinkEntry) {
  const std::vector<uint8_t> in = from_hex("a1616101");
  tdr_dom *s = tdr_dom_create(&tdr_sys_allocator);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(dom_set_input(s, in.data(), in.size()), 0);
  uint64_t end = 0;
  EXPECT_EQ(tdr_cbor_decode_dom_sink(s, in.data(), in.size(), 0, &end), 0);
  EXPECT_EQ(end, in.size());
  EXPECT_EQ(s->root_count, 1u);
  // A mapping with one pair has two children, as its key and value are counted separately.
  EXPECT_EQ(s->nodes[s->roots[0]].child_count, 2u);
  EXPECT_EQ(tdr_cbor_decode_dom_sink(nullptr, in.data(), in.size(), 0, &end), TANDREL_ERR_ARG);
  tdr_dom_destroy(s);
}

} // namespace

namespace {

// The digit writer behind integer texts, key texts and tag chains, at
// every length and both sides of each power of ten.
TEST(CborDecode, DecimalDigits) {
  std::vector<uint64_t> values = {0, UINT64_MAX, UINT64_MAX - 1};
  for (uint64_t p = 1; p <= 10000000000000000000ull; p *= 10) {
    values.push_back(p - 1);
    values.push_back(p);
    values.push_back(p + 1);
    // Adds values away from the powers, such as 37 for p = 10. At 10^19 the product wraps, which
    // is defined for unsigned integers and still gives a usable value.
    values.push_back(p * 3 + 7);
    // 10^19 is the largest power of ten in 64 bits. Another multiplication would wrap to
    // 7766279631452241920, which still meets the loop condition, so the loop has to be left here.
    if (p == 10000000000000000000ull) break;
  }
  for (uint64_t v : values) {
    char out[24];
    // The text is compared by the returned length, so no terminator is assumed. The longest value,
    // UINT64_MAX, has 20 digits and fits the 24 bytes.
    const uint32_t n = cbor::put_u64(out, v);
    EXPECT_EQ(std::string(out, n), std::to_string(v));
  }
}

} // namespace
