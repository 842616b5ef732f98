// Three-component vectors: single precision for directions and offsets, double precision for
// world positions.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

struct ZuVector {
  ZuReal32 X;
  ZuReal32 Y;
  ZuReal32 Z;
};

struct ZuVector64 {
  ZuReal64 X;
  ZuReal64 Y;
  ZuReal64 Z;
};
