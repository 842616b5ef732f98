// The band-limited single-cycle tables the tone generator and the synthesizer read, 512 entries each,
// indexed modulo 512, with their slopes. Written by tools/fenvo_wave_tables/make_wave_tables.py
// (formulas at each table); every table peaks at G = 10^(-0.1/20) = 0.98855309.
#pragma once

#include "ZU/SoundEngine/Common/ZuTypes.h"

namespace DSP {
namespace ZuWaveTables {

const ZuUInt32 kWaveTableSize = 512;

// G sin(2 pi n / 512).
extern const ZuReal32 fSineTable[kWaveTableSize];
// Odd cosine harmonics 1..15 at 1/k^2.
extern const ZuReal32 fTriangleTable[kWaveTableSize];
// Odd sine harmonics 1..15 at 1/k.
extern const ZuReal32 fSquareTable[kWaveTableSize];
// Sine harmonics 1..15 at 1/k (a falling ramp).
extern const ZuReal32 fSawtoothTable[kWaveTableSize];

// Each table's slopes: entry n + 1 (modulo 512) less entry n, rounded as a reader's own subtraction
// would be, so that table[k] + t x slopes[k] is the interpolation between k and k + 1 bit for bit.
extern const ZuReal32 fSineSlopes[kWaveTableSize];
extern const ZuReal32 fTriangleSlopes[kWaveTableSize];
extern const ZuReal32 fSquareSlopes[kWaveTableSize];
extern const ZuReal32 fSawtoothSlopes[kWaveTableSize];

// The slopes of one of the four tables (null for anything else).
inline const ZuReal32* SlopesOf(const ZuReal32* in_pTable) {
  if (in_pTable == fSineTable) return fSineSlopes;
  if (in_pTable == fTriangleTable) return fTriangleSlopes;
  if (in_pTable == fSquareTable) return fSquareSlopes;
  if (in_pTable == fSawtoothTable) return fSawtoothSlopes;
  return nullptr;
}

}  // namespace ZuWaveTables
}  // namespace DSP
