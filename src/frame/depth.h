// The library's one nesting budget: open collections in every builder, the
// engine, the validator and every tape walk. The folders name it after
// themselves (TDR_DOM_MAX_DEPTH, TDR_TAPE_MAX_DEPTH, ...) but share this
// value, so a 1001st nested opener fails on every road.
#ifndef TANDREL_FRAME_DEPTH_H
#define TANDREL_FRAME_DEPTH_H

#include <cstdint>

inline constexpr int32_t TDR_MAX_DEPTH = 1000;

#endif
