// The steering panner: the input's speakers sit on a unit cube, the cube is pushed toward the pan
// position, and the moved positions are power-panned over a grid of output positions by
// multilinear interpolation.
#include <math.h>
#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuAmbisonics.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPanTables.h"

using namespace ZuPanTables;

namespace {

const ZuUInt32 FL = 0x1, FR = 0x2, FC = 0x4, BL = 0x10, BR = 0x20, SL = 0x200, SR = 0x400;
const ZuUInt32 kPlanar = 0x637, kHeight = 0x3F800;
const ZuUInt32 kMaxPoints = 18;

// Gives the row of kSpkCoords for a one-bit mask: 0x200 shifts down nine times and returns 9.
ZuUInt32 BitIndex(ZuUInt32 bit) {
  ZuUInt32 i = 0;
  while (bit > 1) {
    bit >>= 1;
    ++i;
  }
  return i;
}

// A layout with exactly one surround pair counts it as the back pair.
bool OnePairAsBack(ZuUInt32 mask) {
  const bool bBack = (mask & (BL | BR)) == (BL | BR), bSide = (mask & (SL | SR)) == (SL | SR);
  return bBack != bSide;
}

struct Cube {
  ZuReal32 p[3];
};

// Cube positions of the speakers of a mask, in bit order (LFE left out).
ZuUInt32 CubePositions(ZuUInt32 in_mask, Cube* out) {
  const bool bAsBack = OnePairAsBack(in_mask & kPlanar);
  ZuUInt32 n = 0;
  // Each pass takes the lowest set bit and then clears it, so points come out in the order of the
  // input's channels. Swapping a lone side pair to the back changes its position, not its place in
  // that order.
  for (ZuUInt32 rest = in_mask & 0x3FFF7u; rest && n < kMaxPoints; rest &= rest - 1) {
    ZuUInt32 bit = rest & (~rest + 1u);
    if (bAsBack && bit == SL) bit = BL;
    if (bAsBack && bit == SR) bit = BR;
    memcpy(out[n++].p, kSpkCoords[BitIndex(bit)], sizeof(Cube));
  }
  return n;
}

// Source 9 ends a table, since a layer of the grid has sources 0 to 8. Gains are added, so several
// grid points can feed one speaker and the row must hold zeros beforehand.
void AddTable(const GridToSpeakerGain* t, const ZuReal32* in_pGrid, ZuUInt32 in_uTargetBase, ZuReal32* io_pRow) {
  for (; t->uSource != 9; ++t) io_pRow[in_uTargetBase + t->uTarget] += t->fGain * in_pGrid[t->uSource];
}

// A lone side pair is renamed first, so 0x603 and 0x33 share the four-speaker table. Null means no
// table, which makes ComputePower refuse the layout.
const GridToSpeakerGain* MidLayerTable(ZuUInt32 in_planar) {
  ZuUInt32 m = in_planar;
  if (OnePairAsBack(m)) m = (m & ~(SL | SR)) | BL | BR;
  switch (m) {
    case FL | FR | BL | BR: return kMidLayerTo4x;
    case FL | FR | FC | BL | BR: return kMidLayerTo5x;
    case FL | FR | BL | BR | SL | SR: return kMidLayerTo6x;
    case FL | FR | FC | BL | BR | SL | SR: return kMidLayerTo7x;
    default: return nullptr;
  }
}

const GridToSpeakerGain* HeightTable(ZuUInt32 in_height) {
  switch (in_height) {
    case 0x5000: return kHeightTo2;
    case 0x2D000: return kHeightTo4;
    case 0x2D800: return kHeightTo4andT;
    case 0x2F000: return kHeightTo5;
    case 0x2F800: return kHeightTo5andT;
    default: return nullptr;
  }
}

}  // namespace

namespace SpeakerPan {
namespace Steering {

// A push of 1 or -1 takes every coordinate within the cube to that face, and 0 leaves it in place.
// With a push of 0.5, -1 moves to -1 + 0.5 * 2 = 0, while 1 would reach 2 and is clamped to 1.
// Each value is read before its own slot is written, so input and output may be the same array, as
// in Pan.
void Steer(ZuReal32 in_x, ZuReal32 in_y, ZuReal32 in_z, ZuUInt32 in_uNumPoints, const ZuReal32* in_points,
           ZuReal32* out_points) {
  const ZuReal32 s[3] = {in_x, in_y, in_z};
  for (ZuUInt32 i = 0; i < 3 * in_uNumPoints; ++i) {
    const ZuReal32 v = in_points[i];
    const ZuReal32 w = v + s[i % 3] * (fabsf(v) + 1.f);
    out_points[i] = w > 1.f ? 1.f : (w < -1.f ? -1.f : w);
  }
}

// The weight of a grid point is the product of one factor per dimension. Points keep a stride of
// three floats even when fewer dimensions are used, and with none the weight stays 1.
void ComputePowerRegularGrid(ZuUInt32 in_numPointsIn, const ZuReal32* in_pointsIn, ZuUInt32 in_numPointsOut,
                             const ZuReal32* in_pointsOut, ZuUInt32 in_numDims, const bool* in_useThreePoints,
                             ZuReal32* out_gridGains) {
  for (ZuUInt32 i = 0; i < in_numPointsIn; ++i) {
    for (ZuUInt32 j = 0; j < in_numPointsOut; ++j) {
      ZuReal32 w = 1.f;
      for (ZuUInt32 d = 0; d < in_numDims; ++d) {
        const ZuReal32 p = in_pointsIn[3 * i + d], g = in_pointsOut[3 * j + d];
        // With two points at -1 and 1, p = 0.5 gives 0.25 and 0.75. With three points only the
        // half holding p takes part: p = 0.25 gives 0.75 at 0, 0.25 at 1 and nothing at -1. The
        // factors of an axis add up to 1, which keeps the total power when the grid is complete.
        if (!in_useThreePoints[d])
          w *= 0.5f * p * g + 0.5f;
        else if (p < 0.f)
          w *= g > 0.f ? 0.f : (2.f * g + 1.f) * (p + 0.5f) + 0.5f;
        else
          w *= g < 0.f ? 0.f : (2.f * g - 1.f) * (p - 0.5f) + 0.5f;
      }
      out_gridGains[i * in_numPointsOut + j] = w;
    }
  }
}

// Power rows of the points over a standard output; false when the output has no grid table.
bool ComputePower(ZuUInt32 n, const ZuReal32* in_points, ZuChannelConfig in_out, ZuReal32* out_mx) {
  // The LFE is left out of the grid, but the row stride comes from the full output configuration.
  const ZuChannelConfig out = ZU::ChannelConfig::RemoveLFE(in_out);
  const ZuUInt32 uRow = CZuSpeakerPan::RowSize(in_out);
  const ZuUInt32 planar = out.uChannelMask & kPlanar, height = out.uChannelMask & kHeight;
  ZuReal32 gains[27];
  if (!height) {
    if (out.uChannelMask & ~kPlanar) return false;  // speakers off the cube's grid
    Cube grid[9];
    ZuUInt32 uGrid = CubePositions(planar, grid);
    const bool bCentre = (planar & FC) != 0, bSurround = (planar & (BL | BR | SL | SR)) != 0;
    const bool bBoth = (planar & (BL | BR | SL | SR)) == (BL | BR | SL | SR);
    const ZuUInt32 uChannels = uGrid;
    // A centre speaker makes the front row three wide, so the rows behind need a middle point too.
    // These phantoms complete the grid: five speakers become 3 x 2 with one phantom, seven become
    // 3 x 3 with two.
    if (bCentre && bSurround) {
      grid[uGrid++] = Cube{{0.f, -1.f, 0.f}};
      if (bBoth) grid[uGrid++] = Cube{{0.f, 0.f, 0.f}};
    }
    const bool three[2] = {bCentre, bBoth};
    // One speaker takes all the power, a front-only layout pans on x alone, and surrounds bring in
    // y.
    const ZuUInt32 uDims = uChannels <= 1 ? 0 : (bSurround ? 2 : 1);
    for (ZuUInt32 i = 0; i < n; ++i) {
      ComputePowerRegularGrid(1, in_points + 3 * i, uGrid, grid[0].p, uDims, three, gains);
      ZuReal32* pRow = out_mx + i * uRow;
      for (ZuUInt32 c = 0; c < uChannels; ++c) pRow[c] = gains[c];
      // The phantoms' power is folded back into real speakers. With one phantom the bound skips
      // table entries meant for the second.
      if (uGrid > uChannels) {
        for (const GridToSpeakerGain* t = kPhantomsGainTo7x; t->uSource != 9; ++t)
          if (uChannels + t->uSource < uGrid) pRow[t->uTarget] += t->fGain * gains[uChannels + t->uSource];
      }
    }
    return true;
  }
  const GridToSpeakerGain* pMid = MidLayerTable(planar);
  const GridToSpeakerGain* pTop = HeightTable(height);
  // Both refusals come before the first write to out_mx, so the caller can run another panner on
  // untouched rows.
  if (!pMid || !pTop || (out.uChannelMask & ~(kPlanar | kHeight))) return false;
  const ZuUInt32 uFirstHeight = ZU::ChannelConfig::CountSpeakers(planar);
  const bool three[3] = {true, true, true};
  for (ZuUInt32 i = 0; i < n; ++i) {
    ComputePowerRegularGrid(1, in_points + 3 * i, 27, kSpkFullGrid[0], 3, three, gains);
    ZuReal32* pRow = out_mx + i * uRow;
    // The first and third blocks of nine grid gains both fold into the planar speakers; the second
    // feeds the height columns that follow them.
    AddTable(pMid, gains, 0, pRow);
    AddTable(pMid, gains + 18, 0, pRow);
    AddTable(pTop, gains + 9, uFirstHeight, pRow);
  }
  return true;
}

void PanOnAmbisonics(ZuUInt32 n, const ZuReal32* in_points, ZuChannelConfig in_out, ZuReal32* out_mx) {
  ZuUInt32 acn[36];
  const ZuUInt32 uCols = Ambisonics::ChannelHarmonics(in_out.uNumChannels, acn, 36);
  if (!uCols) return;
  // The last harmonic listed sets the order, and the full set up to that order is encoded even if
  // the output carries fewer.
  const ZuUInt32 uOrder = DegreeOfAcn(acn[uCols - 1]);
  // The 26 grid directions without the centre, as engine directions (x right, y up, z front).
  ZuReal32 dirs[26][4];
  ZuUInt32 k = 0;
  for (ZuUInt32 g = 0; g < 27; ++g) {
    // The centre has zero length and so no direction; normalising it would divide by zero.
    if (g == 8) continue;
    const ZuReal32* c = kSpkFullGrid[g];
    const ZuReal32 l = sqrtf(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    dirs[k][0] = c[0] / l;
    dirs[k][1] = c[2] / l;
    dirs[k][2] = c[1] / l;
    dirs[k][3] = 0.f;
    ++k;
  }
  ZuReal32 enc[36 * 26];
  Ambisonics::ComputeEncoderTransposed(uOrder, dirs, 26, enc);
  const ZuUInt32 H = (uOrder + 1) * (uOrder + 1);
  const ZuUInt32 uRow = CZuSpeakerPan::RowSize(in_out);
  const bool three[3] = {true, true, true};
  for (ZuUInt32 i = 0; i < n; ++i) {
    ZuReal32 gains[27], v[26], h[36];
    ComputePowerRegularGrid(1, in_points + 3 * i, 27, kSpkFullGrid[0], 3, three, gains);
    // The centre's share is spread evenly over the 26 directions, so a point in the middle of the
    // cube gives each of them 1/26.
    for (ZuUInt32 g = 0, j = 0; g < 27; ++g)
      if (g != 8) v[j++] = gains[g] + gains[8] / 26.f;
    Ambisonics::EncodeAmbisonicVector(enc, 26, H, v, h);
    for (ZuUInt32 c = 0; c < uCols; ++c) out_mx[i * uRow + c] = h[acn[c]];
  }
}

// Writes one row per input speaker, LFE excluded. The caller must pass zeroed rows, because the
// height tables add to them and the final loop takes the root of every column, LFE included.
// Ambisonic and balance-fade results return before that root.
void Pan(ZuReal32 in_x, ZuReal32 in_y, ZuReal32 in_z, ZuReal32 in_fCenterPct, ZuChannelConfig in_inputConfig,
         ZuChannelConfig in_outputConfig, ZuReal32* out_mx) {
  if (in_inputConfig.eConfigType != ZU_ChannelConfigType_Standard) return;
  Cube pts[kMaxPoints];
  const ZuUInt32 n = CubePositions(in_inputConfig.uChannelMask, pts);
  Steer(in_x, in_y, in_z, n, pts[0].p, pts[0].p);
  if (in_outputConfig.eConfigType == ZU_ChannelConfigType_Ambisonic) {
    PanOnAmbisonics(n, pts[0].p, in_outputConfig, out_mx);
    return;
  }
  if (in_outputConfig.eConfigType != ZU_ChannelConfigType_Standard || n == 0) return;
  if (!ComputePower(n, pts[0].p, in_outputConfig, out_mx)) {
    // No grid for this layout: the balance-fade panner serves it.
    CZuSpeakerPan::BalanceFadePan(in_x, in_y, in_fCenterPct, in_inputConfig, in_outputConfig, out_mx);
    return;
  }
  const ZuUInt32 uRow = CZuSpeakerPan::RowSize(in_outputConfig), mask = in_outputConfig.uChannelMask;
  // Moves part of the centre's power to the front pair while the values are still powers and can
  // be added. With q = 0.25 and p = 0.8 the centre keeps 0.2 and left and right gain 0.3 each,
  // again 0.8 in total.
  if ((mask & FC) && (mask & (FL | FR)) && in_fCenterPct < 1.f) {
    const ZuReal32 q = in_fCenterPct;
    const ZuUInt32 cFC = ZU::ChannelConfig::CountSpeakers(mask & (FL | FR));
    for (ZuUInt32 i = 0; i < n; ++i) {
      ZuReal32* pRow = out_mx + i * uRow;
      const ZuReal32 p = pRow[cFC];
      pRow[cFC] = q * p;
      if (mask & FL) pRow[0] += (0.5f - 0.5f * q) * p;
      if (mask & FR) pRow[(mask & FL) ? 1 : 0] += (0.5f - 0.5f * q) * p;
    }
  }
  // Powers become amplitudes here. The test keeps a value rounded slightly below zero from giving
  // NaN.
  for (ZuUInt32 i = 0; i < n * uRow; ++i) out_mx[i] = out_mx[i] > 0.f ? sqrtf(out_mx[i]) : 0.f;
}

}  // namespace Steering
}  // namespace SpeakerPan
