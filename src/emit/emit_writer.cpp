// The writer's slow half: growing, bounds failures and stream hand-over.
//
// The inline fast path (emit.h) stores a piece when it fits below both the
// buffer's limit and the stream threshold. Everything else comes here:
//   grow    the buffer doubles (or grows to what the piece needs), always
//           keeping one byte free for the NUL the entry point stores;
//   fixed   the piece would pass the size the measuring pass found: the
//           passes disagree, so storing stops and the call fails rather
//           than write past the caller's buffer;
//   stream  the buffer is handed over first when the piece does not fit;
//           a piece larger than the whole buffer then goes to the callback
//           directly, so memory stays fixed whatever the output; after a
//           store the buffer is handed over once it holds the threshold.
#include <cstdlib>
#include <cstring>

#include "emit/emit.h"

namespace {

void stop(tdr_emit_writer *w) {
  w->dead = 1;
  w->failed = 1;
  wr_sync(w);
}

// Passes `n` bytes to the callback; a refusal stops everything.
void hand_over(tdr_emit_writer *w, const uint8_t *p, uint64_t n) {
  if (n == 0 || w->dead) return;
  if (w->fn(w->user, reinterpret_cast<const char *>(p), n) != 0) {
    stop(w);
    return;
  }
  w->handed += n;
}

void flush(tdr_emit_writer *w) {
  if (w->count == 0) return;
  const uint64_t n = w->count;
  hand_over(w, w->out, n);
  // Handed over or refused, the bytes have left the buffer (a refused run
  // only counts from here on, and its count no longer matters).
  w->count = 0;
  if (w->dead) w->count = n;
}

} // namespace

void wr_spill(tdr_emit_writer *w, const uint8_t *p, uint64_t n) {
  switch (w->mode) {
  case TDR_WR_GROW: {
    if (n > w->limit - w->count) {
      // Room for the piece and the NUL after it.
      uint64_t need = w->count + n + 1;
      if (need < w->count) { // wrapped around
        stop(w);
        break;
      }
      uint64_t cap = w->capacity * 2 > need ? w->capacity * 2 : need;
      auto *grown = static_cast<uint8_t *>(std::realloc(w->out, cap));
      if (!grown) {
        stop(w);
        break;
      }
      w->out = grown;
      w->capacity = cap;
      w->limit = cap - 1;
      wr_sync(w);
    }
    std::memcpy(w->out + w->count, p, n);
    w->count += n;
    return;
  }
  case TDR_WR_FIXED:
    if (n <= w->limit - w->count) {
      std::memcpy(w->out + w->count, p, n);
      w->count += n;
      return;
    }
    stop(w);
    break;
  case TDR_WR_STREAM:
    if (n > w->limit - w->count) flush(w);
    if (w->dead) break;
    if (n > w->limit) {
      hand_over(w, p, n); // larger than the whole buffer
      return;
    }
    std::memcpy(w->out + w->count, p, n);
    w->count += n;
    if (w->count >= w->threshold) flush(w);
    return;
  default: break;
  }
  w->count += n; // counting only from here on
}

bool wr_reserve(tdr_emit_writer *w, uint64_t n) {
  if (w->dead || w->mode == TDR_WR_MEASURE) return false;
  switch (w->mode) {
  case TDR_WR_GROW: {
    if (n <= w->limit - w->count) return true;
    const uint64_t need = w->count + n + 1;
    if (need < w->count) return false;
    const uint64_t cap = w->capacity * 2 > need ? w->capacity * 2 : need;
    auto *grown = static_cast<uint8_t *>(std::realloc(w->out, cap));
    if (!grown) return false; // wr_text fails the call
    w->out = grown;
    w->capacity = cap;
    w->limit = cap - 1;
    wr_sync(w);
    return true;
  }
  case TDR_WR_STREAM:
    if (n > w->limit) return false;
    if (n > w->limit - w->count || w->count + n >= w->threshold) flush(w);
    return !w->dead && n <= w->limit - w->count && w->count + n < w->threshold;
  default: return n <= w->limit - w->count;
  }
}

void wr_stream_finish(tdr_emit_writer *w) {
  if (w->mode == TDR_WR_STREAM) flush(w);
}

void wr_spaces(tdr_emit_writer *w, uint64_t n) {
  if (n == 0) return;
  if (n <= 64 && w->count + n <= w->fast_end) {
    // Most indentations: stored as overlapping words of spaces.
    uint8_t *d = w->out + w->count;
    if (n >= 8) {
      const uint64_t sp = 0x2020202020202020ull;
      for (uint64_t j = 0; j + 8 < n; j += 8) std::memcpy(d + j, &sp, 8);
      std::memcpy(d + n - 8, &sp, 8);
    } else if (n >= 4) {
      const uint32_t sp = 0x20202020u;
      std::memcpy(d, &sp, 4);
      std::memcpy(d + n - 4, &sp, 4);
    } else {
      d[0] = d[n - 1] = d[n / 2] = ' ';
    }
    w->count += n;
    w->column += n;
    w->last = ' ';
    return;
  }
  static const char kSpaces[] =
      "                                                                ";
  constexpr uint64_t k = sizeof kSpaces - 1;
  while (n > k) {
    wr_text(w, kSpaces, k);
    n -= k;
  }
  wr_text(w, kSpaces, n);
}
