// The 2D panners: direct speaker assignment with its fixed downmix, and the balance-fade panner.
#include <math.h>
#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPanTables.h"

namespace {

// The square root of 1/2: a signal sent to two speakers at this gain keeps its total power, since
// 0.5 + 0.5 = 1.
const ZuReal32 a = 0.707107f;
const ZuUInt32 kLFE = ZU_SPEAKER_LOW_FREQUENCY;
const ZuUInt32 FL = ZU_SPEAKER_FRONT_LEFT, FR = ZU_SPEAKER_FRONT_RIGHT, FC = ZU_SPEAKER_FRONT_CENTER;
const ZuUInt32 BL = ZU_SPEAKER_BACK_LEFT, BR = ZU_SPEAKER_BACK_RIGHT, SL = ZU_SPEAKER_SIDE_LEFT,
               SR = ZU_SPEAKER_SIDE_RIGHT;
// Speaker bits 0, 1, 2, 4, 5, 9 and 10. The LFE (bit 3) and the back centre (bit 8) are left out.
const ZuUInt32 kPlanar = 0x637;

// These values index both kLayoutMask and kDownmix, so the three must keep the same order.
enum Layout { L_Mono, L_Stereo, L_Three, L_Four, L_Five, L_Six, L_Seven, L_Count };
// GetOutputLayout needs an exact match with one of these masks. The columns of the downmix tables
// follow the bits of the mask upwards, so the back pair comes before the side pair in the six and
// seven speaker layouts.
const ZuUInt32 kLayoutMask[L_Count] = {FC, FL | FR, FL | FR | FC, FL | FR | SL | SR, FL | FR | FC | SL | SR,
                                       FL | FR | BL | BR | SL | SR, FL | FR | FC | BL | BR | SL | SR};

// One row per input speaker bit 0 to 17, one gain per channel of the layout (in its bit order).
const ZuReal32 kToMono[18][7] = {{a}, {a}, {1}, {0}, {.5f}, {.5f}, {0}, {0}, {.5f}, {.5f},
                                 {.5f}, {1}, {.5f}, {a}, {.5f}, {.353553f}, {0}, {.353553f}};
// Values left out of an initializer are 0, so the rows written {0} (bits 3, 6, 7 and 16) are
// silent. Row 2, the front centre, is {a, a}: half its power goes to each channel.
const ZuReal32 kToStereo[18][7] = {{1, 0}, {0, 1}, {a, a}, {0}, {a, 0}, {0, a}, {0}, {0}, {a, a}, {a, 0},
                                   {0, a}, {a, a}, {a, 0}, {.5f, .5f}, {0, a}, {.5f, 0}, {0}, {0, .5f}};
// 1 / sqrt(3). Row 11 spreads its speaker evenly over the whole layout at unit power: 3 x
// 0.57735^2 = 1. t5, t6 and t7 do the same for five, six and seven channels.
const ZuReal32 t3 = 0.57735f;
const ZuReal32 kToThree[18][7] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0},       {a, 0, 0},    {0, a, 0},
                                  {0},       {0},       {0, 0, a}, {a, 0, 0}, {0, a, 0},    {t3, t3, t3},
                                  {a, 0, 0}, {0, 0, a}, {0, a, 0}, {.5f, 0, 0}, {0},        {0, .5f, 0}};
const ZuReal32 kToFour[18][7] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {a, a, 0, 0}, {0}, {0, 0, 1, 0}, {0, 0, 0, 1},
                                 {0}, {0}, {a, a, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {.5f, .5f, .5f, .5f},
                                 {a, 0, 0, 0}, {.5f, .5f, 0, 0}, {0, a, 0, 0}, {0, 0, a, 0}, {0}, {0, 0, 0, a}};
const ZuReal32 t5 = 0.447214f;
const ZuReal32 kToFive[18][7] = {{1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0}, {0, 0, 0, 1, 0},
                                 {0, 0, 0, 0, 1}, {0}, {0}, {0, 0, a, 0, 0}, {0, 0, 0, 1, 0}, {0, 0, 0, 0, 1},
                                 {t5, t5, t5, t5, t5}, {a, 0, 0, 0, 0}, {0, 0, a, 0, 0}, {0, a, 0, 0, 0},
                                 {0, 0, 0, a, 0}, {0}, {0, 0, 0, 0, a}};
const ZuReal32 t6 = 0.408248f;
const ZuReal32 kToSix[18][7] = {{1, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0}, {a, a, 0, 0, 0, 0}, {0},
                                {0, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 0, 0}, {0}, {0}, {a, a, 0, 0, 0, 0},
                                {0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 1}, {t6, t6, t6, t6, t6, t6},
                                {a, 0, 0, 0, 0, 0}, {.5f, .5f, 0, 0, 0, 0}, {0, a, 0, 0, 0, 0},
                                {0, 0, a, 0, 0, 0}, {0}, {0, 0, 0, a, 0, 0}};
const ZuReal32 t7 = 0.377964f;
const ZuReal32 kToSeven[18][7] = {{1, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 0, 0, 0}, {0, 0, 1, 0, 0, 0, 0}, {0},
                                  {0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 1, 0, 0}, {0}, {0}, {0, 0, a, 0, 0, 0, 0},
                                  {0, 0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 0, 1}, {t7, t7, t7, t7, t7, t7, t7},
                                  {a, 0, 0, 0, 0, 0, 0}, {0, 0, a, 0, 0, 0, 0}, {0, a, 0, 0, 0, 0, 0},
                                  {0, 0, 0, a, 0, 0, 0}, {0}, {0, 0, 0, 0, a, 0, 0}};
// Indexed by layout, then input speaker bit index, then layout channel. Rows are 7 floats wide in
// every table, so columns past the layout's own channel count are just zero padding.
const ZuReal32 (*const kDownmix[L_Count])[7] = {kToMono, kToStereo, kToThree, kToFour, kToFive, kToSix, kToSeven};

// Position of a single set bit: 0x200 gives 9. An argument of 0 gives 0, the same as bit 0, so
// callers pass exactly one bit.
ZuUInt32 BitIndex(ZuUInt32 in_uBit) {
  ZuUInt32 i = 0;
  while (in_uBit > 1) {
    in_uBit >>= 1;
    ++i;
  }
  return i;
}

// Channel of a speaker inside a standard configuration (the LFE is always last).
ZuUInt32 ChannelOf(ZuChannelConfig in_cfg, ZuUInt32 in_uBit) {
  // The LFE sits at bit 3 but is stored last, so it is excluded from the count below. With FL, FR,
  // FC, LFE, SL and SR, the side left has three other speakers under it and gets channel 3, while
  // the LFE gets 5. The speaker must be in the mask: an absent one still yields a number, which
  // belongs to another channel.
  if (in_uBit == kLFE) return in_cfg.uNumChannels - 1u;
  return ZU::ChannelConfig::CountSpeakers(in_cfg.uChannelMask & ~kLFE & (in_uBit - 1u));
}

// The downmix layout of an output, with the output channel of each layout channel. A back pair without
// a side pair takes the side pair's place; a back centre is left out of the match.
struct OutputLayout {
  // Must be checked before AddDownmix, which uses it as an index without a test.
  int iLayout;  // -1: none
  ZuUInt32 uNumChannels;
  ZuUInt32 channelOf[7];
};

// Matches the planar speakers of the output against kLayoutMask, then records the real output
// channel of each layout column. Height speakers, the LFE and the back centre do not affect the
// match. A planar set outside the table, such as a lone front left or no planar speaker at all,
// returns iLayout -1 and no channels.
OutputLayout GetOutputLayout(ZuChannelConfig in_out) {
  OutputLayout o;
  o.iLayout = -1;
  o.uNumChannels = 0;
  ZuUInt32 m = in_out.uChannelMask & kPlanar;
  const bool bBackAsSide = (m & (BL | BR)) == (BL | BR) && (m & (SL | SR)) == 0;
  // With only a back pair, the four and five speaker layouts can serve both kinds of surround
  // output, and no separate tables are needed.
  if (bBackAsSide) m = (m & ~(BL | BR)) | SL | SR;
  for (int i = 0; i < L_Count; ++i) {
    if (kLayoutMask[i] != m) continue;
    o.iLayout = i;
    // Takes the lowest set bit first, so channelOf fills in the same order as the table columns.
    for (ZuUInt32 rest = m; rest; rest &= rest - 1) {
      ZuUInt32 bit = rest & (~rest + 1u);
      // Undoes the substitution before the channel lookup. For FL, FR, FC, LFE, BL and BR, asking
      // for SL or SR would count five speakers below and give channel 5, the LFE; asking for BL
      // and BR gives 3 and 4.
      if (bBackAsSide && bit == SL) bit = BL;
      if (bBackAsSide && bit == SR) bit = BR;
      o.channelOf[o.uNumChannels++] = ChannelOf(in_out, bit);
    }
    break;
  }
  return o;
}

// Adds in_fValue x the downmix row of one speaker bit to an output row.
void AddDownmix(const OutputLayout& in_o, ZuUInt32 in_uBit, ZuReal32 in_fValue, ZuReal32* io_pRow) {
  const ZuReal32* pTable = kDownmix[in_o.iLayout][BitIndex(in_uBit)];
  for (ZuUInt32 c = 0; c < in_o.uNumChannels; ++c) io_pRow[in_o.channelOf[c]] += in_fValue * pTable[c];
}

ZuReal32 Clamp01(ZuReal32 v) {
  if (!(v > 0.f)) return 0.f;  // NaN as 0
  return v > 1.f ? 1.f : v;
}
// Only NaN fails v == v and becomes 0. An infinity passes through; BalanceFadePan clamps it to an
// end of the range afterwards.
ZuReal32 Finite(ZuReal32 v) { return v == v ? v : 0.f; }
// The laws compute powers and take the root here. Rounding can leave a difference such as 1 - f -
// r slightly below 0, which would otherwise turn into NaN.
ZuReal32 Sqrt0(ZuReal32 p) { return p > 0.f ? sqrtf(p) : 0.f; }
ZuReal32 Max0(ZuReal32 v) { return v > 0.f ? v : 0.f; }

ZuUInt32 NumNonLfe(ZuChannelConfig in_cfg) { return ZU::ChannelConfig::RemoveLFE(in_cfg).uNumChannels; }

// Gains by speaker bit over a work layout: the pan laws.
struct SpeakerGains {
  // The highest speaker the laws use is the side right at bit index 10, hence 11 slots.
  ZuReal32 g[11];  // indexed by bit index 0 to 10
  // Takes a speaker mask bit, not an index, and does not check it: a bit above the side right
  // would land outside the array.
  ZuReal32& operator[](ZuUInt32 bit) { return g[BitIndex(bit)]; }
};

// In all the laws x runs from 0 (left) to 1 (right) and y from 0 (back) to 1 (front), and the
// squared gains add up to 1. Here x = 0.5 gives 0.7071 on both sides.
void LawStereo(ZuReal32 x, SpeakerGains& s) {
  s[FL] = Sqrt0(1.f - x);
  s[FR] = Sqrt0(x);
}
// The centre holds a constant third of the power (0.57735^2) and x moves the other two thirds
// between left and right.
void Law3(ZuReal32 x, SpeakerGains& s) {
  s[FL] = Sqrt0(2.f / 3.f * (1.f - x));
  s[FR] = Sqrt0(2.f / 3.f * x);
  s[FC] = 0.57735f;
}
// Each power is the product of a left-right share and a front-back share, so the four add up to 1
// anywhere. The caller names the rear pair.
void Law4(ZuReal32 x, ZuReal32 y, ZuUInt32 rl, ZuUInt32 rr, SpeakerGains& s) {
  s[FL] = Sqrt0(y * (1.f - x));
  s[FR] = Sqrt0(y * x);
  s[rl] = Sqrt0((1.f - x) * (1.f - y));
  s[rr] = Sqrt0(x * (1.f - y));
}
void Law5(ZuReal32 x, ZuReal32 y, ZuUInt32 rl, ZuUInt32 rr, SpeakerGains& s) {
  // The rear power falls from 1 at the back to 0 at the front in two slopes that meet at 0.4 when
  // y = 0.5. There the front gets 0.6, split into 0.2 for each of its three speakers, and each
  // rear speaker also gets 0.2, so the middle position is even over all five.
  const ZuReal32 r = y < 0.5f ? 1.f - 1.2f * y : 0.8f - 0.8f * y;
  const ZuReal32 f = 1.f - r;
  s[FL] = Sqrt0(f * (2.f / 3.f - 2.f / 3.f * x));
  s[FR] = Sqrt0(f * 2.f / 3.f * x);
  s[FC] = Sqrt0(f / 3.f);
  s[rl] = Sqrt0((1.f - x) * r);
  s[rr] = Sqrt0(x * r);
}
// Splits the back power r and the side power sd between left and right by x. Shared by the six and
// seven speaker laws.
void Law6Rear(ZuReal32 x, ZuReal32 r, ZuReal32 sd, SpeakerGains& s) {
  s[BL] = Sqrt0((1.f - x) * r);
  s[BR] = Sqrt0(x * r);
  s[SL] = Sqrt0((1.f - x) * sd);
  s[SR] = Sqrt0(x * sd);
}
void Law6(ZuReal32 x, ZuReal32 y, SpeakerGains& s) {
  // The front starts at y = 0.25 and the back ends at y = 0.75; the sides take what remains. At y
  // = 0.5 the three pairs get 1/3 each, so all six speakers are equal.
  const ZuReal32 f = Max0(4.f / 3.f * y - 1.f / 3.f), r = Max0(1.f - 4.f / 3.f * y);
  s[FL] = Sqrt0((1.f - x) * f);
  s[FR] = Sqrt0(x * f);
  Law6Rear(x, r, 1.f - f - r, s);
}
void Law7(ZuReal32 x, ZuReal32 y, SpeakerGains& s) {
  // The slopes differ from Law6 because the front now has three speakers. At y = 0.5 the front
  // gets 3/7 and the back and sides 2/7 each, which is 1/7 per speaker.
  const ZuReal32 f = Max0(8.f / 7.f * y - 1.f / 7.f), r = Max0(1.f - 10.f / 7.f * y);
  s[FL] = Sqrt0((2.f / 3.f - 2.f / 3.f * x) * f);
  s[FR] = Sqrt0(2.f / 3.f * x * f);
  s[FC] = Sqrt0(f / 3.f);
  Law6Rear(x, r, 1.f - f - r, s);
}
// The front image of a mono source shared with the centre speaker by q; the front power scales it.
void RouteToCenterFront(ZuReal32 x, ZuReal32 q, ZuReal32 front, SpeakerGains& s) {
  const ZuReal32 m = x < 1.f - x ? x : 1.f - x;
  const ZuReal32 pR = front * (x > 0.5f ? x - q * (1.f - x) : x * (1.f - q));
  const ZuReal32 pC = front * 2.f * q * m;
  s[FR] = Sqrt0(pR);
  s[FC] = Sqrt0(pC);
  s[FL] = Sqrt0(front - pR - pC);
}

void ClearMatrix(ZuChannelConfig in_in, ZuChannelConfig in_out, ZuReal32* out_p) {
  const ZuUInt32 uSize = CZuSpeakerPan::MatrixSize(in_in, in_out);
  // With no channels on one side the size is 0 and the pointer is not touched.
  if (uSize) memset(out_p, 0, sizeof(ZuReal32) * uSize);
}

}  // namespace

// The layout number follows the Layout enum. The returned row is static and holds 7 floats, of
// which only the layout's own channels carry meaning.
const ZuReal32* CZuSpeakerPan::DownmixRow(ZuUInt32 in_uOutputLayout, ZuUInt32 in_uSpeakerBitIndex) {
  if (in_uOutputLayout >= L_Count || in_uSpeakerBitIndex >= 18) return nullptr;
  return kDownmix[in_uOutputLayout][in_uSpeakerBitIndex];
}

void CZuSpeakerPan::GetSpeakerVolumesDirect(ZuChannelConfig in_inputConfig, ZuChannelConfig in_outputConfig,
                                            ZuReal32 in_fCenterPerc, ZuReal32* out_pVolumes) {
  // The direct assignment reads no position, so zeros will do. The centre percentage matters only
  // for a single-speaker input on an output with left, right and centre. An ambisonic input
  // reaches DecodeAmbisonicsBasic with a null speaker info.
  GetSpeakerVolumes2DPan(0.f, 0.f, 0.f, in_fCenterPerc, ZU_DirectSpeakerAssignment, in_inputConfig, in_outputConfig,
                         out_pVolumes, nullptr);
}

void CZuSpeakerPan::GetSpeakerVolumesDirectNoMask(ZuChannelConfig in_inputConfig, ZuChannelConfig in_outputConfig,
                                                  ZuReal32* out_pVolumes) {
  ClearMatrix(in_inputConfig, in_outputConfig, out_pVolumes);
  const ZuUInt32 uRow = RowSize(in_outputConfig);
  const ZuUInt32 nIn = in_inputConfig.uNumChannels, nOut = in_outputConfig.uNumChannels;
  // Outside the ambisonic inputs of up to 11 channels, channel i goes to channel i, and input
  // channels beyond the output count stay silent.
  if (in_inputConfig.eConfigType != ZU_ChannelConfigType_Ambisonic || nIn > 11) {
    for (ZuUInt32 i = 0; i < nIn && i < nOut; ++i) out_pVolumes[i * uRow + i] = 1.f;
    return;
  }
  const ZuUInt32 uSkip = ZuPanTables::SkipMaskOfCount(nIn);
  ZuUInt32 acn = 0;
  // acn is the output column and steps over the columns set in uSkip. With a skip mask of 0x4,
  // inputs 0, 1 and 2 would go to columns 0, 1 and 3. The bound of 32 keeps the shift valid.
  for (ZuUInt32 i = 0; i < nIn; ++i, ++acn) {
    while (acn < 32 && (uSkip >> acn) & 1u) ++acn;
    // The column only grows, so once it leaves the output the remaining inputs have no column
    // either and their rows stay zero.
    if (acn >= nOut) break;
    out_pVolumes[i * uRow + acn] = 1.f;
  }
}

// Chooses the method from the two configuration types first and the panner type second. The matrix
// is cleared before any test, so an early return, an unsupported layout or a panner type with no
// branch here leaves silence. The branches that do not return end at the LFE step, which has the
// last word on that row.
void CZuSpeakerPan::GetSpeakerVolumes2DPan(ZuReal32 in_fX, ZuReal32 in_fY, ZuReal32 in_fZ, ZuReal32 in_fCenterPct,
                                           ZuSpeakerPanningType in_ePannerType, ZuChannelConfig in_inputConfig,
                                           ZuChannelConfig in_outputConfig, ZuReal32* in_pVolumeMatrix,
                                           SpeakerInfo* in_pSpeakerInfo) {
  ClearMatrix(in_inputConfig, in_outputConfig, in_pVolumeMatrix);
  if (!IsConsistent(in_inputConfig) || !IsConsistent(in_outputConfig)) return;
  const ZuReal32 x = Finite(in_fX), y = Finite(in_fY), z = Finite(in_fZ), q = Clamp01(in_fCenterPct);
  const ZuUInt32 uRow = RowSize(in_outputConfig);
  const ZuUInt32 tIn = in_inputConfig.eConfigType, tOut = in_outputConfig.eConfigType;
  if (tIn != tOut) {
    if (tIn == ZU_ChannelConfigType_Ambisonic) {
      DecodeAmbisonicsBasic(in_inputConfig, in_outputConfig, in_pVolumeMatrix, in_pSpeakerInfo);
      // The decoder fills the whole matrix, so the LFE step below is skipped.
      return;
    }
    if (tIn == ZU_ChannelConfigType_Standard && tOut == ZU_ChannelConfigType_Ambisonic) {
      if (in_ePannerType == ZU_SteeringPanner) {
        SpeakerPan::Steering::Pan(x, y, z, q, in_inputConfig, in_outputConfig, in_pVolumeMatrix);
      } else if (NumNonLfe(in_inputConfig) == 1) {
        // A single speaker has no direction to encode here: it feeds only the first ambisonic
        // channel. Its row is row 0 because an LFE would come last.
        in_pVolumeMatrix[0] = 1.f;
      } else {
        // Azimuths in degrees, positive to the left, one row per number of planar speakers and one
        // value per speaker in ascending bit order. Five speakers read 45, -45, 0, 135, -135. The
        // row depends on the count alone, not on which speakers are present.
        static const ZuReal32 kPlane[7][7] = {{0},
                                              {90, -90},
                                              {90, -90, 0},
                                              {45, -45, 135, -135},
                                              {45, -45, 0, 135, -135},
                                              {30, -30, 150, -150, 90, -90},
                                              {30, -30, 0, 150, -150, 90, -90}};
        // The same scheme for the height speakers, indexed by their count; kHeightEl holds the
        // matching elevations. With five or six, the first speaker is straight overhead (elevation
        // 90), so its azimuth has no effect.
        static const ZuReal32 kHeightAz[6][6] = {{0},
                                                 {90, -90},
                                                 {90, 0, -90},
                                                 {45, -45, 135, -135},
                                                 {0, 45, -45, 135, -135},
                                                 {0, 45, 0, -45, 135, -135}};
        static const ZuReal32 kHeightEl[6][6] = {{45},
                                                 {45, 45},
                                                 {45, 45, 45},
                                                 {45, 45, 45, 45},
                                                 {90, 45, 45, 45, 45},
                                                 {90, 45, 45, 45, 45, 45}};
        const ZuReal32 kD2R = 0.017453294f;
        const ZuUInt32 mask = in_inputConfig.uChannelMask;
        const ZuUInt32 K = ZU::ChannelConfig::CountSpeakers(mask & kPlanar);
        const ZuUInt32 J = ZU::ChannelConfig::CountSpeakers(mask & 0xFF800);
        // Separate counters, because planar and height speakers index different tables; each
        // advances only when a speaker of its own group is encoded.
        ZuUInt32 k = 0, j = 0;
        for (ZuUInt32 rest = mask & ~kLFE; rest; rest &= rest - 1) {
          const ZuUInt32 bit = rest & (~rest + 1u);
          ZuReal32* pRow = in_pVolumeMatrix + ChannelOf(in_inputConfig, bit) * uRow;
          // The encoder takes azimuth positive to the right: the encoding angles are mirrored.
          if ((bit & kPlanar) && K >= 1 && K <= 7) {
            EncodeToAmbisonics(-kPlane[K - 1][k++] * kD2R, 0.f, pRow, in_outputConfig.uNumChannels);
          } else if ((bit & 0xFF800) && J >= 1 && J <= 6) {
            EncodeToAmbisonics(-kHeightAz[J - 1][j] * kD2R, kHeightEl[J - 1][j] * kD2R, pRow,
                               in_outputConfig.uNumChannels);
            ++j;
          }
        }
      }
    } else {
      const ZuUInt32 n = in_inputConfig.uNumChannels < in_outputConfig.uNumChannels ? in_inputConfig.uNumChannels
                                                                                    : in_outputConfig.uNumChannels;
      // No speaker mapping applies between these types, so channels are paired by number up to the
      // smaller count.
      for (ZuUInt32 i = 0; i < n; ++i) in_pVolumeMatrix[i * uRow + i] = 1.f;
    }
  } else if (tIn != ZU_ChannelConfigType_Standard) {
    GetSpeakerVolumesDirectNoMask(in_inputConfig, in_outputConfig, in_pVolumeMatrix);
    return;
  } else if (in_ePannerType == ZU_DirectSpeakerAssignment || NumNonLfe(in_outputConfig) == 1) {
    const ZuUInt32 outMask = in_outputConfig.uChannelMask, inMask = in_inputConfig.uChannelMask;
    if (NumNonLfe(in_inputConfig) == 1) {
      if (NumNonLfe(in_outputConfig) == 1) {
        in_pVolumeMatrix[0] = 1.f;
      } else if ((outMask & (FL | FR | FC)) == (FL | FR | FC)) {
        // Total power stays 1 for any q: with q = 0.5 the sides get 0.5 each and the centre
        // 0.7071, so 0.25 + 0.25 + 0.5. The input's row is row 0, so the channel number is the
        // matrix index.
        const ZuReal32 side = sqrtf(0.5f - 0.5f * q);
        in_pVolumeMatrix[ChannelOf(in_outputConfig, FL)] = side;
        in_pVolumeMatrix[ChannelOf(in_outputConfig, FR)] = side;
        in_pVolumeMatrix[ChannelOf(in_outputConfig, FC)] = sqrtf(q);
      } else if (NumNonLfe(in_outputConfig) >= 2) {
        // Without a full front trio, the first two output channels share the source equally. An
        // output with no channel but the LFE fails the test above and stays silent.
        in_pVolumeMatrix[0] = 0.70710677f;
        in_pVolumeMatrix[1] = 0.70710677f;
      }
    } else {
      const OutputLayout o = GetOutputLayout(in_outputConfig);
      if (o.iLayout >= 0) {
        for (ZuUInt32 rest = inMask & ~kLFE; rest; rest &= rest - 1) {
          const ZuUInt32 bit = rest & (~rest + 1u);
          // 0x20000 is bit 17, the last row of the downmix tables. Bits come in ascending order,
          // so all the rest are past it too.
          if (bit > 0x20000) break;
          AddDownmix(o, bit, 1.f, in_pVolumeMatrix + ChannelOf(in_inputConfig, bit) * uRow);
        }
      }
      // When input and output both have speakers outside 0x63F, the height rows from the downmix
      // are replaced: a height speaker goes at full gain to the same output speaker, or is silent
      // if the output lacks it. The row is cleared first so that the downmix does not play
      // alongside.
      if ((inMask & ~0x63Fu) && (outMask & ~0x63Fu) && (inMask & 0xFF800)) {
        for (ZuUInt32 rest = inMask & 0xFF800; rest; rest &= rest - 1) {
          const ZuUInt32 bit = rest & (~rest + 1u);
          ZuReal32* pRow = in_pVolumeMatrix + ChannelOf(in_inputConfig, bit) * uRow;
          memset(pRow, 0, sizeof(ZuReal32) * uRow);
          if (outMask & bit) pRow[ChannelOf(in_outputConfig, bit)] = 1.f;
        }
      }
    }
  } else if (in_ePannerType == ZU_SteeringPanner) {
    SpeakerPan::Steering::Pan(x, y, z, q, in_inputConfig, in_outputConfig, in_pVolumeMatrix);
  } else if (in_ePannerType == ZU_BalanceFadeHeight) {
    BalanceFadePan(x, y, q, in_inputConfig, in_outputConfig, in_pVolumeMatrix);
  }
  // The LFE is never panned: it goes to the output's LFE at full gain or is dropped. This must
  // follow the panning, as the diagonal copy above may have written to that row.
  if (ZU::ChannelConfig::HasLFE(in_inputConfig)) {
    ZuReal32* pRow = in_pVolumeMatrix + (in_inputConfig.uNumChannels - 1u) * uRow;
    memset(pRow, 0, sizeof(ZuReal32) * uRow);
    if (ZU::ChannelConfig::HasLFE(in_outputConfig)) pRow[in_outputConfig.uNumChannels - 1u] = 1.f;
  }
}

// A single-speaker input is placed as a point in row 0. For a wider input the position acts as a
// balance: a pan law over a work layout weights the routes of each input speaker, and the result
// is folded down to the real output.
void CZuSpeakerPan::BalanceFadePan(ZuReal32 in_fX, ZuReal32 in_fY, ZuReal32 in_fCenterPct, ZuChannelConfig in_inputConfig,
                                   ZuChannelConfig in_outputConfig, ZuReal32* out_pVolumes) {
  ClearMatrix(in_inputConfig, in_outputConfig, out_pVolumes);
  // Rows and columns are found from speaker bits below, which needs standard masks that agree with
  // their channel counts.
  if (in_inputConfig.eConfigType != ZU_ChannelConfigType_Standard ||
      in_outputConfig.eConfigType != ZU_ChannelConfigType_Standard || !IsConsistent(in_inputConfig) ||
      !IsConsistent(in_outputConfig))
    return;
  // Maps -1..1 to 0..1: the centre 0 becomes 0.5, and a position of 3 is held at 1.
  const ZuReal32 x = Clamp01(Finite(in_fX) / 2.f + 0.5f), y = Clamp01(Finite(in_fY) / 2.f + 0.5f);
  const ZuReal32 q = Clamp01(in_fCenterPct);
  const ZuUInt32 uRow = RowSize(in_outputConfig);
  const ZuUInt32 outPlanar = in_outputConfig.uChannelMask & kPlanar;
  SpeakerGains s;
  // A law sets only its own speakers; the others must read as 0.
  memset(&s, 0, sizeof(s));

  if (NumNonLfe(in_inputConfig) == 1) {
    // The speakers to copy from s at the end. It stays 0 when nothing was computed there.
    ZuUInt32 uLawMask = 0;
    switch (outPlanar) {
      case 0: break;
      case FL | FR | FC: RouteToCenterFront(x, q, 1.f, s); uLawMask = outPlanar; break;
      case FL | FR | SL | SR: Law4(x, y, SL, SR, s); uLawMask = outPlanar; break;
      case FL | FR | FC | SL | SR:
        // The front takes the power y and the sides the remaining 1 - y, so the total is 1
        // whatever q is.
        RouteToCenterFront(x, q, y, s);
        s[SL] = Sqrt0((1.f - x) * (1.f - y));
        s[SR] = Sqrt0(x * (1.f - y));
        uLawMask = outPlanar;
        break;
      case FL | FR | BL | BR | SL | SR: Law6(x, y, s); uLawMask = outPlanar; break;
      case FL | FR | FC | BL | BR | SL | SR: {
        // Uses the six speaker slopes rather than those of Law7, because the centre gets only what
        // q gives it. With q = 0 and the source in the middle, the other six speakers have 1/6 of
        // the power each.
        const ZuReal32 f = Max0(4.f / 3.f * y - 1.f / 3.f), r = Max0(1.f - 4.f / 3.f * y);
        RouteToCenterFront(x, q, f, s);
        Law6Rear(x, r, Max0(1.f - f - r), s);
        uLawMask = outPlanar;
        break;
      }
      default:
        // The other planar sets, plain stereo among them, pan left to right over the first two
        // channels and ignore y.
        if (in_outputConfig.uNumChannels >= 2) {
          out_pVolumes[0] = Sqrt0(1.f - x);
          out_pVolumes[1] = Sqrt0(x);
        }
        break;
    }
    for (ZuUInt32 rest = uLawMask; rest; rest &= rest - 1) {
      const ZuUInt32 bit = rest & (~rest + 1u);
      out_pVolumes[ChannelOf(in_outputConfig, bit)] = s[bit];
    }
  } else {
    ZuUInt32 inPlanar = in_inputConfig.uChannelMask & kPlanar;
    const bool bBack = (inPlanar & (BL | BR)) == (BL | BR), bSide = (inPlanar & (SL | SR)) == (SL | SR);
    ZuUInt32 inLayout = inPlanar;
    if (bBack && !bSide) inLayout = (inPlanar & ~(BL | BR)) | SL | SR;  // the one surround pair counts as sides
    // The work layout is the union of input and output speakers, so neither side loses a position
    // before the fold-down. Five speakers into stereo use the five speaker law here, and
    // AddDownmix then folds its result to two channels.
    const ZuUInt32 U = inLayout | outPlanar;
    const bool bBoth = (U & (BL | BR | SL | SR)) == (BL | BR | SL | SR) && (U & (FL | FR)) == (FL | FR);
    const bool bQuadLike = (U & ~FC) == (FL | FR | SL | SR);
    // routing[input speaker of the layout] = the U speakers it reaches, with gains.
    struct Route {
      ZuUInt32 inBit;
      ZuUInt32 uBit;
      // The largest case, a three speaker input with both surround pairs, adds 11 routes. add does
      // not check the bound, so a new case must stay within 16.
      ZuReal32 g;
    } routes[16];
    ZuUInt32 nRoutes = 0;
    auto add = [&](ZuUInt32 i, ZuUInt32 u, ZuReal32 g) { routes[nRoutes++] = Route{i, u, g}; };
    bool bKnown = true;
    switch (inLayout) {
      case FL | FR:
        if (bQuadLike) {
          // Each front input also feeds the surround on its own side, so moving y back shifts the
          // signal there instead of fading it out.
          add(FL, FL, 1); add(FL, SL, 1); add(FR, FR, 1); add(FR, SR, 1); Law4(x, y, SL, SR, s);
        } else if (bBoth) {
          add(FL, FL, 1); add(FL, BL, 1); add(FL, SL, 1); add(FR, FR, 1); add(FR, BR, 1); add(FR, SR, 1); Law6(x, y, s);
        } else {
          add(FL, FL, 1); add(FR, FR, 1); LawStereo(x, s);
        }
        break;
      case FL | FR | FC:
        if (bQuadLike) {
          add(FL, FL, 1); add(FL, SL, 1); add(FR, FR, 1); add(FR, SR, 1);
          // The centre belongs to neither side, so it reaches both surrounds at half gain.
          add(FC, FC, 1); add(FC, SL, .5f); add(FC, SR, .5f); Law5(x, y, SL, SR, s);
        } else if (bBoth) {
          add(FL, FL, 1); add(FL, BL, 1); add(FL, SL, 1); add(FR, FR, 1); add(FR, BR, 1); add(FR, SR, 1);
          add(FC, FC, 1); add(FC, BL, .5f); add(FC, BR, .5f); add(FC, SL, .5f); add(FC, SR, .5f); Law7(x, y, s);
        } else {
          add(FL, FL, 1); add(FR, FR, 1); add(FC, FC, 1); Law3(x, s);
        }
        break;
      case FL | FR | SL | SR:
        if (bBoth) {
          add(FL, FL, 1); add(FR, FR, 1); add(SL, BL, 1); add(SL, SL, 1); add(SR, BR, 1); add(SR, SR, 1); Law6(x, y, s);
        } else {
          add(FL, FL, 1); add(FR, FR, 1); add(SL, SL, 1); add(SR, SR, 1); Law4(x, y, SL, SR, s);
        }
        break;
      case FL | FR | FC | SL | SR:
        if (bBoth) {
          add(FL, FL, 1); add(FR, FR, 1); add(FC, FC, 1); add(SL, BL, 1); add(SL, SL, 1); add(SR, BR, 1); add(SR, SR, 1);
          Law7(x, y, s);
        } else {
          add(FL, FL, 1); add(FR, FR, 1); add(FC, FC, 1); add(SL, SL, 1); add(SR, SR, 1); Law5(x, y, SL, SR, s);
        }
        break;
      case FL | FR | BL | BR | SL | SR:
        for (ZuUInt32 b : {FL, FR, BL, BR, SL, SR}) add(b, b, 1);
        Law6(x, y, s);
        break;
      case FL | FR | FC | BL | BR | SL | SR:
        for (ZuUInt32 b : {FL, FR, FC, BL, BR, SL, SR}) add(b, b, 1);
        Law7(x, y, s);
        break;
      default: bKnown = false; break;
    }
    const OutputLayout o = GetOutputLayout(in_outputConfig);
    // An unmatched input or output layout leaves the matrix as cleared, the LFE row included.
    if (!bKnown || o.iLayout < 0) return;
    // The laws spread unit power over all speakers, so this restores the level of an input with
    // several. Stereo to stereo in the middle gives 0.7071 x 1.4142 = 1, a plain pass-through; at
    // full right the right channel gets 1.4142 and the left 0.
    const ZuReal32 fScale = sqrtf(static_cast<ZuReal32>(ZU::ChannelConfig::CountSpeakers(inPlanar)));
    for (ZuUInt32 r = 0; r < nRoutes; ++r) {
      ZuUInt32 inBit = routes[r].inBit;
      // Back to the input's own speaker when its back pair stood in for the side pair.
      if (bBack && !bSide && inBit == SL) inBit = BL;
      if (bBack && !bSide && inBit == SR) inBit = BR;
      ZuReal32* pRow = out_pVolumes + ChannelOf(in_inputConfig, inBit) * uRow;
      AddDownmix(o, routes[r].uBit, routes[r].g * s[routes[r].uBit] * fScale, pRow);
    }
  }
  // Covers both branches above: a single speaker with an LFE has its LFE in row 1.
  if (ZU::ChannelConfig::HasLFE(in_inputConfig)) {
    ZuReal32* pRow = out_pVolumes + (in_inputConfig.uNumChannels - 1u) * uRow;
    memset(pRow, 0, sizeof(ZuReal32) * uRow);
    if (ZU::ChannelConfig::HasLFE(in_outputConfig)) pRow[in_outputConfig.uNumChannels - 1u] = 1.f;
  }
}
