// Text scanning kernels: the table of byte-scanning operations.
//
// The parsers never scan bytes in their own loops when a kernel exists for
// the job: finding the end of a line, the next stop byte of a plain scalar,
// the closing quote of a quoted scalar, the first byte that needs UTF-8
// validation, checking UTF-8 well-formedness, or counting structural
// characters all go through one table of function pointers, tdr_text_ops. The library holds a portable
// instance (tdr_text_kernels_scalar, the reference) and, on CPUs that can run
// it, a 256-bit vector instance with exactly the same results. Which one is
// used is decided once per process by tdr_text_active(); hot code fetches the
// table with tdr_text() (one relaxed load and a null test) and calls a slot:
//
//     const tdr_text_ops *ops = tdr_text();
//     int64_t stop = ops->stopset_find(&tdr_plain_stop_block, p, n);
//
// Contracts shared by every kernel:
//  - a kernel reads exactly the `len` bytes at `data` (never one more, never
//    one before), writes only its out-parameters, allocates nothing and keeps
//    no state; every kernel accepts len 0;
//  - byte arguments are ints compared as unsigned 8-bit values;
//  - index results are offsets from `data`, -1 meaning "not found".
//
// Both tables give identical results and outputs for every input, so the
// choice changes speed only. Call kernels per run of bytes, never per byte.
#ifndef TANDREL_TEXT_TEXT_OPS_H
#define TANDREL_TEXT_TEXT_OPS_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "tandrel.h" // tdr_json_block and the exported stage-1 functions

// ---------------------------------------------------------------------------
// Records

// A set of stop bytes, constant data of 161 bytes. The portable kernel reads
// only the bitmap; the vector kernel classifies 32 bytes at a time with two
// nibble lookups per group: byte c is a member exactly when, for some group
// g < stop_groups, lo[g][c & 15] & hi[g][c >> 4] is not zero. Groups at or
// above stop_groups are zero. A stop_groups value other than 1 or 2 makes the
// vector kernel fall back to the bitmap. Build sets with tdr_stopset_make
// (text/stopset_build.h), which derives all tables from a member list.
struct tdr_stopset {
  uint8_t bitmap[32]; // bit (c & 7) of byte (c >> 3) set for member c
  uint8_t stop_groups;
  uint8_t lo[4][16]; // per group, indexed by the low nibble
  uint8_t hi[4][16]; // per group, indexed by the high nibble
};
static_assert(sizeof(tdr_stopset) == 161, "tdr_stopset layout");
static_assert(offsetof(tdr_stopset, stop_groups) == 32, "tdr_stopset layout");
static_assert(offsetof(tdr_stopset, lo) == 33, "tdr_stopset layout");
static_assert(offsetof(tdr_stopset, hi) == 97, "tdr_stopset layout");

inline bool tdr_stopset_has(const tdr_stopset *set, uint8_t c) {
  return (set->bitmap[c >> 3] >> (c & 7)) & 1;
}

// Facts about one line, written by line_facts. Positions are absolute
// offsets into the buffer (so callers must keep buffers below 4 GiB).
struct tdr_line_facts {
  uint32_t line_end;      // first LF or CR at or after pos; len if none
  uint32_t content_start; // first non-space (TAB is content); line_end if none
  uint32_t marker;        // first '#' or ':' at/after content_start; else line_end
  uint32_t has_marker;    // 1 when marker is a real '#' or ':'
};
static_assert(sizeof(tdr_line_facts) == 16, "tdr_line_facts layout");

// Byte counts over a whole text, written by scan_stats.
struct tdr_scan_stats {
  uint64_t newlines;      // LF
  uint64_t commas;        // ,
  uint64_t dashes;        // -
  uint64_t colons;        // :
  uint64_t brackets;      // [
  uint64_t braces;        // {
  uint64_t double_quotes; // "
  uint64_t single_quotes; // '
  uint64_t pipes;         // |
  uint64_t ampersands;    // &
  uint32_t has_high;      // 1 if any byte >= 0x80
  uint32_t has_control;   // 1 if any of 0x00-0x08, 0x0B, 0x0C, 0x0E-0x1F, 0x7F
};
static_assert(sizeof(tdr_scan_stats) == 88, "tdr_scan_stats layout");

// JSON character classes of one chunk of at most 32 bytes, written by
// json_chunk. Bit i stands for byte i of the chunk; no string awareness.
struct tdr_json_chunk {
  uint32_t quote;        // "
  uint32_t backslash;    // 0x5C
  uint32_t operator_;    // , : [ ] { }
  uint32_t scalar_start; // - 0-9 f n t
  uint32_t control;      // 0x00-0x1F
  uint32_t valid;        // one bit for every byte the chunk holds
};
static_assert(sizeof(tdr_json_chunk) == 24, "tdr_json_chunk layout");

// ---------------------------------------------------------------------------
// The kernel table. Slot order is fixed (0..16); both instances fill every
// slot. Contracts are on the portable functions below.
struct tdr_text_ops {
  int (*contains)(const uint8_t *data, uint64_t len, int byte);       // 0
  int64_t (*find)(const uint8_t *data, uint64_t len, int byte);       // 1
  int64_t (*find3)(const uint8_t *data, uint64_t len, int b0, int b1, // 2
                   int b2);
  uint64_t (*count_char)(const uint8_t *data, uint64_t len, int byte); // 3
  void (*count3)(const uint8_t *data, uint64_t len, int b0, int b1,    // 4
                 int b2, uint64_t *out0, uint64_t *out1, uint64_t *out2);
  void (*copy_count3)(uint8_t *dst, const uint8_t *src, uint64_t len, // 5
                      int b0, int b1, int b2, uint64_t *out0, uint64_t *out1, uint64_t *out2);
  int64_t (*find_not)(const uint8_t *data, uint64_t len, int byte);    // 6
  int64_t (*stopset_find)(const tdr_stopset *set, const uint8_t *data, // 7
                          uint64_t len);
  int64_t (*quote_scan)(const uint8_t *data, uint64_t len, int quote, // 8
                        int *out_flag);
  void (*scan_stats)(const uint8_t *data, uint64_t len, // 9
                     tdr_scan_stats *out);
  int64_t (*qbc_find)(const uint8_t *data, uint64_t len);             // 10
  int (*gate_scan)(const uint8_t *data, uint64_t len);                // 11
  void (*line_facts)(const uint8_t *data, uint64_t len, uint64_t pos, // 12
                     tdr_line_facts *out);
  tdr_json_chunk *(*json_chunk)(tdr_json_chunk *out, const uint8_t *data, // 13
                                uint64_t len);
  int (*json_stage1)(const uint8_t *data, uint64_t len, // 14
                     uint32_t *positions, uint64_t *count_out, int *io_flags);
  int (*json_stage1_masks)(const uint8_t *data, uint64_t len, // 15
                           tdr_json_block *blocks, uint64_t *count_out, int *io_flags);
  int64_t (*utf8_check)(const uint8_t *data, uint64_t len); // 16
};

// The portable table and the 256-bit vector table (constant data). The
// vector table may only be called when tdr_cpu_avx2_ok() holds for this
// CPU's feature word; tdr_text_active() makes that choice.
extern const tdr_text_ops tdr_text_kernels_scalar;
extern const tdr_text_ops tdr_text_kernels_avx2;

// ---------------------------------------------------------------------------
// Choosing the table

// The active table and the CPU feature word, published once per process.
// Both are written with the same values by whichever threads race through
// detection first, so relaxed atomics suffice: the table they point to is
// constant data that exists before any thread runs.
extern std::atomic<const tdr_text_ops *> tdr_text_cached;
extern std::atomic<uint16_t> tdr_cpu_cached;

// Returns the active table, running CPU detection on first use.
const tdr_text_ops *tdr_text_active();

// The call-site accessor: one load and a null test on the hot path.
inline const tdr_text_ops *tdr_text() {
  const tdr_text_ops *ops = tdr_text_cached.load(std::memory_order_relaxed);
  if (__builtin_expect(ops == nullptr, 0)) ops = tdr_text_active();
  return ops;
}

// Bits of the CPU feature word.
enum : uint16_t {
  TDR_CPU_BASELINE = 1u << 0, // always set once detection has run
  TDR_CPU_SSE3 = 1u << 1,
  TDR_CPU_SSSE3 = 1u << 2,
  TDR_CPU_SSE41 = 1u << 3,
  TDR_CPU_POPCNT = 1u << 4,
  TDR_CPU_AVX = 1u << 5,  // AVX, OSXSAVE, and the OS saves XMM+YMM state
  TDR_CPU_AVX2 = 1u << 6, // AVX usable and leaf 7 reports AVX2
  TDR_CPU_BMI1 = 1u << 7,
  TDR_CPU_BMI2 = 1u << 8,
  TDR_CPU_AVX512 = 1u << 9, // AVX-512 F, BW, VL, VBMI, VBMI2; the OS saves ZMM state
  TDR_CPU_PCLMUL = 1u << 10,
  TDR_CPU_DETECTED = 1u << 11,
};

// Where detection gets its CPUID and XGETBV results. The hardware probe is
// tdr_cpu_probe_hw; tests pass fakes to check the decisions on CPUs they do
// not have (AVX2 without OS support, low highest leaf, AVX2 without BMI1).
struct tdr_cpu_probe {
  // Fills regs[0..3] with EAX, EBX, ECX, EDX of CPUID(leaf, subleaf).
  void (*cpuid)(void *user, uint32_t leaf, uint32_t subleaf, uint32_t regs[4]);
  // Returns XCR[index] (XGETBV); only called when OSXSAVE is reported.
  uint64_t (*xgetbv)(void *user, uint32_t index);
  void *user;
};
extern const tdr_cpu_probe tdr_cpu_probe_hw;

// Computes the feature word from a probe (bits above, with BASELINE and
// DETECTED set). Pure: touches no global.
uint16_t tdr_cpu_detect(const tdr_cpu_probe *probe);

// 1 when the feature word allows the vector table: AVX2 usable together with
// the POPCNT and BMI1 instructions its mask arithmetic uses.
inline int tdr_cpu_avx2_ok(uint16_t word) {
  const uint16_t need = TDR_CPU_AVX2 | TDR_CPU_POPCNT | TDR_CPU_BMI1;
  return (word & need) == need;
}

// The table that a feature word selects. Pure.
const tdr_text_ops *tdr_text_choose(uint16_t word);

// ---------------------------------------------------------------------------
// The JSON structural index (json_stage1_avx512.cpp): a kernel outside the
// table, since only CPUs with AVX-512 have one; the others leave the JSON
// walks to find their tokens themselves.
//
// Indexes the blocks of data[0 .. len) from `from` (a multiple of 64) up to
// `to` (a multiple of 64, or len), carrying *st from block to block (zero it
// for the first block): writes, in order, the offset of every operator
// outside strings, every quote that opens or closes a string, every
// escaping backslash inside a string and the first byte of every other run
// of non-whitespace bytes outside strings, and returns how many. Room for
// to - from + 64 entries must be at `positions`. The bytes are checked as
// UTF-8 on the way. After the last block (to == len), st->in_string is zero
// when the text ends outside a string, st->control nonzero when a string
// held a byte below 0x20 and st->utf8 nonzero when the text is not
// well-formed UTF-8 (as the UTF-8 check kernel judges it).
struct tdr_json_index_state {
  uint64_t escaped;   // bit 0: the next block's first byte is escaped
  uint64_t in_string; // all ones when the next block starts inside a string
  uint64_t run;       // bit 0: the last byte continued or started a run
  uint64_t control;   // nonzero: a control byte inside a string
  uint64_t utf8;      // nonzero: ill-formed UTF-8
  uint64_t tail;      // nonzero: a byte of 0x80 or above among the last three
  uint8_t last[64];   // the last block indexed
};
using tdr_json_index_fn = uint64_t (*)(const uint8_t *data, uint64_t len, uint64_t from,
                                       uint64_t to, tdr_json_index_state *st,
                                       uint32_t *positions);
uint64_t tdr_json_index_avx512(const uint8_t *data, uint64_t len, uint64_t from, uint64_t to,
                               tdr_json_index_state *st, uint32_t *positions);
// The portable twin, a byte at a time (json_index_scalar.cpp): chosen for
// no CPU, only forced, to test and count the index walk anywhere.
uint64_t tdr_json_index_scalar(const uint8_t *data, uint64_t len, uint64_t from, uint64_t to,
                               tdr_json_index_state *st, uint32_t *positions);

// 1 when the feature word allows the index kernel.
inline int tdr_cpu_avx512_ok(uint16_t word) {
  const uint16_t need = TDR_CPU_AVX512 | TDR_CPU_PCLMUL | TDR_CPU_AVX2 | TDR_CPU_POPCNT |
                        TDR_CPU_BMI1;
  return (word & need) == need;
}

// The index kernel a feature word selects, or null. Pure.
tdr_json_index_fn tdr_json_index_choose(uint16_t word);

// The index kernel of this CPU, or null (decided once, like the table).
// Tests force the choice by storing into tdr_json_index_cached: 1 for none,
// 2 for the AVX-512 kernel, 3 for the portable one, 0 to decide again.
extern std::atomic<int> tdr_json_index_cached;
tdr_json_index_fn tdr_json_index_active();
inline tdr_json_index_fn tdr_json_index() {
  const int level = tdr_json_index_cached.load(std::memory_order_relaxed);
  if (__builtin_expect(level == 0, 0)) return tdr_json_index_active();
  return level == 2 ? tdr_json_index_avx512 : level == 3 ? tdr_json_index_scalar : nullptr;
}

// ---------------------------------------------------------------------------
// The library's stop sets

extern const tdr_stopset tdr_break_stopset;    // LF CR
extern const tdr_stopset tdr_plain_stop_block; // LF CR # :
extern const tdr_stopset tdr_plain_stop_flow;  // LF CR # , : [ ] { }
extern const tdr_stopset tdr_norm_break_leads; // 0xC2 0xE2 (NEL, LS, PS leads)

// ---------------------------------------------------------------------------
// Portable kernels (slots of tdr_text_kernels_scalar). The vector kernels
// call some of these for their tails.

// 1 if some data[i] equals byte, else 0.
int tdr_text_contains_scalar(const uint8_t *data, uint64_t len, int byte);
// Smallest i with data[i] == byte, else -1.
int64_t tdr_text_find_scalar(const uint8_t *data, uint64_t len, int byte);
// Smallest i with i + 2 < len and data[i..i+2] == b0 b1 b2, else -1.
int64_t tdr_text_find3_scalar(const uint8_t *data, uint64_t len, int b0, int b1, int b2);
// Number of i with data[i] == byte.
uint64_t tdr_text_count_char_scalar(const uint8_t *data, uint64_t len, int byte);
// Counts of b0, b1 and b2, each counted on its own (equal bytes get equal
// counts). All three outputs are written, 0 for len 0.
void tdr_text_count3_scalar(const uint8_t *data, uint64_t len, int b0, int b1, int b2,
                            uint64_t *out0, uint64_t *out1, uint64_t *out2);
// Copies len bytes src -> dst (no overlap) and counts as count3 does.
void tdr_text_copy_count3_scalar(uint8_t *dst, const uint8_t *src, uint64_t len, int b0,
                                 int b1, int b2, uint64_t *out0, uint64_t *out1,
                                 uint64_t *out2);
// Smallest i with data[i] != byte, else -1.
int64_t tdr_text_find_not_scalar(const uint8_t *data, uint64_t len, int byte);
// Smallest i whose byte is a member of set (bitmap), else -1.
int64_t tdr_text_stopset_find_scalar(const tdr_stopset *set, const uint8_t *data,
                                     uint64_t len);
// The byte that closes a quoted run; data starts just after the opening
// quote and must run to the end of the real text (a window would misjudge a
// backslash or a '' pair cut by its end). out_flag (may be null) receives 0
// or 1 on every return.
//  - '"': a backslash passes over the next byte (a final backslash passes
//    over the end) and sets the flag; result: first '"' not passed over.
//  - '\'': a pair '' is passed over as one unit and sets the flag; result:
//    first ' not followed inside the buffer by another '.
//  - any other byte: its first occurrence; flag 0.
// Not found: -1, and the flag says whether an escape/pair was passed.
int64_t tdr_text_quote_scan_scalar(const uint8_t *data, uint64_t len, int quote,
                                   int *out_flag);
// Fills every field of *out; null data or len 0 give all zeros.
void tdr_text_scan_stats_scalar(const uint8_t *data, uint64_t len, tdr_scan_stats *out);
// Smallest i whose byte is '"', backslash or below 0x20, else -1.
int64_t tdr_text_qbc_find_scalar(const uint8_t *data, uint64_t len);
// 1 if some byte is outside {TAB, LF, CR, 0x20-0x7E}, else 0 (0 means plain
// printable ASCII: no UTF-8 check needed).
int tdr_text_gate_scan_scalar(const uint8_t *data, uint64_t len);
// Facts of the line starting at pos (pos <= len); see tdr_line_facts.
void tdr_text_line_facts_scalar(const uint8_t *data, uint64_t len, uint64_t pos,
                                tdr_line_facts *out);
// Classes of the first len (<= 32) bytes; returns out.
tdr_json_chunk *tdr_text_json_chunk_scalar(tdr_json_chunk *out, const uint8_t *data,
                                           uint64_t len);
// Slots 14 and 15 are the exported tdr_json_stage1_scalar and
// tdr_json_stage1_masks_scalar (declared in tandrel.h).
// -1 when data[0 .. len) is well-formed UTF-8 (shortest forms only, no
// surrogates, nothing above U+10FFFF); otherwise the offset of the first
// offending byte: the lead byte of a bad lead or of a sequence cut by the
// end, the out-of-range continuation byte otherwise (text/utf8_char.h).
int64_t tdr_text_utf8_check_scalar(const uint8_t *data, uint64_t len);

// ---------------------------------------------------------------------------
// Vector kernels (slots of tdr_text_kernels_avx2, in slot order). Same
// contracts as their portable twins; compiled for AVX2, BMI1 and POPCNT, so
// call them only where tdr_cpu_avx2_ok() holds (normally through the table).
int tdr_avx2_contains(const uint8_t *data, uint64_t len, int byte);
int64_t tdr_avx2_find(const uint8_t *data, uint64_t len, int byte);
int64_t tdr_avx2_find3(const uint8_t *data, uint64_t len, int b0, int b1, int b2);
uint64_t tdr_avx2_count(const uint8_t *data, uint64_t len, int byte);
void tdr_avx2_count3(const uint8_t *data, uint64_t len, int b0, int b1, int b2, uint64_t *out0,
                     uint64_t *out1, uint64_t *out2);
void tdr_avx2_copy_count3(uint8_t *dst, const uint8_t *src, uint64_t len, int b0, int b1,
                          int b2, uint64_t *out0, uint64_t *out1, uint64_t *out2);
int64_t tdr_avx2_find_not(const uint8_t *data, uint64_t len, int byte);
int64_t tdr_avx2_stopset_find(const tdr_stopset *set, const uint8_t *data, uint64_t len);
int64_t tdr_avx2_quote_scan(const uint8_t *data, uint64_t len, int quote, int *out_flag);
void tdr_avx2_scan_stats(const uint8_t *data, uint64_t len, tdr_scan_stats *out);
int64_t tdr_avx2_qbc_find(const uint8_t *data, uint64_t len);
int tdr_avx2_gate_scan(const uint8_t *data, uint64_t len);
void tdr_avx2_line_facts(const uint8_t *data, uint64_t len, uint64_t pos, tdr_line_facts *out);
tdr_json_chunk *tdr_text_json_chunk_avx2(tdr_json_chunk *out, const uint8_t *data,
                                         uint64_t len);
int tdr_text_json_stage1_avx2(const uint8_t *data, uint64_t len, uint32_t *positions,
                              uint64_t *count_out, int *io_flags);
int tdr_text_json_stage1_masks_avx2(const uint8_t *data, uint64_t len, tdr_json_block *blocks,
                                    uint64_t *count_out, int *io_flags);
int64_t tdr_avx2_utf8_check(const uint8_t *data, uint64_t len);

// As line_facts, but looks at no more than min(cap, len - pos) bytes. Returns
// 0 and leaves *out unwritten when no LF/CR lies in the first cap bytes and
// cap < len - pos (the line may go on); otherwise fills *out exactly as
// line_facts does and returns 1. Cap 0 with pos < len returns 0. The vector
// line_facts tries this with cap 128 first, since most lines are short.
int tdr_text_line_facts_capped(const uint8_t *data, uint64_t len, uint64_t pos, uint64_t cap,
                               tdr_line_facts *out);

#endif
