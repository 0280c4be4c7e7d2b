// The records between the event engine and its consumers: one event, a block
// scalar offered through the fast lanes, and the sink table.
//
// They are internal: no exported function takes or returns them. The push,
// pull and iterator parsers translate events into the public tandrel_event
// (tandrel.h); the document builder, the tape sink, the recorder and the
// value drains read them directly.
#ifndef TANDREL_ENGINE_SINK_H
#define TANDREL_ENGINE_SINK_H

#include <cstddef>
#include <cstdint>

#include "tandrel.h"

// One event. Built on the engine's stack: a sink copies what it keeps.
struct tdr_event {
  uint32_t kind;                     // TANDREL_EVENT_*
  tdr_span value;                    // scalar text after unescaping and folding; alias name
  tdr_span anchor;                   // anchor name without '&'
  tdr_span tag;                      // tag after shorthand expansion
  uint8_t style;                     // scalar style; on document start/end 1 when the marker
                                     // was written, 0 when implicit
  uint8_t plain;                     // 1: untagged plain or engine-made empty scalar
  uint8_t flow;                      // 1 on collection starts written in flow syntax
  uint8_t multiline;                 // 1: quoted, or flow plain, scalar spanning lines
  uint8_t tag_id;                    // resolved core tag id of a scalar (0..11)
  uint8_t in_input;                  // 1: value points into the parsed text; 0: into the
                                     // engine's pool (valid until the engine is destroyed)
  uint32_t anchor_id;                // 1-based anchor number defined here, or referred to
                                     // by an alias; 0 for none
  uint32_t start_line, start_column; // 1-based position of the first byte
  uint32_t end_line, end_column;     // 1-based position just after it
};

// Shapes of a block lane value (tdr_block_value.shape).
enum : uint8_t {
  TDR_BLOCK_PLAIN = 2,    // a plain scalar
  TDR_BLOCK_ALIAS = 3,    // an alias
  TDR_BLOCK_ANCHORED = 4, // an anchored plain scalar
};

// A block scalar value offered through the block fast lanes.
struct tdr_block_value {
  uint8_t shape;    // TDR_BLOCK_*
  uint8_t in_input; // as in tdr_event, for value
  tdr_span value;   // plain text (folded), or the alias name
  tdr_span anchor;  // shape 4: the anchor name
  uint32_t anchor_id;
};

// The sink table. Only on_event is required; every other field may be null.
// Callback results: on_event/on_scalar return 0 to continue, anything else
// stops the run. Fast lanes return 1 (handled), 0 (declined) or a negative
// value (stop).
struct tdr_sink {
  int (*on_event)(void *ctx, const tdr_event *event);
  void *ctx;
  int (*on_flow_build)(void *ctx, const uint8_t *text, uint64_t start, uint64_t text_len,
                       uint32_t line, uint64_t line_start, const uint8_t *anchor,
                       uint64_t anchor_len, const uint8_t *tag, uint64_t tag_len,
                       uint32_t anchor_id, uint32_t max_depth, uint64_t *close_out);
  int (*on_flow_commit)(void *ctx);
  int (*on_flow_rollback)(void *ctx);
  int (*on_block_pair)(void *ctx, const tdr_span *key, const tdr_block_value *value,
                       uint32_t line, uint32_t indent, uint32_t value_column);
  int (*on_block_open)(void *ctx, const tdr_span *key, uint32_t line, uint32_t indent);
  int (*on_block_item)(void *ctx, const tdr_block_value *item);
  int (*on_scalar)(void *ctx, const tdr_span *value, const tdr_span *tag,
                   const tdr_span *anchor, uint32_t anchor_id, uint8_t tag_id, uint8_t style,
                   uint8_t plain, uint8_t flow, uint8_t in_input);
};

// The hot records stay the sizes the sinks were tuned for.
static_assert(offsetof(tdr_event, value) == 8, "tdr_event layout");
static_assert(offsetof(tdr_event, style) == 56, "tdr_event layout");
static_assert(offsetof(tdr_event, anchor_id) == 64, "tdr_event layout");
static_assert(sizeof(tdr_event) == 88, "tdr_event layout");
static_assert(sizeof(tdr_block_value) == 48, "tdr_block_value layout");
static_assert(sizeof(tdr_sink) == 9 * sizeof(void *), "tdr_sink layout");

#endif
