// Bit reader over setup data, library books and audio packets: values are stored least significant bit
// first from the least significant bit of the first byte. Whole 32-bit words are loaded and the next
// word may be looked at, so 8 readable bytes must follow the data handed to it.
#pragma once
#include <stdint.h>
#include <string.h>

namespace ZuVorbis {

struct oggpack_buffer {
  const uint8_t* ptr;  // current word
  int bitpos;          // 0 to 31 within it
  long remaining;      // bytes from ptr to the end of the data
  bool overrun;        // a read passed the end
};

inline uint32_t ZuVorbisLoadLE32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  return v;
}

inline void oggpack_readinit(oggpack_buffer* b, const uint8_t* data, long bytes) {
  b->ptr = data;
  b->bitpos = 0;
  b->remaining = bytes;
  b->overrun = false;
}

inline long oggpack_bits_left(const oggpack_buffer* b) { return b->remaining * 8 - b->bitpos; }

// The next 1 to 32 bits without consuming them; bits past the data come from the slack that follows it.
inline uint32_t oggpack_look(const oggpack_buffer* b, int bits) {
  if (b->remaining <= 0) return 0;
  uint64_t w = uint64_t(ZuVorbisLoadLE32(b->ptr)) | uint64_t(ZuVorbisLoadLE32(b->ptr + 4)) << 32;
  return uint32_t((w >> b->bitpos) & ((uint64_t(1) << bits) - 1));
}

inline void oggpack_adv(oggpack_buffer* b, int bits) {
  if (oggpack_bits_left(b) < bits) b->overrun = true;
  b->bitpos += bits;
  b->ptr += (b->bitpos >> 5) * 4;
  b->remaining -= (b->bitpos >> 5) * 4;
  b->bitpos &= 31;
}

// 0 to 32 bits; past the end it gives 0 and marks the reader overrun.
inline uint32_t oggpack_read(oggpack_buffer* b, int bits) {
  if (bits == 0 || b->overrun) return 0;
  if (oggpack_bits_left(b) < bits) {
    b->overrun = true;
    return 0;
  }
  const uint32_t v = oggpack_look(b, bits);
  oggpack_adv(b, bits);
  return v;
}

}  // namespace ZuVorbis
