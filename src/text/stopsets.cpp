// The library's stop sets. Each is built at compile time from its member
// list (text/stopset_build.h derives the bitmap and the nibble tables), so
// the tables cannot drift from the members; a test checks every byte value.
#include "text/stopset_build.h"
#include "text/text_ops.h"

namespace {
constexpr uint8_t kBreaks[] = {'\n', '\r'};
constexpr uint8_t kPlainBlock[] = {'\n', '\r', '#', ':'};
constexpr uint8_t kPlainFlow[] = {'\n', '\r', '#', ',', ':', '[', ']', '{', '}'};
// Lead bytes of NEL (C2 85), LS (E2 80 A8) and PS (E2 80 A9). Both have bit 7
// set, which is what a byte-shuffle lookup must mask off before indexing.
constexpr uint8_t kBreakLeads[] = {0xC2, 0xE2};
} // namespace

constinit const tdr_stopset tdr_break_stopset = tdr_stopset_make(kBreaks, 1);
constinit const tdr_stopset tdr_plain_stop_block = tdr_stopset_make(kPlainBlock, 1);
constinit const tdr_stopset tdr_plain_stop_flow = tdr_stopset_make(kPlainFlow, 2);
constinit const tdr_stopset tdr_norm_break_leads = tdr_stopset_make(kBreakLeads, 1);
