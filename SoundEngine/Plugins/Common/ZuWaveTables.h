// The band-limited single-cycle tables the tone generator and the synthesizer read, 512 entries each,
// indexed modulo 512. Written by tools/fenvo_wave_tables/make_wave_tables.py (formulas at each table);
// every table peaks at G = 10^(-0.1/20) = 0.98855309.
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

}  // namespace ZuWaveTables
}  // namespace DSP
