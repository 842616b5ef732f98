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

// Each table with its slopes, interleaved: entry n, then entry n + 1 (modulo 512) less entry n,
// rounded as a reader's own subtraction would be, so that pairs[2k] + t x pairs[2k + 1] is the
// interpolation between k and k + 1 bit for bit, and one 8-byte load fetches both.
extern const ZuReal32 fSinePairs[2 * kWaveTableSize];
extern const ZuReal32 fTrianglePairs[2 * kWaveTableSize];
extern const ZuReal32 fSquarePairs[2 * kWaveTableSize];
extern const ZuReal32 fSawtoothPairs[2 * kWaveTableSize];

// The pairs of one of the four tables (null for anything else).
inline const ZuReal32* PairsOf(const ZuReal32* in_pTable) {
  if (in_pTable == fSineTable) return fSinePairs;
  if (in_pTable == fTriangleTable) return fTrianglePairs;
  if (in_pTable == fSquareTable) return fSquarePairs;
  if (in_pTable == fSawtoothTable) return fSawtoothPairs;
  return nullptr;
}

}  // namespace ZuWaveTables
}  // namespace DSP
