// One codebook of a decoded setup: a library book turned into decode tables, and its value parameters.
#pragma once
#include <stdint.h>

#include "ZuVorbisAllocator.h"
#include "ZuVorbisBitReader.h"

namespace ZuVorbis {

// Result codes of setup and book reading.
enum : int {
  ZU_VORBIS_OK = 0,
  ZU_VORBIS_EBADHEADER = -133,
  ZU_VORBIS_ENOMEM = -139,
};

struct codebook;

// Decodes entries of a book and adds their values to n lines of the channel vectors from line in_offset;
// 0, or -1 when the packet ended (the lines decoded so far stay).
typedef int (*ZuVorbisDecodeFn)(const codebook* in_book, int32_t** io_vectors, int in_offset, oggpack_buffer* io_opb,
                                int in_n);

// Value parameters of a book with a lookup. Component k of a leaf is
// add + q_delShift x ((leaf >> k x q_bits) & mask), in integers with 8 fraction bits.
struct alignas(16) ResidueBook {
  // Lane parameters of the 4-lane routines.
  int32_t add_simd[4];
  int32_t mask_simd[4];
  int32_t q_del_simd[4];
  int shift_simd;
  int32_t add;         // minimum value x 256
  int32_t mask;        // 2^q_bits - 1
  int32_t q_delShift;  // delta value x 256
  int32_t q_del;       // the delta's normalised mantissa shifted right by q_bits
  uint8_t q_bits;      // bits of one multiplicand in a leaf
  // One channel, values in consecutive lines; and two channels, values alternately to each.
  ZuVorbisDecodeFn Decode;
  ZuVorbisDecodeFn DecodeStereo;

  int32_t Value(uint32_t in_leaf, uint32_t in_k) const {
    return add + q_delShift * int32_t((in_leaf >> (in_k * q_bits)) & uint32_t(mask));
  }
};

struct codebook {
  uint16_t* dec_table;          // 2^L first-level slots, then the subtree nodes (lengths sit between)
  uint8_t* lut_lengths;         // bits each first-level slot consumes
  ResidueBook* pResidueParams;  // books with a lookup only
  uint16_t lut_Mask;            // 2^L - 1
  uint8_t lut_bits;             // L
  uint8_t dim;
  uint8_t dec_leafw;            // 1: leaf values below 128; 2: below 32,768
  uint8_t dec_maxlength;
  uint16_t entries;
  uint32_t table_bytes;         // size of the dec_table allocation
};

// Reads one library book from in_opb and builds its tables; BooksSize grows by what the book costs.
// 0, ZU_VORBIS_EBADHEADER or ZU_VORBIS_ENOMEM; on failure nothing stays allocated.
int vorbis_book_unpack(oggpack_buffer* in_opb, codebook* out_book, CZuVorbisAllocator& io_alloc);

// Frees what vorbis_book_unpack allocated (a zeroed book is fine).
void vorbis_book_clear(codebook* io_book);

constexpr unsigned kZuVorbisMaxCodewordLength = 24;  // the decoder looks at 24 bits at once

// The leaf value of the next codeword, or -1 when the codeword passes the end of the data. Inline: the
// residue routines call it for every entry.
inline int zu_vorbis_book_decode(const codebook* s, oggpack_buffer* opb) {
  const uint32_t bits = oggpack_look(opb, int(kZuVorbisMaxCodewordLength));
  const uint32_t slot = bits & s->lut_Mask;
  const uint16_t first = s->dec_table[slot];
  uint32_t value, length;
  if (first & 0x8000u) {
    value = first & 0x7FFFu;
    length = s->lut_lengths[slot];
  } else {
    const uint8_t* table = reinterpret_cast<const uint8_t*>(s->dec_table);
    uint32_t node = first;  // in 16-bit words
    length = s->lut_bits;
    for (;;) {
      const uint8_t child = table[2 * node + ((bits >> length) & 1u)];
      ++length;
      if (child & 0x80u) {
        value = s->dec_leafw == 1 ? child & 0x7Fu : s->dec_table[node + (child & 0x7Fu)];
        break;
      }
      node += child;
    }
  }
  if (oggpack_bits_left(opb) < long(length)) {
    opb->overrun = true;
    return -1;
  }
  oggpack_adv(opb, int(length));
  return int(value);
}


}  // namespace ZuVorbis
