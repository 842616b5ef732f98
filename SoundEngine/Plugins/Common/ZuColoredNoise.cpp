/*
 * Fills buffers with white, pink, red or purple noise, all drawn from the white generator in the
 * base class. Init picks the colour and clears the state, and GenerateBuffer takes that colour's
 * path. Filter memory, the pink rows and spare purple samples carry over between calls, so
 * consecutive buffers continue one signal.
 */
#include "SoundEngine/Plugins/Common/ZuColoredNoise.h"

#include <string.h>

namespace DSP {

namespace {
const ZuReal32 kPinkScale = 0.14705883f;  // 1 / 6.8
const ZuReal32 kDCCornerTimesTwoPi = 251.32742f;  // 2 pi x 40 Hz
}  // namespace

CZuColoredNoise::CZuColoredNoise()
    : m_uIndex(0), m_fRunningSum(0.0f), m_RandGenTable(), RedFilter(), PurpleFilter(), m_NoiseColor(NOISECOLOR_WHITE),
      m_fPurpleCarry(), m_uPurpleCarry(0) {
  m_DCFilter.Init(0.0f);
}

void CZuColoredNoise::Init(ZuNoiseColor in_eColor, ZuReal32 in_fSampleRate, ZuUInt32 in_uSeed) {
  m_NoiseColor = in_eColor <= NOISECOLOR_PURPLE ? in_eColor : NOISECOLOR_WHITE;
  CZuWhiteNoise::Init(in_uSeed);
  m_uIndex = 0;
  // The running sum must equal the sum of the 16 rows, so both are cleared together.
  m_fRunningSum = 0.0f;
  memset(m_RandGenTable, 0, sizeof(m_RandGenTable));
  // At 48000 Hz the coefficient is 1 - 251.32742 / 48000, about 0.99476; a rate that is not
  // positive gives 0 and avoids the division.
  m_DCFilter.Init(in_fSampleRate > 0.0f ? 1.0f - kDCCornerTimesTwoPi / in_fSampleRate : 0.0f);
  RedFilter.fFFbk1 = 0.0f;
  RedFilter.fB0 = 0.049999952f;
  RedFilter.fA1 = -0.995f;
  ZU::ZuBiquadCoefficients c;
  c.fB0 = 0.6374146f;
  c.fB1 = -1.1480863f;
  c.fB2 = 0.51157457f;
  c.fA1 = -1.2719209f;
  c.fA2 = 0.29918557f;
  PurpleFilter.SetCoefs(c);
  PurpleFilter.Reset();
  // Clearing the count is enough, since the carried samples are read only while it is above 0.
  m_uPurpleCarry = 0;
}

void CZuColoredNoise::GenerateBuffer(ZuReal32* out_pSamples, ZuUInt32 in_uFrames) {
  switch (m_NoiseColor) {
    case NOISECOLOR_PINK: GeneratePink(out_pSamples, in_uFrames); break;
    case NOISECOLOR_RED:
      // The base class must be named here: an unqualified call would enter this method again
      // without end.
      CZuWhiteNoise::GenerateBuffer(out_pSamples, in_uFrames);
      for (ZuUInt32 i = 0; i < in_uFrames; ++i) out_pSamples[i] = RedFilter.Step(out_pSamples[i]);
      break;
    case NOISECOLOR_PURPLE: GeneratePurple(out_pSamples, in_uFrames); break;
    default: CZuWhiteNoise::GenerateBuffer(out_pSamples, in_uFrames); break;
  }
}

void CZuColoredNoise::GeneratePink(ZuReal32* out_pSamples, ZuUInt32 in_uFrames) {
  // The buffer's 2 N white values: the first N land in the output, the second N are drawn in order
  // as the rows take them.
  CZuWhiteNoise::GenerateBuffer(out_pSamples, in_uFrames);
  for (ZuUInt32 i = 0; i < in_uFrames; ++i) {
    m_uIndex = (m_uIndex + 1) & 0xFFFFu;
    // Counter values 1, 2, 3, 4 pick rows 0, 1, 0, 2, so higher rows change ever more rarely and
    // supply the lower frequencies. When the counter wraps to 0, row 0 is picked.
    const ZuUInt32 z = CountTrailingZeros(m_uIndex) & 15u;
    const ZuReal32 w = Next();
    // Swapping one row's old value for its new one avoids adding up 16 rows per sample; it has to
    // happen before the row is overwritten.
    m_fRunningSum += w - m_RandGenTable[z];
    m_RandGenTable[z] = w;
    out_pSamples[i] = (out_pSamples[i] + m_fRunningSum) * kPinkScale;
  }
  m_DCFilter.ProcessBuffer(out_pSamples, in_uFrames);
}

void CZuColoredNoise::GeneratePurple(ZuReal32* out_pSamples, ZuUInt32 in_uFrames) {
  ZuUInt32 i = 0;
  for (; i < in_uFrames && m_uPurpleCarry; ++i) {
    // The spare samples sit at the end of the array: with 2 left, indices 2 and then 3 are read.
    out_pSamples[i] = m_fPurpleCarry[4 - m_uPurpleCarry];
    --m_uPurpleCarry;
  }
  const ZuUInt32 uWhole = (in_uFrames - i) & ~3u;
  CZuWhiteNoise::GenerateBuffer(out_pSamples + i, uWhole);
  PurpleFilter.Process(out_pSamples + i, out_pSamples + i, uWhole);
  i += uWhole;
  // Getting here means the carry is used up, so it can be refilled. For 6 frames after an empty
  // carry, 4 are made in place, 2 come from this block and 2 wait for the next call.
  if (i < in_uFrames) {
    CZuWhiteNoise::GenerateBuffer(m_fPurpleCarry, 4);
    PurpleFilter.Process(m_fPurpleCarry, m_fPurpleCarry, 4);
    const ZuUInt32 uRest = in_uFrames - i;
    memcpy(out_pSamples + i, m_fPurpleCarry, uRest * sizeof(ZuReal32));
    m_uPurpleCarry = 4 - uRest;
  }
}

}  // namespace DSP
