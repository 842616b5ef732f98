// Ambisonic encoding and decoding: SN3D harmonics, the shared decoders and encoders of the sampled
// spheres, the per-device decoding matrices and the combination of several directions.
#include "SoundEngine/ZuAudiolib/Common/ZuAmbisonics.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPanTables.h"
#include "SoundEngine/ZuAudiolib/Common/ZuVBAP.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

using namespace ZuPanTables;

namespace {

// Order indices 0 to 4 stand for orders 1 to 5.
const ZuUInt32 kNumOrderIndices = 5;
const ZuReal32 kPi = 3.14159265f;

// Built together by CZuSpeakerPan::Init before any job can pan, and only read afterwards: plug-ins on
// parallel jobs share them without a lock.
ZuReal32* s_decoder3D[kNumOrderIndices];
// Harmonics by 12 horizontal samples, for layouts decoded on a flat circle.
ZuReal32* s_decoder2D[kNumOrderIndices];
ZuReal32* s_encoder_t[kNumOrderIndices];

// Index 0 gives 4 harmonics and index 4 gives 36, which is why the local harmonic arrays below
// hold 36.
ZuUInt32 NumHarmonics(ZuUInt32 in_uOrderIndex) { return (in_uOrderIndex + 2) * (in_uOrderIndex + 2); }

// Clears each slot after freeing it, so it can run twice or on a half-built set.
void FreeShared() {
  for (ZuUInt32 i = 0; i < kNumOrderIndices; ++i) {
    ZuReal32** slots[3] = {&s_decoder3D[i], &s_decoder2D[i], &s_encoder_t[i]};
    for (ZuReal32** p : slots) {
      if (*p) ZU::MemoryMgr::Free(ZuMemID_Object, *p);
      *p = nullptr;
    }
  }
}

ZuReal32* AllocFloats(ZuUInt32 in_uCount) {
  return static_cast<ZuReal32*>(ZU::MemoryMgr::Malign(ZuMemID_Object, sizeof(ZuReal32) * in_uCount, 16));
}

}  // namespace

namespace SpeakerPan {
namespace Ambisonics {

// Each harmonic is the product of a horizontal part (C or S), a vertical part (P) and a
// normalising factor. The direction must have unit length, since nothing here normalises it.
void ComputeSN3DSphericalHarmonics(ZuReal32 x, ZuReal32 y, ZuReal32 z, ZuUInt32 in_uOrder, ZuUInt32 in_uStrideOut,
                                   ZuReal32* out) {
  if (in_uOrder > kMaxOrder) in_uOrder = kMaxOrder;
  const ZuReal32 X = z, Y = -x, Z = y;
  out[0] = 1.f;
  if (in_uOrder == 0) return;
  // cos^m(el) cos(m az) and cos^m(el) sin(m az) from the horizontal components.
  ZuReal32 C[kMaxOrder + 1], S[kMaxOrder + 1];
  C[0] = 1.f;
  S[0] = 0.f;
  // Each step multiplies by X + iY, which replaces a sine and cosine per multiple of the azimuth.
  // For X = 0.6 and Y = 0.8, C[2] = 0.36 - 0.64 = -0.28 and S[2] = 0.48 + 0.48 = 0.96.
  for (ZuUInt32 m = 0; m < in_uOrder; ++m) {
    C[m + 1] = X * C[m] - Y * S[m];
    S[m + 1] = X * S[m] + Y * C[m];
  }
  // P[n][m]: the associated Legendre function of sin(el) over cos^m(el), without the phase factor.
  ZuReal32 P[kMaxOrder + 1][kMaxOrder + 1];
  ZuReal32 dfact = 1.f;
  // The diagonal starts each column with 1, 1, 3, 15 and so on, and the recurrence climbs from
  // there using the two degrees below. For Z = 0.5, P[2][0] = (3 x 0.5 x 0.5 - 1) / 2 = -0.125.
  for (ZuUInt32 m = 0; m <= in_uOrder; ++m) {
    P[m][m] = dfact;
    dfact *= (ZuReal32)(2 * m + 1);
    if (m + 1 <= in_uOrder) P[m + 1][m] = (ZuReal32)(2 * m + 1) * Z * P[m][m];
    for (ZuUInt32 n = m + 2; n <= in_uOrder; ++n)
      P[n][m] = ((ZuReal32)(2 * n - 1) * Z * P[n - 1][m] - (ZuReal32)(n + m - 1) * P[n - 2][m]) / (ZuReal32)(n - m);
  }
  // True within about 5.7 degrees of straight up or down. From degree 2 on, just the centre
  // harmonic is then kept, as y to the power n: for y = -1 it is 1 at degree 2 and -1 at degree 3.
  const bool bPole = y * y >= 0.99f;
  for (ZuUInt32 n = 1; n <= in_uOrder; ++n) {
    // The centre of degree n in ACN order; cosine terms go m places above it and sine terms m
    // places below. For n = 2 and m = 1 these are harmonics 7 and 5.
    const ZuUInt32 c = n * n + n;
    if (bPole && n >= 2) {
      ZuReal32 yn = 1.f;
      for (ZuUInt32 k = 0; k < n; ++k) yn *= y;
      for (ZuUInt32 k = n * n; k <= n * n + 2 * n; ++k) out[k * in_uStrideOut] = 0.f;
      out[c * in_uStrideOut] = yn;
      continue;
    }
    out[c * in_uStrideOut] = P[n][0];
    for (ZuUInt32 m = 1; m <= n; ++m) {
      const ZuReal32 f = kSn3d[n - 1][m - 1] * P[n][m];
      out[(c + m) * in_uStrideOut] = f * C[m];
      out[(c - m) * in_uStrideOut] = f * S[m];
    }
  }
}

ZuUInt32 GetNumChannelsToOrderMinusOne(ZuUInt32 in_uNumChannels) { return OrderIndexOfCount(in_uNumChannels); }

// Harmonics are listed in rising order, so the last entry has the highest degree;
// AddDirectionToRow relies on this. A count that matches no order gives 0 and leaves the output
// untouched.
ZuUInt32 ChannelHarmonics(ZuUInt32 in_uNumChannels, ZuUInt32* out_pAcn, ZuUInt32 in_uMax) {
  const ZuUInt32 i = OrderIndexOfCount(in_uNumChannels);
  if (i == kNoOrder) return 0;
  const ZuUInt32 uSkip = SkipMaskOfCount(in_uNumChannels), uLimit = NumHarmonics(i);
  ZuUInt32 c = 0;
  for (ZuUInt32 acn = 0; acn < uLimit && c < in_uNumChannels && c < in_uMax; ++acn)
    if (acn >= 32 || !((uSkip >> acn) & 1u)) out_pAcn[c++] = acn;  // masks cover the first 32 harmonics
  return c;
}

void AddDirectionToRow(ZuReal32 x, ZuReal32 y, ZuReal32 z, ZuReal32 in_fGain, ZuUInt32 in_uNumChannels,
                       ZuReal32* io_pRow) {
  ZuUInt32 acn[36];
  const ZuUInt32 uNum = ChannelHarmonics(in_uNumChannels, acn, 36);
  if (!uNum) return;
  ZuReal32 h[36];
  // The last harmonic sets the order to compute: ACN 8 has degree 2, so nine values are filled.
  ComputeSN3DSphericalHarmonics(x, y, z, DegreeOfAcn(acn[uNum - 1]), 1, h);
  for (ZuUInt32 c = 0; c < uNum; ++c) io_pRow[c] += in_fGain * h[acn[c]];
}

void EncodeToAmbisonics(ZuReal32 az, ZuReal32 el, ZuReal32* out_pVolumes, ZuUInt32 in_numHarmonics) {
  // Cleared first because AddDirectionToRow adds to the row, and channels without a harmonic must
  // end at 0.
  for (ZuUInt32 c = 0; c < in_numHarmonics; ++c) out_pVolumes[c] = 0.f;
  const ZuReal32 ce = cosf(el);
  AddDirectionToRow(ce * sinf(az), sinf(el), ce * cosf(az), 1.f, in_numHarmonics, out_pVolumes);
}

// Starting sample s at out + s with a stride of S gives one row per harmonic: harmonic h of sample
// s lands at out[h * S + s].
void ComputeEncoderTransposed(ZuUInt32 in_uOrder, const ZuReal32 (*in_samples)[4], ZuUInt32 S, ZuReal32* out) {
  for (ZuUInt32 s = 0; s < S; ++s)
    ComputeSN3DSphericalHarmonics(in_samples[s][0], in_samples[s][1], in_samples[s][2], in_uOrder, S, out + s);
}

void ComputeDecoderMatrix(ZuUInt32 in_uOrderIndex, const ZuReal32 (*in_samples)[4], ZuUInt32 S, ZuReal32* out) {
  ComputeEncoderTransposed(in_uOrderIndex + 1, in_samples, S, out);
  for (ZuUInt32 h = 0; h < NumHarmonics(in_uOrderIndex); ++h) {
    // The mean square of an SN3D harmonic over the sphere is 1 / (2n + 1), so this factor lets
    // decoding followed by an averaged encoding return the original signal. Harmonic 0 is scaled
    // by 1, harmonics 1 to 3 by 3, and 4 to 8 by 5.
    const ZuReal32 f = (ZuReal32)(2 * DegreeOfAcn(h) + 1);
    for (ZuUInt32 s = 0; s < S; ++s) out[h * S + s] *= f;
  }
}

// The input is read in full again for each harmonic, so the output must not overlap it. No
// division by S takes place here; callers who want an average scale the input first.
void EncodeAmbisonicVector(const ZuReal32* in_pEncoder, ZuUInt32 S, ZuUInt32 in_uNumHarmonics, const ZuReal32* in_pIn,
                           ZuReal32* out) {
  for (ZuUInt32 h = 0; h < in_uNumHarmonics; ++h) {
    ZuReal32 acc = 0.f;
    for (ZuUInt32 s = 0; s < S; ++s) acc += in_pEncoder[h * S + s] * in_pIn[s];
    out[h] = acc;
  }
}

// D has one row per harmonic and one column per speaker. The output must not overlap y.
void DecodeAmbisonicVector(const ZuReal32* D, ZuUInt32 in_uNumHarmonics, ZuUInt32 in_uNumSpeakers, const ZuReal32* y,
                           ZuReal32* out) {
  for (ZuUInt32 j = 0; j < in_uNumSpeakers; ++j) {
    ZuReal32 acc = 0.f;
    for (ZuUInt32 h = 0; h < in_uNumHarmonics; ++h) acc += D[h * in_uNumSpeakers + j] * y[h];
    out[j] = acc;
  }
}

const ZuReal32* GetReWeights(ZuUInt32 in_uOrderIndex) {
  return in_uOrderIndex < kNumOrderIndices ? kWeightsRE3D[in_uOrderIndex] : nullptr;
}

const ZuReal32 (*GetSampling3D(ZuUInt32 in_uOrderIndex, ZuUInt32& out_uNumSamples))[4] {
  return Sampling3D(in_uOrderIndex, out_uNumSamples);
}

const ZuReal32* GetSampledHarmonics3D(ZuUInt32 i) { return i < kNumOrderIndices ? s_decoder3D[i] : nullptr; }
const ZuReal32* GetSampledHarmonics2D(ZuUInt32 i) { return i < kNumOrderIndices ? s_decoder2D[i] : nullptr; }
const ZuReal32* GetEncoderTransposed(ZuUInt32 i) { return i < kNumOrderIndices ? s_encoder_t[i] : nullptr; }

}  // namespace Ambisonics
}  // namespace SpeakerPan

using namespace SpeakerPan::Ambisonics;

// Builds all the tables or none: one failed allocation frees the whole set. Freeing at the start
// lets a repeated call replace the tables without leaking them.
ZURESULT CZuSpeakerPan::Init() {
  FreeShared();
  for (ZuUInt32 i = 0; i < kNumOrderIndices; ++i) {
    ZuUInt32 S = 0;
    const ZuReal32(*pSamples)[4] = Sampling3D(i, S);
    const ZuUInt32 H = NumHarmonics(i);
    s_decoder3D[i] = AllocFloats(H * S);
    s_encoder_t[i] = AllocFloats(H * S);
    s_decoder2D[i] = AllocFloats(H * 12);
    if (!s_decoder3D[i] || !s_encoder_t[i] || !s_decoder2D[i]) {
      FreeShared();
      return ZU_InsufficientMemory;
    }
    ComputeDecoderMatrix(i, pSamples, S, s_decoder3D[i]);
    ComputeEncoderTransposed(i + 1, pSamples, S, s_encoder_t[i]);
    ZuReal32* D2 = s_decoder2D[i];
    ComputeEncoderTransposed(i + 1, kSampling2D12, 12, D2);
    for (ZuUInt32 h = 1; h < H; ++h) {
      const ZuUInt32 n = DegreeOfAcn(h);
      // A flat decoder keeps just the first and last harmonic of each degree, for example 4 and 8
      // for degree 2; the others become 0. Row 0 is left at 1 by the loop's start.
      const bool bSectoral = h == n * n || h == n * n + 2 * n;
      // Converts SN3D to the 2D scale. It is applied squared: once for the sampled harmonic and
      // once for the SN3D signal that the decoder is fed.
      const ZuReal32 f = kSn3dToN3d[n] * kN3dToN2d[n];
      for (ZuUInt32 s = 0; s < 12; ++s) D2[h * 12 + s] = bSectoral ? D2[h * 12 + s] * (f * f) : 0.f;
    }
  }
  return ZU_Success;
}

void CZuSpeakerPan::Term() { FreeShared(); }

void CZuSpeakerPan::EncodeToAmbisonics(ZuReal32 in_fAzimuth, ZuReal32 in_fElevation, ZuReal32* out_pRow,
                                       ZuUInt32 in_uNumChannels) {
  SpeakerPan::Ambisonics::EncodeToAmbisonics(in_fAzimuth, in_fElevation, out_pRow, in_uNumChannels);
}

// An index outside the tables leaves the output untouched, while a table that was not built gives
// zeros. The input must hold one value per sample of that order.
void CZuSpeakerPan::EncodeVector(ZuUInt32 in_uOrderIndex, const ZuReal32* in_pSampled, ZuReal32* out_pHarmonics) {
  const ZuReal32* pEnc = GetEncoderTransposed(in_uOrderIndex);
  if (in_uOrderIndex >= kNumOrderIndices) return;
  const ZuUInt32 H = NumHarmonics(in_uOrderIndex);
  if (!pEnc) {
    memset(out_pHarmonics, 0, sizeof(ZuReal32) * H);
    return;
  }
  ZuUInt32 S = 0;
  Sampling3D(in_uOrderIndex, S);
  EncodeAmbisonicVector(pEnc, S, H, in_pSampled, out_pHarmonics);
}

// A count that is no ambisonic layout gives 0 points and kNoOrder.
void CZuSpeakerPan::GetDecodingMatrixShape(ZuChannelConfig in_inputConfig, ZuUInt32& out_uNumPoints,
                                           ZuUInt32& out_uOrderIndex) {
  out_uOrderIndex = OrderIndexOfCount(in_inputConfig.uNumChannels);
  out_uNumPoints = 0;
  if (out_uOrderIndex != kNoOrder) Sampling3D(out_uOrderIndex, out_uNumPoints);
}

ZURESULT CZuSpeakerPan::CopyDecoderInto(ZuUInt32 in_uOrderIndex, ZuReal32* out_pDecoder) {
  const ZuReal32* D = GetSampledHarmonics3D(in_uOrderIndex);
  if (!D) return ZU_Fail;
  ZuUInt32 S = 0;
  Sampling3D(in_uOrderIndex, S);
  // Rows are padded to a multiple of four floats, so 26 samples would take 28 with two zeros at
  // the end. The caller's buffer must hold the padded size for each harmonic.
  const ZuUInt32 uRow = (S + 3u) & ~3u;
  for (ZuUInt32 h = 0; h < NumHarmonics(in_uOrderIndex); ++h) {
    memcpy(out_pDecoder + h * uRow, D + h * S, sizeof(ZuReal32) * S);
    for (ZuUInt32 s = S; s < uRow; ++s) out_pDecoder[h * uRow + s] = 0.f;
  }
  return ZU_Success;
}

// Fills one row per input channel and one column per output channel. Mono and stereo use fixed
// matrices; other layouts are computed once per pair of configurations and then copied from the
// cache. The output is zeroed first, so the early returns before the computation leave silence.
void CZuSpeakerPan::DecodeAmbisonicsBasic(ZuChannelConfig in_inputConfig, ZuChannelConfig in_outputConfig,
                                          ZuReal32* out_mxVolumes, SpeakerInfo* in_pSpeakerInfo) {
  const ZuUInt32 uRow = RowSize(in_outputConfig);
  const ZuUInt32 nIn = in_inputConfig.uNumChannels;
  if (nIn) memset(out_mxVolumes, 0, sizeof(ZuReal32) * nIn * uRow);
  const ZuUInt32 i = OrderIndexOfCount(nIn);
  if (i == kNoOrder || !IsConsistent(in_outputConfig)) return;
  const ZuChannelConfig noLfe = ZU::ChannelConfig::RemoveLFE(in_outputConfig);
  const ZuUInt32 nOut = noLfe.uNumChannels;
  if (nOut == 1) {
    // Mono takes the omnidirectional harmonic alone.
    out_mxVolumes[0] = 1.f;
    return;
  }
  const bool bStandard = in_outputConfig.eConfigType == ZU_ChannelConfigType_Standard;
  // Stereo, with or without a centre, gets half of channel 0 plus or minus half of channel 1,
  // which is taken as the left axis. A source hard left has 1 in both, giving 1 on the left and 0
  // on the right; a centre channel stays silent.
  if (bStandard && (noLfe.uChannelMask & ~ZU_SPEAKER_FRONT_CENTER) == ZU_SPEAKER_SETUP_STEREO) {
    const ZuUInt32 l = 0, r = 1;
    out_mxVolumes[l] = 0.5f;
    out_mxVolumes[r] = 0.5f;
    if (nIn > 1) {
      out_mxVolumes[uRow + l] = 0.5f;
      out_mxVolumes[uRow + r] = -0.5f;
    }
    return;
  }
  if (!in_pSpeakerInfo || nOut == 0) return;
  // Held until the function returns, so the search, the computation and the new entry form one
  // step and two threads cannot add the same pair twice.
  ZuAutoLock<CZuLock> lock(in_pSpeakerInfo->m_lockPanCache);
  for (ZuUInt32 k = 0; k < in_pSpeakerInfo->m_mapConfig2DecodeMx.Length(); ++k) {
    const SpeakerInfo::DecodeMxEntry& e = in_pSpeakerInfo->m_mapConfig2DecodeMx[k];
    if (ZU::ChannelConfig::IsEqual(e.key.in, in_inputConfig) && ZU::ChannelConfig::IsEqual(e.key.out, in_outputConfig)) {
      memcpy(out_mxVolumes, e.pMx, sizeof(ZuReal32) * nIn * uRow);
      return;
    }
  }
  ZuUInt32 acn[36];
  const ZuUInt32 uRows = ChannelHarmonics(nIn, acn, 36);
  ZuUInt32 S = 0;
  const ZuReal32(*pSamples)[4] = Sampling3D(i, S);
  const ZuReal32* D = GetSampledHarmonics3D(i);
  if (!D) return;
  if (!bStandard) {
    // One column per sample of the sphere.
    for (ZuUInt32 h = 0; h < uRows; ++h)
      for (ZuUInt32 s = 0; s < S && s < in_outputConfig.uNumChannels; ++s)
        out_mxVolumes[h * uRow + s] = D[acn[h] * S + s];
  } else {
    ZuReal32 gains[32];
    if (nOut > 32) return;
    const ZuReal32* pWeights;
    ZuReal32 fScale;
    // These channel bits choose the path: with one of them set, the whole sphere is sampled and
    // panned through the VBAP map; otherwise 12 samples on the horizontal circle are enough.
    if (in_outputConfig.uChannelMask & 0xFF9C0u) {
      const ZuVBAPMap* pMap = static_cast<const ZuVBAPMap*>(in_pSpeakerInfo->GetPanCache(noLfe));
      if (!pMap) return;
      pWeights = kWeightsRE3D[i];
      // The solid angle that each of S evenly spread samples stands for; the flat path uses its
      // share of the circle instead.
      fScale = 4.f * kPi / (ZuReal32)S;
      for (ZuUInt32 s = 0; s < S; ++s) {
        // The sample is passed in ambisonic axes: front, left, up.
        pMap->ComputeVBAPSquared(pSamples[s][2], -pSamples[s][0], pSamples[s][1], nOut, gains);
        ZuReal32 sum = 0.f;
        for (ZuUInt32 j = 0; j < nOut; ++j) sum += gains[j];
        // Gives each sample a total power of 1 / S before the square root turns power into gain.
        // With S = 10 and squared gains 0.3 and 0.1, inv is 0.25 and the powers become 0.075 and
        // 0.025. A sample that reaches no speaker gets 0 instead of a division by zero.
        const ZuReal32 inv = sum > 0.f ? 1.f / (sum * (ZuReal32)S) : 0.f;
        for (ZuUInt32 j = 0; j < nOut; ++j) gains[j] = sqrtf(gains[j] * inv);
        // Accumulates the product of decoder and speaker gains one sample at a time, so the gains
        // of a single sample are all that need storing.
        for (ZuUInt32 h = 0; h < uRows; ++h) {
          const ZuReal32 d = D[acn[h] * S + s];
          for (ZuUInt32 j = 0; j < nOut; ++j) out_mxVolumes[h * uRow + j] += d * gains[j];
        }
      }
    } else {
      if (in_pSpeakerInfo->EnsurePanCacheExists(in_outputConfig) != ZU_Success) return;
      const ZuReal32* pArcs = static_cast<const ZuReal32*>(in_pSpeakerInfo->GetPanCache(noLfe));
      const ZuReal32* D2 = GetSampledHarmonics2D(i);
      if (!pArcs || !D2 || nOut > 7) return;
      pWeights = kWeightsRE2D[i];
      fScale = 2.f * kPi / 12.f;
      for (ZuUInt32 s = 0; s < 12; ++s) {
        // AddPowerVbap2d adds to the gains, so the previous sample's values must be cleared. Its
        // 1/12 share is a power, hence the square root afterwards.
        for (ZuUInt32 j = 0; j < nOut; ++j) gains[j] = 0.f;
        const ZuVector p{kSampling2D12[s][0], kSampling2D12[s][1], kSampling2D12[s][2]};
        AddPowerVbap2d(pArcs, GetNum2dArcs(nOut), p, 1.f / 12.f, Vbap2dIndexMap(nOut), gains);
        for (ZuUInt32 j = 0; j < nOut; ++j) gains[j] = sqrtf(gains[j]);
        for (ZuUInt32 h = 0; h < uRows; ++h) {
          const ZuReal32 d = D2[acn[h] * 12 + s];
          for (ZuUInt32 j = 0; j < nOut; ++j) out_mxVolumes[h * uRow + j] += d * gains[j];
        }
      }
    }
    // The weight depends on the degree alone, so harmonics 1 to 3 share one factor and the balance
    // between speakers within a row is unchanged.
    for (ZuUInt32 h = 0; h < uRows; ++h) {
      const ZuReal32 f = fScale * pWeights[DegreeOfAcn(acn[h])];
      for (ZuUInt32 j = 0; j < nOut; ++j) out_mxVolumes[h * uRow + j] *= f;
    }
  }
  // The cache keeps its own copy, filled in before the lock is released. If the copy or its entry
  // cannot be made, the copy is freed and the caller receives zeros.
  ZuReal32* pStored = AllocFloats(nIn * uRow);
  SpeakerInfo::DecodeMxEntry* pEntry = pStored ? in_pSpeakerInfo->m_mapConfig2DecodeMx.AddLast() : nullptr;
  if (!pEntry) {
    if (pStored) ZU::MemoryMgr::Free(ZuMemID_Object, pStored);
    memset(out_mxVolumes, 0, sizeof(ZuReal32) * nIn * uRow);
    return;
  }
  memcpy(pStored, out_mxVolumes, sizeof(ZuReal32) * nIn * uRow);
  pEntry->key.in = in_inputConfig;
  pEntry->key.out = in_outputConfig;
  pEntry->pMx = pStored;
}

// Combines the matrices of several rays without summing them. Each ray's row is decoded to points
// on the sphere, the value of largest magnitude is kept at each point, and the result is encoded
// back into harmonics. With no rays, or an output that has no decoder, the result stays zero.
void CZuSpeakerPan::MultiDirectionAmbisonicPan(ZuChannelConfig in_inputConfig, ZuChannelConfig in_outputConfig,
                                               const ZuReal32* in_pMatrices, ZuUInt32 in_uMatrixFloats,
                                               const ZuReal32* in_pWeights, ZuUInt32 in_uNumRays,
                                               ZuReal32* out_pResult) {
  const ZuUInt32 uRow = RowSize(in_outputConfig);
  const ZuUInt32 nIn = in_inputConfig.uNumChannels;
  if (nIn) memset(out_pResult, 0, sizeof(ZuReal32) * nIn * uRow);
  const ZuUInt32 i = OrderIndexOfCount(in_outputConfig.uNumChannels);
  const ZuReal32* D = GetSampledHarmonics3D(i);
  if (!D || in_uNumRays == 0) return;
  ZuUInt32 acn[36];
  const ZuUInt32 uCols = ChannelHarmonics(in_outputConfig.uNumChannels, acn, 36);
  ZuUInt32 S = 0;
  Sampling3D(i, S);
  // EncodeVector sums over the samples, so this turns the sum into an average, matching the 2n + 1
  // factor in the decoder.
  const ZuReal32 fInvS = 1.f / (ZuReal32)S;
  for (ZuUInt32 r = 0; r < nIn; ++r) {
    // Limits a sampling to 64 points.
    ZuReal32 v[64];
    for (ZuUInt32 s = 0; s < S; ++s) v[s] = 0.f;
    for (ZuUInt32 k = 0; k < in_uNumRays; ++k) {
      // The rays' matrices lie in_uMatrixFloats apart, each with rows of uRow floats.
      const ZuReal32* pRow = in_pMatrices + (size_t)k * in_uMatrixFloats + r * uRow;
      for (ZuUInt32 s = 0; s < S; ++s) {
        ZuReal32 acc = 0.f;
        for (ZuUInt32 c = 0; c < uCols; ++c) acc += pRow[c] * D[acn[c] * S + s];
        const ZuReal32 value = in_pWeights[k] * acc * fInvS;
        // Values of 0.3 and -0.5 leave -0.5, sign included, where a sum would give -0.2. On equal
        // magnitudes the earlier ray stays.
        if (fabsf(value) > fabsf(v[s])) v[s] = value;
      }
    }
    ZuReal32 h[36];
    EncodeVector(i, v, h);
    // EncodeVector returns plain ACN order, so each value is moved to the channel that carries it;
    // channels without a harmonic keep the zero set at the start.
    for (ZuUInt32 c = 0; c < uCols; ++c) out_pResult[r * uRow + c] = h[acn[c]];
  }
}
