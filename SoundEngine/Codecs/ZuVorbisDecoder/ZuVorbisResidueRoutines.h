// The residue routines of a book with values, by channel group, leaf width and dimension.
#pragma once
#include "ZuVorbisCodebook.h"

namespace ZuVorbis {

// Index (channel group) x 4 + (leaf width - 1) x 8 + log2(dimension); the group is 1 for two channels.
extern const ZuVorbisDecodeFn DecodeFunctions_SIMD[16];
extern const ZuVorbisDecodeFn DecodeFunctions_Scalar[16];

// Fills the lane parameters and both routines of a book whose add, mask, q_delShift and q_bits are set.
void zu_vorbis_choose_routines(const codebook* in_book, ResidueBook& io_params);

}  // namespace ZuVorbis
