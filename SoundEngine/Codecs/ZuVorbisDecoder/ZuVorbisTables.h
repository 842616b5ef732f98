// Constant tables of the packet decoder.
#pragma once
#include <stdint.h>

namespace ZuVorbis {

extern const float fFLOOR_fromdB_LOOKUP[256];

// Floor 1 amplitude range by multiplier 1 to 4.
constexpr int quant_look[4] = {256, 128, 86, 64};


// Block sizes 256 (index 0) to 4096 (index 4).
constexpr int kMinBlockLog2 = 8;
constexpr int kMaxBlockLog2 = 12;
constexpr int kMaxBlock = 1 << kMaxBlockLog2;

struct Tables {
  // The window slope of each block size: n/2 rising values.
  float* window[5];
  // Per size, the rotations and the butterfly factors of the complex transform of n/4 points:
  // (cos, sin) pairs.
  float* pre[5];
  float* post[5];
  float* twiddle[5];
  uint16_t* bitrev[5];
};

// Built once, on first use (thread-safe static initialisation), into static storage.
const Tables& GetTables();

}  // namespace ZuVorbis
