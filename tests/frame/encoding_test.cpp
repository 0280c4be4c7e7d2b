// Input encoding: mark detection, UTF-16/32 transcoding, UTF-8 validation
// and line-break normalisation.
#include <gtest/gtest.h>

#include <iconv.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "frame/alloc.h"
#include "frame/encoding.h"
#include "text/text_ops.h"

namespace {

std::string B(const char *s, size_t n) { return std::string(s, n); }
#define BYTES(lit) B(lit, sizeof(lit) - 1)

const uint8_t *U(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// Runs `body` once with each kernel table the machine offers (the active
// one and the portable one), so window-boundary logic is checked against
// both gate_scan and stopset_find implementations.
template <class F> void for_each_table(F body) {
  const tdr_text_ops *active = tdr_text_active();
  const tdr_text_ops *tables[] = {active, &tdr_text_kernels_scalar};
  for (const tdr_text_ops *t : tables) {
    tdr_text_cached.store(t, std::memory_order_relaxed);
    SCOPED_TRACE(t == &tdr_text_kernels_scalar ? "portable kernels" : "active kernels");
    body();
  }
  tdr_text_cached.store(active, std::memory_order_relaxed);
}

// An allocator that fails every request, and one that counts live blocks.
void *fail_alloc(void *, size_t) { return nullptr; }
void fail_free(void *, void *) {}
const tandrel_allocator kFailing = {fail_alloc, fail_free, nullptr};

struct Counting {
  int live = 0;
  static void *alloc(void *u, size_t n) {
    static_cast<Counting *>(u)->live++;
    return std::malloc(n ? n : 1);
  }
  static void release(void *u, void *p) {
    static_cast<Counting *>(u)->live--;
    std::free(p);
  }
  tandrel_allocator table() { return {alloc, release, this}; }
};

// Places `s` at the very end of a readable page followed by an inaccessible
// one, so any read past the end faults in every build, not only under ASan.
class GuardedBuffer {
public:
  GuardedBuffer() {
    page_ = (size_t)sysconf(_SC_PAGESIZE);
    base_ = (uint8_t *)mmap(nullptr, page_ * 3, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    mprotect(base_ + page_ * 2, page_, PROT_NONE);
  }
  ~GuardedBuffer() { munmap(base_, page_ * 3); }
  const uint8_t *place(const uint8_t *s, size_t n) {
    uint8_t *p = base_ + page_ * 2 - n;
    std::memcpy(p, s, n);
    return p;
  }

private:
  size_t page_;
  uint8_t *base_;
};

// ---------------------------------------------------------------------------
// Mark detection

TEST(BomSniff, Table) {
  struct Case {
    std::string text;
    int mark, encoding;
  } cases[] = {
      {BYTES("\xEF\xBB\xBF"
             "a"),
       3, 1},
      {BYTES("\xEF\xBB\xBF"), 3, 1},
      {BYTES("\xEF\xBB"), 0, 0},
      {BYTES("\xFF\xFE"
             "A\0"),
       2, 2},
      {BYTES("\xFF\xFE"), 2, 2},
      {BYTES("\xFF\xFE\0"), 2, 2}, // three bytes: too short for UTF-32
      {BYTES("\xFF\xFE\0\0"), 4, 4},
      {BYTES("\xFF\xFE\0\0"
             "A\0\0\0"),
       4, 4},
      {BYTES("\xFF\xFE\0"
             "A"),
       2, 2},
      {BYTES("\xFE\xFF"), 2, 3},
      {BYTES("\xFE\xFF\0"
             "A"),
       2, 3},
      {BYTES("\0\0\xFE\xFF"), 4, 5},
      {BYTES("\0\0\xFE"), 0, 0},
      {BYTES("\0\0\xFF\xFE"), 0, 0},
      {BYTES("\xFF"), 0, 0},
      {BYTES("abc"), 0, 0},
      {BYTES(""), 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    int enc = -1;
    EXPECT_EQ(tdr_bom_sniff(U(c.text), c.text.size(), &enc), c.mark);
    EXPECT_EQ(enc, c.encoding);
  }
  int enc = -1;
  EXPECT_EQ(tdr_bom_sniff(nullptr, 4, &enc), 0);
  EXPECT_EQ(enc, 0);
  EXPECT_EQ(tdr_bom_sniff(U(BYTES("\xFE\xFF")), 2, nullptr), 2);
}

// ---------------------------------------------------------------------------
// Transcoding

struct Transcoded {
  int rc;
  std::string out;
  uint64_t fail;
};

Transcoded transcode(int encoding, const std::string &in) {
  uint8_t *out = (uint8_t *)1;
  uint64_t out_len = 99, fail = 99;
  Transcoded r;
  r.rc = tdr_transcode_to_utf8(&tdr_sys_allocator, encoding, U(in), in.size(), &out, &out_len,
                               &fail);
  r.fail = fail;
  if (r.rc == 0 && out) r.out.assign((const char *)out, out_len);
  if (r.rc != 0) {
    EXPECT_EQ(out, nullptr);
  }
  tdr_free(&tdr_sys_allocator, out);
  return r;
}

TEST(Transcode, MarkedTextsAfterSniffing) {
  for (std::string text : {BYTES("\xFF\xFE"
                                 "A\0"),
                           BYTES("\xFF\xFE\0\0"
                                 "A\0\0\0"),
                           BYTES("\xFE\xFF\0"
                                 "A"),
                           BYTES("\0\0\xFE\xFF\0\0\0"
                                 "A")}) {
    int enc = 0;
    int mark = tdr_bom_sniff(U(text), text.size(), &enc);
    Transcoded r = transcode(enc, text.substr(mark));
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "A");
  }
}

TEST(Transcode, Table) {
  struct Case {
    int encoding;
    std::string in;
    int rc;
    std::string out; // when rc == 0
    uint64_t fail;   // when rc == -2
  } cases[] = {
      // UTF-16: 1-, 2- and 3-byte results and surrogate pairs.
      {2, BYTES("A\0\xE9\0\xAC\x20"), 0, BYTES("A\xC3\xA9\xE2\x82\xAC"), 0},
      {3, BYTES("\0A\0\xE9\x20\xAC"), 0, BYTES("A\xC3\xA9\xE2\x82\xAC"), 0},
      {2, BYTES("\x3D\xD8\x00\xDE"), 0, BYTES("\xF0\x9F\x98\x80"), 0},
      {3, BYTES("\xD8\x3D\xDE\x00"), 0, BYTES("\xF0\x9F\x98\x80"), 0},
      {2, BYTES("\xFF\xDB\xFF\xDF"), 0, BYTES("\xF4\x8F\xBF\xBF"), 0},
      {2, BYTES("\x00\xD8\x00\xDC"), 0, BYTES("\xF0\x90\x80\x80"), 0},
      {2, BYTES("\0\0"), 0, BYTES("\0"), 0}, // NUL is validation's business
      {2, BYTES("\xFF\xFF"), 0, BYTES("\xEF\xBF\xBF"), 0},
      // UTF-16 failures.
      {2, BYTES("A\0B"), -2, "", 2}, // odd length: last byte
      {2, BYTES("A"), -2, "", 0},
      {2,
       BYTES("\x3D\xD8"
             "A\0"),
       -2, "", 2},                                     // high, then not low
      {2, BYTES("\x3D\xD8\x3D\xD8\0\xDC"), -2, "", 2}, // high, then high
      {2, BYTES("A\0\x3D\xD8"), -2, "", 2},            // high in the last unit
      {2, BYTES("A\0\x00\xDC"), -2, "", 2},            // lone low
      {3,
       BYTES("\xDC\x00"
             "\0A"),
       -2, "", 0},
      {3, BYTES("\0A\xD8\x3D\0A"), -2, "", 4},
      // UTF-32.
      {4, BYTES("A\0\0\0\xE9\0\0\0"), 0, BYTES("A\xC3\xA9"), 0},
      {5, BYTES("\0\x01\xF6\x00"), 0, BYTES("\xF0\x9F\x98\x80"), 0},
      {5, BYTES("\0\x10\xFF\xFF"), 0, BYTES("\xF4\x8F\xBF\xBF"), 0},
      {5, BYTES("\0\0\xD7\xFF"), 0, BYTES("\xED\x9F\xBF"), 0},
      {5, BYTES("\0\x11\0\0"), -2, "", 0},
      {4, BYTES("A\0\0\0\0\0\x11\0"), -2, "", 4},
      {4, BYTES("A\0\0\0\0\xD8\0\0"), -2, "", 4},
      {5, BYTES("\0\0\xDF\xFF"), -2, "", 0},
      {4, BYTES("\0\0\0\x80"), -2, "", 0},
      // Stray bytes after the last whole UTF-32 unit fail where they start.
      {4, BYTES("A\0\0\0B"), -2, "", 4},
      {5, BYTES("\0\0\0A\0\0\0"), -2, "", 4},
      {4, BYTES("A"), -2, "", 0},
      // Encodings the transcoder does not handle.
      {0, BYTES("A"), -2, "", 0},
      {1, BYTES("A"), -2, "", 0},
      {6, BYTES("A\0"), -2, "", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in) + " enc " + std::to_string(c.encoding));
    Transcoded r = transcode(c.encoding, c.in);
    EXPECT_EQ(r.rc, c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(r.out, c.out);
    } else if (c.rc == -2) {
      EXPECT_EQ(r.fail, c.fail);
    }
  }
}

TEST(Transcode, EmptyNullAndAllocatorFailures) {
  for (int enc = 2; enc <= 5; enc++) {
    uint8_t *out = (uint8_t *)1;
    uint64_t out_len = 7, fail = 7;
    EXPECT_EQ(tdr_transcode_to_utf8(&tdr_sys_allocator, enc, nullptr, 0, &out, &out_len,
                                    &fail),
              0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(out_len, 0u);
    EXPECT_EQ(fail, 0u);
    const std::string four = BYTES("A\0\0\0");
    EXPECT_EQ(tdr_transcode_to_utf8(&tdr_sys_allocator, enc, nullptr, 4, &out, &out_len,
                                    &fail),
              -1);
    EXPECT_EQ(tdr_transcode_to_utf8(nullptr, enc, U(four), 4, &out, &out_len, &fail), -1);
    // Out of memory is -1, distinct from ill-formed input.
    EXPECT_EQ(tdr_transcode_to_utf8(&kFailing, enc, U(four), 4, &out, &out_len, &fail), -1);
    EXPECT_EQ(out, nullptr);
  }
}

TEST(Transcode, FailureReleasesTheOutput) {
  Counting counting;
  tandrel_allocator a = counting.table();
  const std::string bad16 = BYTES("A\0B\0\x3D\xD8"
                                  "C\0");
  const std::string bad32 = BYTES("A\0\0\0\0\0\x11\0");
  uint8_t *out = nullptr;
  uint64_t fail = 0;
  EXPECT_EQ(tdr_transcode_utf16(&a, 0, U(bad16), bad16.size(), &out, nullptr, &fail), -2);
  EXPECT_EQ(fail, 6u); // the unit after the unpaired high surrogate
  EXPECT_EQ(tdr_transcode_utf32(&a, 0, U(bad32), bad32.size(), &out, nullptr, &fail), -2);
  EXPECT_EQ(fail, 4u);
  EXPECT_EQ(counting.live, 0);
  EXPECT_EQ(tdr_transcode_utf16(&a, 0, U(bad16), 4, &out, nullptr, nullptr), 0);
  EXPECT_EQ(counting.live, 1);
  tdr_free(&a, out);
  EXPECT_EQ(counting.live, 0);
}

// Random well-formed UTF-16 and UTF-32 (every plane, surrogate pairs
// included) against the C library's converter as an independent oracle.
std::string iconv_to_utf8(const char *from, const std::string &in) {
  iconv_t cd = iconv_open("UTF-8", from);
  if (cd == (iconv_t)-1) return "<no iconv>";
  std::string out(in.size() * 2 + 4, '\0');
  char *ip = const_cast<char *>(in.data());
  size_t il = in.size();
  char *op = out.data();
  size_t ol = out.size();
  size_t rc = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (rc == (size_t)-1) return "<iconv failed>";
  out.resize(out.size() - ol);
  return out;
}

TEST(Transcode, AgreesWithIconvOnRandomText) {
  std::mt19937 rng(1234);
  const char *names[] = {"UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"};
  for (int round = 0; round < 200; round++) {
    std::vector<uint32_t> cps;
    int n = rng() % 40;
    for (int i = 0; i < n; i++) {
      uint32_t cp;
      switch (rng() % 4) {
      case 0: cp = 1 + rng() % 0x7F; break;
      case 1: cp = 0x80 + rng() % (0x800 - 0x80); break;
      case 2: cp = 0x800 + rng() % (0x10000 - 0x800); break;
      default: cp = 0x10000 + rng() % 0x100000; break;
      }
      if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xE000;
      cps.push_back(cp);
    }
    for (int enc = 2; enc <= 5; enc++) {
      std::string in;
      const bool be = enc == 3 || enc == 5;
      auto put16 = [&](uint32_t u) {
        in += (char)(be ? u >> 8 : u & 0xFF);
        in += (char)(be ? u & 0xFF : u >> 8);
      };
      for (uint32_t cp : cps) {
        if (enc <= 3) {
          if (cp >= 0x10000) {
            put16(0xD800 + ((cp - 0x10000) >> 10));
            put16(0xDC00 + ((cp - 0x10000) & 0x3FF));
          } else {
            put16(cp);
          }
        } else {
          for (int k = 0; k < 4; k++) in += (char)(cp >> (be ? 24 - 8 * k : 8 * k));
        }
      }
      Transcoded r = transcode(enc, in);
      ASSERT_EQ(r.rc, 0);
      ASSERT_EQ(r.out, iconv_to_utf8(names[enc - 2], in)) << "enc " << enc;
      uint64_t off = 0;
      EXPECT_EQ(validate(U(r.out), r.out.size(), &off, 0), 1); // well formed
    }
  }
}

// ---------------------------------------------------------------------------
// Validation

struct VCase {
  std::string text;
  int printable;
  int valid;
  uint64_t offset;
};

void check_validate(const VCase &c) {
  SCOPED_TRACE(testing::PrintToString(c.text) + (c.printable ? " printable" : " plain"));
  uint64_t off = 77;
  EXPECT_EQ(validate(U(c.text), c.text.size(), &off, c.printable), c.valid);
  EXPECT_EQ(off, c.valid ? 0u : c.offset);
}

TEST(Validate, WellFormedness) {
  // Each case holds in both modes (nothing here is a non-printable but
  // well-formed character).
  const VCase cases[] = {
      {"", 0, 1, 0},
      {"plain ascii\tline\r\n", 0, 1, 0},
      // Overlong forms.
      {BYTES("a\xC0\x80"), 0, 0, 1},
      {BYTES("\xC1\xBF"), 0, 0, 0},
      {BYTES("\xE0\x80\x80"), 0, 0, 1},
      {BYTES("\xE0\x9F\xBF"), 0, 0, 1},
      {BYTES("\xE0\xA0\x80"), 0, 1, 0}, // U+0800, the first 3-byte form
      {BYTES("\xF0\x80\x80\x80"), 0, 0, 1},
      {BYTES("\xF0\x8F\xBF\xBF"), 0, 0, 1},
      {BYTES("\xF0\x90\x80\x80"), 0, 1, 0}, // U+10000
      // Surrogates and values above U+10FFFF.
      {BYTES("\xED\xA0\x80"), 0, 0, 1},
      {BYTES("\xED\xBF\xBF"), 0, 0, 1},
      {BYTES("\xED\x9F\xBF"), 0, 1, 0}, // U+D7FF
      {BYTES("\xF4\x90\x80\x80"), 0, 0, 1},
      {BYTES("\xF4\x8F\xBF\xBF"), 0, 1, 0}, // U+10FFFF
      {BYTES("\xF5\x80\x80\x80"), 0, 0, 0},
      {BYTES("xy\xFF"), 0, 0, 2},
      {BYTES("\xFE"), 0, 0, 0},
      // Stray continuation bytes and bad later bytes.
      {BYTES("a\x80"), 0, 0, 1},
      {BYTES("\xC3\xA9\xA9"), 0, 0, 2},
      {BYTES("\xC3"
             "a"),
       0, 0, 1},
      {BYTES("\xE2\x82"
             "a"),
       0, 0, 2},
      {BYTES("\xE2\x82\xC3\xA9"), 0, 0, 2},
      {BYTES("\xF0\x9F\x98"
             "a"),
       0, 0, 3},
      {BYTES("\xF0\x9F"
             "aa"),
       0, 0, 2},
      // Sequences cut by the end fail at their lead byte.
      {BYTES("\xC3"), 0, 0, 0},
      {BYTES("ab\xE2\x82"), 0, 0, 2},
      {BYTES("\xE2"), 0, 0, 0},
      {BYTES("x\xF0\x9F\x98"), 0, 0, 1},
      {BYTES("x\xF0"), 0, 0, 1},
      // Mixed valid text.
      {BYTES("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBB\xBF"), 0, 1, 0},
  };
  for_each_table([&] {
    for (VCase c : cases) {
      check_validate(c);
      c.printable = 1;
      check_validate(c);
    }
  });
}

TEST(Validate, PrintableSet) {
  const VCase cases[] = {
      {BYTES("a\x7F"), 1, 0, 1},
      {BYTES("a\x7F"), 0, 1, 0},
      {BYTES("\0"), 1, 0, 0},
      {BYTES("\0"), 0, 1, 0},
      {BYTES("ab\x01"), 1, 0, 2},
      {BYTES("\x1B[0m"), 1, 0, 0},
      {BYTES("\x0B"), 1, 0, 0},
      {BYTES("\t\n\r ~"), 1, 1, 0},
      // C1 controls: only NEL is printable.
      {BYTES("a\xC2\x80"), 1, 0, 1},
      {BYTES("a\xC2\x80"), 0, 1, 0},
      {BYTES("\xC2\x85"), 1, 1, 0},
      {BYTES("\xC2\x84"), 1, 0, 0},
      {BYTES("\xC2\x9F"), 1, 0, 0},
      {BYTES("\xC2\xA0"), 1, 1, 0},
      {BYTES("\xC3\x80"), 1, 1, 0},
      // U+FFFE and U+FFFF are not printable; U+FFFD and U+FEFF are.
      {BYTES("x\xEF\xBF\xBE"), 1, 0, 1},
      {BYTES("\xEF\xBF\xBF"), 1, 0, 0},
      {BYTES("\xEF\xBF\xBE"), 0, 1, 0},
      {BYTES("\xEF\xBF\xBD"), 1, 1, 0},
      {BYTES("\xEF\xBB\xBF"), 1, 1, 0},
      {BYTES("\xEF\xBE\xBF"), 1, 1, 0},
      // Supplementary planes are printable, U+10FFFF included.
      {BYTES("\xF4\x8F\xBF\xBF"), 1, 1, 0},
      {BYTES("\xF3\xBF\xBF\xBF"), 1, 1, 0},
  };
  for_each_table([&] {
    for (const VCase &c : cases) check_validate(c);
  });
}

// The gate kernel looks at 32-byte windows; a bad byte just before, on and
// after a window edge, and sequences straddling it, must all be found.
TEST(Validate, GateWindowBoundaries) {
  for_each_table([&] {
    for (uint64_t at : {0u, 1u, 30u, 31u, 32u, 33u, 63u, 64u, 65u, 95u}) {
      for (const char *bad : {"\xFF", "\x01", "\x80", "\x7F"}) {
        std::string text(100, 'a');
        text[at] = bad[0];
        const bool control = bad[0] == '\x01' || bad[0] == '\x7F';
        check_validate({text, 1, 0, at});
        check_validate({text, 0, control ? 1 : 0, control ? 0 : at});
      }
      // A two-, three- and four-byte character starting at `at`: valid, and
      // with its last byte broken, failing at that byte.
      for (std::string ch :
           {BYTES("\xC3\xA9"), BYTES("\xE2\x82\xAC"), BYTES("\xF0\x9F\x98\x80")}) {
        std::string text(100, 'b');
        text.replace(at, ch.size(), ch);
        check_validate({text, 1, 1, 0});
        text[at + ch.size() - 1] = 'z';
        check_validate({text, 1, 0, at + ch.size() - 1});
      }
    }
    // A sequence cut by the end of a text exactly 32 bytes long.
    std::string text(30, 'c');
    text += BYTES("\xE2\x82");
    check_validate({text, 1, 0, 30});
  });
}

TEST(Validate, NullTextAndNullOffset) {
  uint64_t off = 5;
  EXPECT_EQ(validate(nullptr, 3, &off, 1), 0);
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(validate(nullptr, 0, &off, 1), 1);
  EXPECT_EQ(validate(U(BYTES("\xFF")), 1, nullptr, 0), 0);
}

// An independent decoder (code point arithmetic rather than second-byte
// ranges) decides well-formedness and printability for random byte strings;
// both must agree, and failure offsets must land on a byte that really
// starts or continues the offending sequence. reference_check returns -1
// when valid, else the offset of the first character that is not.
int64_t reference_check(const std::string &s, bool printable) {
  size_t i = 0;
  while (i < s.size()) {
    uint8_t c = (uint8_t)s[i];
    uint32_t cp, n, min;
    if (c < 0x80)
      n = 1, cp = c, min = 0;
    else if ((c & 0xE0) == 0xC0)
      n = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0)
      n = 3, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0)
      n = 4, cp = c & 0x07, min = 0x10000;
    else
      return (int64_t)i;
    if (i + n > s.size()) return (int64_t)i;
    for (uint32_t k = 1; k < n; k++) {
      uint8_t d = (uint8_t)s[i + k];
      if ((d & 0xC0) != 0x80) return (int64_t)i;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return (int64_t)i;
    if (printable) {
      bool ok = cp == 9 || cp == 10 || cp == 13 || (cp >= 0x20 && cp <= 0x7E) || cp == 0x85 ||
                (cp >= 0xA0 && cp <= 0xFFFD) || cp >= 0x10000;
      if (!ok) return (int64_t)i;
    }
    i += n;
  }
  return -1;
}

bool reference_valid(const std::string &s, bool printable) {
  return reference_check(s, printable) < 0;
}

TEST(Validate, AgreesWithReferenceDecoderOnRandomBytes) {
  const char *env = std::getenv("TDR_FUZZ_ROUNDS");
  const int rounds = env ? std::atoi(env) : 20000;
  std::mt19937 rng(42);
  // Mostly ASCII with bytes from the interesting corners of the lead and
  // continuation ranges, so that both valid and invalid texts are common.
  const uint8_t corner[] = {0x80, 0x85, 0x8F, 0x90, 0x9F, 0xA0, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2,
                            0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x00, 0x7F, 0x09};
  GuardedBuffer guard;
  const tdr_text_ops *active = tdr_text_active();
  for (int r = 0; r < rounds; r++) {
    std::string s(rng() % 80, 'a');
    for (char &ch : s) {
      uint32_t k = rng() % 10;
      if (k < 4)
        ch = (char)(0x20 + rng() % 0x5F);
      else if (k < 9)
        ch = (char)corner[rng() % sizeof corner];
      else
        ch = (char)(rng() & 0xFF);
    }
    const uint8_t *p = guard.place(U(s), s.size());
    for (int printable = 0; printable < 2; printable++) {
      uint64_t off_active = 0, off_portable = 0;
      tdr_text_cached.store(active, std::memory_order_relaxed);
      int v = validate(p, s.size(), &off_active, printable);
      tdr_text_cached.store(&tdr_text_kernels_scalar, std::memory_order_relaxed);
      int v2 = validate(p, s.size(), &off_portable, printable);
      tdr_text_cached.store(active, std::memory_order_relaxed);
      ASSERT_EQ(v, reference_valid(s, printable) ? 1 : 0)
          << testing::PrintToString(s) << " printable " << printable;
      ASSERT_EQ(v, v2);
      ASSERT_EQ(off_active, off_portable);
      if (!v) {
        // The offset lies on the first bad character or one of the bytes
        // that follow its lead.
        const int64_t start = reference_check(s, printable);
        ASSERT_LT(off_active, s.size());
        ASSERT_GE((int64_t)off_active, start);
        ASSERT_LE((int64_t)off_active, start + 3);
      }
    }
  }
}

// Every prefix of a multi-byte text, placed against a guard page.
TEST(Validate, EveryPrefixStaysInBounds) {
  const std::string text =
      BYTES("k\xC3\xA9: \xE2\x82\xAC\xF0\x9F\x98\x80 x\xC2\x85y \xEF\xBF\xBD");
  GuardedBuffer guard;
  for_each_table([&] {
    for (size_t n = 0; n <= text.size(); n++) {
      const uint8_t *p = guard.place(U(text), n);
      uint64_t off = 0;
      int v = validate(p, n, &off, 1);
      EXPECT_EQ(v, reference_valid(text.substr(0, n), true) ? 1 : 0) << n;
    }
  });
}

// ---------------------------------------------------------------------------
// Line-break normalisation

struct Normalised {
  int rc;
  std::string out;
};

Normalised normalise(const std::string &in, const tandrel_allocator *a = &tdr_sys_allocator) {
  uint8_t *out = (uint8_t *)1;
  uint64_t len = 99;
  Normalised r;
  r.rc = tdr_engine_normalize_breaks(a, U(in), in.size(), &out, &len);
  if (r.rc == 1) {
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(out[len], 0) << "copy is NUL-terminated";
    r.out.assign((const char *)out, len);
    tdr_free(a, out);
  } else {
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 0u);
  }
  return r;
}

TEST(NormalizeBreaks, Table) {
  struct Case {
    std::string in;
    int rc;
    std::string out;
  } cases[] = {
      {BYTES("a\xC2\x85"
             "b"),
       1, "a\nb"},
      // All three breaks in one text; CR LF and CR stay as they are.
      {BYTES("x\xC2\x85y\xE2\x80\xA8z\xE2\x80\xA9\r\nw\r"), 1, "x\ny\nz\n\r\nw\r"},
      {BYTES("\xE2\x80\xA8\xE2\x80\xA9\xC2\x85"), 1, "\n\n\n"},
      // Lead bytes of other characters are copied untouched.
      {BYTES("\xC2\xA0\xC2\x85\xE2\x80\x99\xE2\x82\xAC\xC2"), 1,
       BYTES("\xC2\xA0\n\xE2\x80\x99\xE2\x82\xAC\xC2")},
      {BYTES("\xC2\xC2\x85"), 1, BYTES("\xC2\n")},
      {BYTES("\xE2\xE2\x80\xA9"), 1, BYTES("\xE2\n")},
      {BYTES("\xE2\x80\xA8\xE2\x80"), 1, BYTES("\n\xE2\x80")},
      // The copy's length is the normaliser's, NUL bytes included.
      {BYTES("a\0b\xC2\x85"
             "c\0"),
       1, BYTES("a\0b\nc\0")},
      // Nothing to do: no copy.
      {"", 0, ""},
      {"plain text\r\nwith CR LF\n", 0, ""},
      {BYTES("caf\xC3\xA9 \xC2\xA0 \xE2\x80\x99 \xE2\x82\xAC \xE2\x80\xAA"), 0, ""},
      {BYTES("a\xC2"), 0, ""},
      {BYTES("\xC2"), 0, ""},
      {BYTES("a\xE2\x80"), 0, ""},
      {BYTES("a\xE2"), 0, ""},
  };
  for_each_table([&] {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.in));
      Normalised r = normalise(c.in);
      EXPECT_EQ(r.rc, c.rc);
      EXPECT_EQ(r.out, c.out);
    }
  });
}

TEST(NormalizeBreaks, BreaksFarApartAndAtWindowEdges) {
  for_each_table([&] {
    for (size_t at : {0u, 31u, 32u, 63u, 64u, 200u}) {
      const std::string head(at, 'q'), tail(295 - at, 'r');
      const std::string in = head + BYTES("\xE2\x80\xA9") + tail + BYTES("\xC2\x85");
      const std::string want = head + "\n" + tail + "\n";
      Normalised r = normalise(in);
      EXPECT_EQ(r.rc, 1);
      EXPECT_EQ(r.out, want) << at;
    }
  });
}

TEST(NormalizeBreaks, AllocationFailureIsAFailureNotANoOp) {
  const std::string with = BYTES("a\xC2\x85"
                                 "b");
  const std::string without = "ab";
  uint8_t *out = (uint8_t *)1;
  uint64_t len = 9;
  EXPECT_EQ(tdr_engine_normalize_breaks(&kFailing, U(with), with.size(), &out, &len), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(tdr_engine_normalize_breaks(nullptr, U(with), with.size(), &out, nullptr), -1);
  // Without breaks no allocation is attempted, so a failing table is fine.
  EXPECT_EQ(tdr_engine_normalize_breaks(&kFailing, U(without), without.size(), &out, &len), 0);
  EXPECT_EQ(tdr_engine_normalize_breaks(&tdr_sys_allocator, nullptr, 4, &out, &len), -1);
  EXPECT_EQ(tdr_engine_normalize_breaks(&tdr_sys_allocator, nullptr, 0, &out, &len), 0);
}

TEST(NormalizeBreaks, EveryPrefixStaysInBounds) {
  const std::string text = BYTES("a\xC2\x85\xE2\x80\xA8\xE2\x80\xA9\xC2\xE2\x80");
  GuardedBuffer guard;
  for_each_table([&] {
    for (size_t n = 0; n <= text.size(); n++) {
      const uint8_t *p = guard.place(U(text), n);
      uint8_t *out = nullptr;
      uint64_t len = 0;
      int rc = tdr_engine_normalize_breaks(&tdr_sys_allocator, p, n, &out, &len);
      EXPECT_EQ(rc, n >= 3 ? 1 : 0) << n;
      tdr_free(&tdr_sys_allocator, out);
    }
  });
}

} // namespace
