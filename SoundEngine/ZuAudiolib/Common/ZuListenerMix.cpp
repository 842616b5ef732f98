/*
 * Builds the gain matrices that carry a connection's input channels to its output channels, one
 * row per input. GatherRays picks a listener's rays and scales their weights,
 * ComputeRayWeightsCorrection adjusts those for filtering, Apply3dTransforms turns each ray into a
 * listener-relative pose, and ComputeSpeakerMatrixWithRays pans the poses and merges the results
 * into mxDirect.pNext. Audio objects take a direct assignment instead and can get a gain
 * correction afterwards, while ComputeSpeakerMatrix pans without a listener. Working matrices live
 * in the current tick's temporary memory, and a failed allocation there falls back on the previous
 * matrix.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuListenerMix.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuMultiDirection.h"
#include "ZU/SoundEngine/Common/ZuBusCallbackMgr.h"
#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"

namespace {

const ZuReal32 kPi = 3.14159265f;
// Output speakers a height spread below the listener is not needed for: the front, centre, LFE,
// back and side speakers.
const ZuUInt32 kPlanarAndLFEMask = 0x3Fu | 0x600u;

ZuReal32 Clamp100(ZuReal32 in_v) {
  // The negated test also sends NaN to 0, which a plain comparison with 0 would let through.
  if (!(in_v > 0.f)) return 0.f;
  return in_v < 100.f ? in_v : 100.f;
}

ZuReal32 Dot3(const ZuReal32 in_row[3], const ZuVector& in_v) {
  return in_row[0] * in_v.X + in_row[1] * in_v.Y + in_row[2] * in_v.Z;
}

ZuVector Cross(const ZuVector& a, const ZuVector& b) {
  return ZuVector{a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
}

// Takes in_v as coordinates along the axes in_s, in_t and in_f and returns the same vector in the
// frame those axes are given in.
ZuVector Combine(const ZuVector& in_v, const ZuVector& in_s, const ZuVector& in_t, const ZuVector& in_f) {
  return ZuVector{in_v.X * in_s.X + in_v.Y * in_t.X + in_v.Z * in_f.X, in_v.X * in_s.Y + in_v.Y * in_t.Y + in_v.Z * in_f.Y,
                  in_v.X * in_s.Z + in_v.Y * in_t.Z + in_v.Z * in_f.Z};
}

// Only a standard configuration is stripped; the other types come back unchanged.
ZuChannelConfig WithoutLFE(ZuChannelConfig in_cfg) {
  return in_cfg.eConfigType == ZU_ChannelConfigType_Standard ? ZU::ChannelConfig::RemoveLFE(in_cfg) : in_cfg;
}

// Counts whole rows of RowStride floats, so any padding a row has is included. Allocation,
// clearing and copying must all use this size.
ZuUInt32 MatrixFloats(ZuChannelConfig in_in, ZuChannelConfig in_out) {
  return in_in.uNumChannels * ZuAudioMix::RowStride(in_out.uNumChannels);
}

// Relies on the LFE being the last channel on both sides. From 5.1 to 5.1 the cell is row 5,
// column 5, at index 5 * RowStride(6) + 5. It overwrites what panning left there, so it has to run
// after the pan.
void SetLFE(ZuChannelConfig in_in, ZuChannelConfig in_out, ZuReal32* io_mx) {
  if (ZU::ChannelConfig::HasLFE(in_in) && ZU::ChannelConfig::HasLFE(in_out))
    io_mx[(in_in.uNumChannels - 1) * ZuAudioMix::RowStride(in_out.uNumChannels) + in_out.uNumChannels - 1] = 1.f;
}

void Pan2D(const ZuBehavioralPositioningData& in_b, ZuChannelConfig in_in, ZuChannelConfig in_out,
           CZuSpeakerPan::SpeakerInfo* in_pSpeakers, ZuReal32* out_mx) {
  CZuSpeakerPan::GetSpeakerVolumes2DPan(in_b.panLR, in_b.panBF, in_b.panDU, in_b.center, in_b.panType, in_in, in_out,
                                        out_mx, in_pSpeakers);
}

// Null means either a size of zero or no memory left. The block belongs to the current tick, so
// callers neither free it nor keep a pointer to it.
ZuReal32* TempMatrices(ZuUInt32 in_uCount, ZuUInt32 in_uFloats) {
  const size_t bytes = (size_t)in_uCount * in_uFloats * sizeof(ZuReal32);
  if (bytes == 0) return nullptr;
  return static_cast<ZuReal32*>(
      ZU::TempAlloc::Malign(ZU::TempAlloc::Type_AudioRender, ZU::TempAlloc::Lifetime_CurrentTick, bytes, 16));
}

// A matrix that cannot be computed this frame: the object stays where it was, rather than ramping
// toward the matrix of the frame before (next and previous were swapped when it was prepared).
void KeepPreviousMatrix(ZuConnectedObject& io_object, ZuUInt32 in_uFloats) {
  if (io_object.mxDirect.pNext && io_object.mxDirect.pPrevious)
    memcpy(io_object.mxDirect.pNext, io_object.mxDirect.pPrevious, sizeof(ZuReal32) * in_uFloats);
}

}  // namespace

namespace ZuListenerMix {

// A cubic that falls over the whole range, from about 0.984 at 0 to about 0.045 at 100. It never
// reaches zero, which lets ComputeRayWeightsCorrection divide by it.
ZuReal32 LowPassEnergy(ZuReal32 in_fLPF) {
  const ZuReal32 v = Clamp100(in_fLPF);
  return ((9.302722e-07f * v - 0.00017546544f) * v - 0.0011517591f) * v + 0.9843052f;
}

// Goes above 1 from a value of about 5.6 on, so the callers cap the result with fminf.
ZuReal32 HighPassEnergy(ZuReal32 in_fHPF) {
  const ZuReal32 v = Clamp100(in_fHPF);
  return (-1.3191276e-10f * v * v + 0.0031678583f) * v + 0.98224795f;
}

// Both output arrays need room for in_rays.Length() entries. The pointers refer to elements inside
// in_rays, so that array must not be resized while they are in use. Weights of 0.5 and 0.25 come
// out as 1 and 0.5.
ZuUInt32 GatherRays(ZuVolumeDataArray& in_rays, ZuGameObjectID in_listener, ZuConnectionType in_eType,
                    ZuRayVolumeData** out_rays, ZuReal32* out_weights) {
  ZuUInt32 n = 0;
  ZuReal32 largest = 0.f;
  for (ZuUInt32 i = 0; i < in_rays.Length(); ++i) {
    ZuRayVolumeData& ray = in_rays[i];
    if (ray.m_uListenerID != in_listener) continue;
    ZuReal32 w = 1.f;
    switch (in_eType) {
      case ConnectionType_Direct: w = ray.fDryMixGain; break;
      case ConnectionType_GameDefSend: w = ray.fGameDefAuxMixGain; break;
      case ConnectionType_UserDefSend: w = ray.fUserDefAuxMixGain; break;
      default: break;
    }
    out_rays[n] = &ray;
    out_weights[n] = w;
    if (w > largest) largest = w;
    ++n;
  }
  // Dividing by a largest weight this close to zero would blow the others up, so the rays count
  // equally instead.
  if (!(largest > 1.1920929e-07f)) {
    for (ZuUInt32 i = 0; i < n; ++i) out_weights[i] = 1.f;
  } else {
    const ZuReal32 inv = 1.f / largest;
    for (ZuUInt32 i = 0; i < n; ++i) out_weights[i] *= inv;
  }
  return n;
}

// A ray filtered more than its connection loses weight and one filtered less gains some. With the
// connection at low-pass 0 and a ray at 100, both high-pass values being 0, the factor is about
// 0.045 / 0.984 = 0.045. The rays' fLPF and fHPF must be filled in beforehand.
void ComputeRayWeightsCorrection(ZuUInt32 in_uNumRays, ZuReal32 in_fLPF, ZuReal32 in_fHPF,
                                 ZuRayVolumeData* const* in_rays, ZuReal32* io_weights) {
  const ZuReal32 hConn = fminf(1.f, HighPassEnergy(in_fHPF));
  const ZuReal32 inv = 1.f / (hConn * LowPassEnergy(in_fLPF));
  for (ZuUInt32 i = 0; i < in_uNumRays; ++i) {
    const ZuRayVolumeData& r = *in_rays[i];
    io_weights[i] *= LowPassEnergy(r.fLPF) * fminf(1.f, HighPassEnergy(r.fHPF)) * inv;
  }
}

// Starts each entry from the object's own data, then applies the ray's position, orientation,
// spread, focus and channel mask. With no rays it still writes one entry, placed relative to the
// listener's origin. The rows of the listener's matrix serve as its axes, so a dot product with
// each row gives listener coordinates.
void Apply3dTransforms(const Zu3dData& in_object, ZuUInt32 in_uNumRays, ZuRayVolumeData* const* in_rays,
                       Zu3DSpatializationMode in_eObjectMode, Zu3DSpatializationMode in_eInstanceMode,
                       const CZuListener& in_listener, CZuConversionTable* in_pSpreadCurve,
                       CZuConversionTable* in_pFocusCurve, Zu3dData* out_data) {
  const ZuUInt32 n = in_uNumRays ? in_uNumRays : 1;
  const ZuReal32(*L)[3] = in_listener.Matrix;
  for (ZuUInt32 i = 0; i < n; ++i) {
    Zu3dData& e = out_data[i];
    // Without a spatialised listener direction has no meaning: each entry gets the same neutral
    // pose and full channel mask, and its other fields are not written.
    if (!in_listener.data.bSpatialized) {
      e.xform.orientationFront = ZuVector{0.f, 0.f, 1.f};
      e.xform.orientationTop = ZuVector{0.f, 1.f, 0.f};
      e.xform.position = ZuVector64{0., 0., 0.};
      e.spread = 1.f;
      e.focus = 1.f;
      e.uEmitterChannelMask = ~(ZuChannelMask)0;
      continue;
    }
    e = in_object;
    // Identity axes and no offset stay in force when the instance is not spatialised or there is
    // no ray. Rays that carry position only keep the identity axes too.
    ZuVector S{1.f, 0.f, 0.f}, T{0.f, 1.f, 0.f}, F{0.f, 0.f, 1.f}, offset{0.f, 0.f, 0.f};
    if (in_eInstanceMode != ZU_SpatializationMode_None && in_uNumRays) {
      const ZuRayVolumeData& ray = *in_rays[i];
      if (in_eInstanceMode == ZU_SpatializationMode_PositionAndOrientation) {
        const ZuVector& ef = ray.emitter.orientationFront;
        const ZuVector& et = ray.emitter.orientationTop;
        // The side axis is top x front: top (0,1,0) and front (0,0,1) give (1,0,0), matching the
        // identity axes above.
        const ZuVector es = Cross(et, ef);
        S = ZuVector{Dot3(L[0], es), Dot3(L[1], es), Dot3(L[2], es)};
        T = ZuVector{Dot3(L[0], et), Dot3(L[1], et), Dot3(L[2], et)};
        F = ZuVector{Dot3(L[0], ef), Dot3(L[1], ef), Dot3(L[2], ef)};
      }
      // The difference is taken in 64 bits and narrowed afterwards, so that positions far from the
      // world's origin keep their precision.
      const ZuVector64& lp = in_listener.data.position.position;
      const ZuVector d{(ZuReal32)(ray.emitter.position.X - lp.X), (ZuReal32)(ray.emitter.position.Y - lp.Y),
                       (ZuReal32)(ray.emitter.position.Z - lp.Z)};
      // Shrinks the offset by the ray's scaling factor: 20 units at a factor of 2 are treated as
      // 10, for the curves below as well as for panning.
      const ZuReal32 inv = 1.f / ray.fScalingFactor;
      offset = ZuVector{Dot3(L[0], d) * inv, Dot3(L[1], d) * inv, Dot3(L[2], d) * inv};
      // The ray's own spread counts only when neither curve is given. Once one of them exists, the
      // missing one contributes 0.
      ZuReal32 spread = ray.fSpread, focus = 0.f;
      if (in_pSpreadCurve || in_pFocusCurve) {
        const ZuReal32 D = sqrtf(offset.X * offset.X + offset.Y * offset.Y + offset.Z * offset.Z);
        spread = in_pSpreadCurve ? in_pSpreadCurve->Convert(D) : 0.f;
        focus = in_pFocusCurve ? in_pFocusCurve->Convert(D) : 0.f;
      }
      // Curve and aperture values are percentages and the smaller one wins: spread 50 with
      // aperture 30 scales the object's spread by 0.3.
      e.spread *= fminf(spread, ray.fAperture) * 0.01f;
      e.focus *= focus * 0.01f;
      e.uEmitterChannelMask &= ray.uEmitterChannelMask;
    }
    // The object's pose is read along the emitter's axes and then shifted. With S = (0,0,-1) and
    // offset (0,0,5), an object at (1,0,0) lands at (0,0,4). Without an object mode the object
    // sits on the emitter and takes its orientation.
    if (in_eObjectMode != ZU_SpatializationMode_None) {
      e.xform.orientationFront = Combine(in_object.xform.orientationFront, S, T, F);
      e.xform.orientationTop = Combine(in_object.xform.orientationTop, S, T, F);
      const ZuVector p{(ZuReal32)in_object.xform.position.X, (ZuReal32)in_object.xform.position.Y,
                       (ZuReal32)in_object.xform.position.Z};
      const ZuVector m = Combine(p, S, T, F);
      e.xform.position = ZuVector64{(ZuReal64)(m.X + offset.X), (ZuReal64)(m.Y + offset.Y), (ZuReal64)(m.Z + offset.Z)};
    } else {
      e.xform.orientationFront = F;
      e.xform.orientationTop = T;
      e.xform.position = ZuVector64{offset.X, offset.Y, offset.Z};
    }
  }
}

// The caller clears the matrices first, because the panner call can be skipped and the blend reads
// the cells either way. The buffer must hold max(1, n) + 1 matrices whenever panSpatMix is below
// 1.
void ComputeSpeakerMatrices_3DSpat(const ZuBehavioralPositioningData& in_behavioral, const Zu3dData* in_data,
                                   ZuUInt32 in_uNumRays, ZuChannelConfig in_input, ZuChannelConfig in_inputNoLFE,
                                   ZuChannelConfig in_output, ZuUInt32 in_uStride,
                                   CZuSpeakerPan::SpeakerInfo* in_pSpeakers, ZuReal32* out_matrices) {
  const ZuUInt32 n = in_uNumRays ? in_uNumRays : 1;
  const bool bHeight = in_behavioral.enableHeightSpread && in_output.eConfigType == ZU_ChannelConfigType_Standard;
  // True when the layout has a speaker outside the planar set. Such a layout can place sources
  // above the listener, so only those below need extra spread.
  const bool bBelowOnly = (in_output.uChannelMask & ~kPlanarAndLFEMask) != 0;
  const ZuUInt32 uRow = ZuAudioMix::RowStride(in_output.uNumChannels);
  for (ZuUInt32 i = 0; i < n; ++i) {
    // Works on a copy, so the widened spread does not reach the caller's in_data.
    ZuPositioningData pos;
    pos.threeD = in_data[i];
    pos.behavioral = in_behavioral;
    if (bHeight) {
      const ZuVector64& p = pos.threeD.xform.position;
      const ZuReal32 y = (ZuReal32)p.Y;
      const ZuReal32 len2 = (ZuReal32)(p.X * p.X + p.Y * p.Y + p.Z * p.Z);
      // A source exactly at the listener has no elevation, and the test avoids dividing by zero.
      if (len2 > 0.f) {
        ZuReal32 s = pos.threeD.spread;
        // Spread is only ever raised here. A planar layout uses the squared sine of the elevation,
        // above or below alike: position (0,3,4) gives 9 / 25 = 0.36. Otherwise the angle below
        // the horizon over pi is used: straight down gives 0.5, 30 degrees below gives about 0.17.
        if (!bBelowOnly)
          s = fmaxf(s, y * y / len2);
        else if (y < 0.f)
          s = fmaxf(s, ZuMath::FastAsin(-y / sqrtf(len2)) / kPi);
        pos.threeD.spread = s;
      }
    }
    ZuReal32* pMx = out_matrices + (size_t)i * in_uStride;
    if (in_inputNoLFE.uNumChannels && in_pSpeakers)
      CZuSpeakerPan::ComputeSpeakerMatrices_3DSpat(pos, in_input, in_inputNoLFE, in_output, uRow, in_pSpeakers, pMx);
  }
  // At a mix of 1 the 3D matrices are final and the scratch matrix is not touched.
  if (!(in_behavioral.panSpatMix < 1.f)) return;
  ZuReal32* p2D = out_matrices + (size_t)n * in_uStride;
  memset(p2D, 0, sizeof(ZuReal32) * in_uStride);
  Pan2D(in_behavioral, in_input, in_output, in_pSpeakers, p2D);
  // With panSpatMix at 0.75, a 3D cell of 0.8 and a 2D cell of 0.4 give 0.6 + 0.1 = 0.7.
  const ZuReal32 a = in_behavioral.panSpatMix, b = 1.f - a;
  for (ZuUInt32 i = 0; i < n; ++i) {
    ZuReal32* pMx = out_matrices + (size_t)i * in_uStride;
    for (ZuUInt32 k = 0; k < in_uStride; ++k) pMx[k] = pMx[k] * a + p2D[k] * b;
  }
}

// Works in stages: one matrix per ray, the LFE cell, the listener's own speaker gains, then the
// weighted merge into pNext. ZU_Fail leaves pNext untouched. The order matters because the merge
// must see finished matrices.
ZURESULT ComputeSpeakerMatrixWithRays(const CZuListener& in_listener, ZuUInt32 in_uNumRays,
                                      ZuRayVolumeData* const* /*in_rays: their 3D data carries them*/,
                                      const ZuReal32* in_weights,
                                      const Zu3dData* in_data, bool in_bForce, ZuChannelConfig in_input,
                                      const ZuMixConnection& in_connection, ZuConnectedObject& io_object,
                                      const ZuMixInstance& in_instance) {
  ZuReal32* pNext = io_object.mxDirect.pNext;
  const ZuChannelConfig out = io_object.GetOutputConfig();
  const ZuUInt32 uStride = MatrixFloats(in_input, out);
  if (!pNext || uStride == 0) return ZU_Fail;
  const ZuChannelConfig inNoLFE = WithoutLFE(in_input);
  // Without rays one matrix is still panned and used at weight 1.
  const ZuUInt32 n = in_uNumRays ? in_uNumRays : 1;
  // One matrix per ray and a scratch one: sized by rays x channels, so not on the audio thread's stack.
  ZuReal32* pMx = TempMatrices(n + 1, uStride);
  if (!pMx) {
    KeepPreviousMatrix(io_object, uStride);
    return ZU_InsufficientMemory;
  }
  // Some branches below fill only part of the cells or none, and the merge reads them all.
  memset(pMx, 0, sizeof(ZuReal32) * (size_t)(n + 1) * uStride);
  const ZuBehavioralPositioningData& b = io_object.metadata.positioning.behavioral;
  const bool bObjectSpatialized = b.spatMode != ZU_SpatializationMode_None;
  const ZuUInt32 uRow = ZuAudioMix::RowStride(out.uNumChannels);

  // An input of nothing but LFE has no channel to pan; only SetLFE applies to it.
  if (inNoLFE.uNumChannels) {
    if (!in_listener.data.bSpatialized) {
      // Spreads each input evenly over the columns ahead of the output's LFE. Stereo into 5.1
      // gives 1 / (1.414 * 5), about 0.14 per cell. Other configuration types take the sound in
      // their first channel only, at 1 / sqrt(inputs). If uCols is 0 the loops write nothing, so
      // the infinite quotient is not used.
      const ZuReal32 fRoot = sqrtf((ZuReal32)inNoLFE.uNumChannels);
      const bool bSpeakers = out.eConfigType == ZU_ChannelConfigType_Anonymous ||
                             out.eConfigType == ZU_ChannelConfigType_Standard;
      const ZuUInt32 uCols = bSpeakers ? WithoutLFE(out).uNumChannels : (out.uNumChannels ? 1u : 0u);
      const ZuReal32 g = bSpeakers ? 1.f / (fRoot * (ZuReal32)uCols) : 1.f / fRoot;
      for (ZuUInt32 r = 0; r < n; ++r)
        for (ZuUInt32 row = 0; row < in_input.uNumChannels; ++row)
          for (ZuUInt32 c = 0; c < uCols; ++c) pMx[(size_t)r * uStride + row * uRow + c] = g;
    } else if (!bObjectSpatialized) {
      // With several rays the previous matrix would be their combination rather than a plain pan,
      // so it is taken over for a single ray only. A forced update or a connection that was silent
      // pans anew.
      if (!in_bForce && in_uNumRays == 1 && !in_connection.m_bPrevSilent && io_object.mxDirect.pPrevious)
        memcpy(pMx, io_object.mxDirect.pPrevious, sizeof(ZuReal32) * uStride);
      else
        Pan2D(b, in_input, out, in_instance.pSpeakers, pMx);
      // A 2D pan does not depend on direction, so the first matrix serves every ray.
      for (ZuUInt32 r = 1; r < n; ++r) memcpy(pMx + (size_t)r * uStride, pMx, sizeof(ZuReal32) * uStride);
    } else if (in_instance.pSpeakers) {
      ComputeSpeakerMatrices_3DSpat(b, in_data, in_uNumRays, in_input, inNoLFE, out, uStride, in_instance.pSpeakers,
                                    pMx);
    }
  }
  // Runs after each of the branches above, since they may have written to the LFE cell.
  for (ZuUInt32 r = 0; r < n; ++r) SetLFE(in_input, out, pMx + (size_t)r * uStride);

  const ZuReal32* pOffsets = in_listener.pUserDefinedSpeakerGains;
  // Speakers are matched by mask bits, which calls for a standard configuration on both sides.
  if (pOffsets && bObjectSpatialized && in_input.eConfigType == ZU_ChannelConfigType_Standard &&
      out.eConfigType == ZU_ChannelConfigType_Standard) {
    ZuReal32 gains[32];
    const ZuUInt32 uOffsetMask = in_listener.userDefinedConfig.uChannelMask;
    ZuUInt32 bits = out.uChannelMask, c = 0;
    for (; bits && c < 32; bits &= bits - 1, ++c) {
      const ZuUInt32 bit = bits & (~bits + 1u);
      // pOffsets holds one gain per bit set in the listener's mask, so the index is the number of
      // set bits below this one. With mask 0x33 and bit 0x10, two lower bits are set and
      // pOffsets[2] is read. Speakers the listener does not list keep a gain of 1.
      gains[c] = (uOffsetMask & bit) ? pOffsets[ZU::ChannelConfig::CountSpeakers(uOffsetMask & (bit - 1u))] : 1.f;
    }
    for (ZuUInt32 r = 0; r < n; ++r)
      for (ZuUInt32 row = 0; row < in_input.uNumChannels; ++row)
        for (ZuUInt32 k = 0; k < c && k < out.uNumChannels; ++k) pMx[(size_t)r * uStride + row * uRow + k] *= gains[k];
  }

  // in_weights is not read when there are no rays, so it may be empty then.
  if (in_uNumRays <= 1) {
    const ZuReal32 w = in_uNumRays ? in_weights[0] : 1.f;
    for (ZuUInt32 k = 0; k < uStride; ++k) pNext[k] = pMx[k] * w;
    return ZU_Success;
  }
  // The summing branch accumulates into pNext, so it has to start from zero.
  memset(pNext, 0, sizeof(ZuReal32) * uStride);
  // Separate sources add up: cells of 0.4 and 0.6 at weights 1 and 0.5 give 0.7.
  if (in_instance.eMultiPositionType == ZU::SoundEngine::MultiPositionType_MultiSources) {
    for (ZuUInt32 r = 0; r < n; ++r)
      for (ZuUInt32 k = 0; k < uStride; ++k) pNext[k] += in_weights[r] * pMx[(size_t)r * uStride + k];
  } else if (out.eConfigType == ZU_ChannelConfigType_Ambisonic) {
    CZuSpeakerPan::MultiDirectionAmbisonicPan(in_input, out, pMx, uStride, in_weights, n, pNext);
  } else {
    // Each cell keeps its loudest contribution: directions do not add up.
    for (ZuUInt32 k = 0; k < uStride; ++k) {
      ZuReal32 best = 0.f;
      for (ZuUInt32 r = 0; r < n; ++r) {
        const ZuReal32 v = in_weights[r] * pMx[(size_t)r * uStride + k];
        // Comparing squares ranks by magnitude and keeps the sign: -0.6 wins over 0.5.
        if (v * v > best * best) best = v;
      }
      pNext[k] = best;
    }
  }
  return ZU_Success;
}

void ComputeSpeakerMatrixForObject(ZuReal32 in_fWeight, const Zu3dData& in_data, ZuChannelConfig in_input,
                                   ZuConnectedObject& io_object) {
  // Stored even when there is no matrix to fill, because MultiDirectionGainCorrectionForObjects
  // later reads direction and spread from here.
  io_object.metadata.positioning.threeD = in_data;
  ZuReal32* pNext = io_object.mxDirect.pNext;
  if (!pNext) return;
  const ZuChannelConfig out = io_object.GetOutputConfig();
  const ZuUInt32 uFloats = MatrixFloats(in_input, out);
  memset(pNext, 0, sizeof(ZuReal32) * uFloats);
  CZuSpeakerPan::GetSpeakerVolumesDirectNoMask(in_input, out, pNext);
  for (ZuUInt32 k = 0; k < uFloats; ++k) pNext[k] *= in_fWeight;
}

// Scales the next matrices in place, so it must run once per frame, after they have been computed.
// For each run of objects it finds the one belonging to each ray, obtains one gain per ray, and
// multiplies that object's matrix by it.
void MultiDirectionGainCorrectionForObjects(ZuUInt32 in_uNumRays, ZuRayVolumeData* const* in_rays,
                                            const ZuReal32* in_weights, ZuMixConnection::ConnectedObjects& io_objects) {
  if (in_uNumRays == 0) return;
  // Per ray: its direction, spread, volume and gain, then the matched object (null when none).
  const size_t bytes = (size_t)in_uNumRays * (sizeof(ZuVector) + 3 * sizeof(ZuReal32) + sizeof(ZuConnectedObject*));
  void* pMem = ZU::TempAlloc::Malign(ZU::TempAlloc::Type_AudioRender, ZU::TempAlloc::Lifetime_CurrentTick, bytes, 16);
  if (!pMem) return;
  ZuConnectedObject** pMatch = static_cast<ZuConnectedObject**>(pMem);
  ZuVector* pDirs = reinterpret_cast<ZuVector*>(pMatch + in_uNumRays);
  ZuReal32* pSpreads = reinterpret_cast<ZuReal32*>(pDirs + in_uNumRays);
  ZuReal32* pVolumes = pSpreads + in_uNumRays;
  ZuReal32* pGains = pVolumes + in_uNumRays;
  const ZuUInt32 uNumObjects = io_objects.Length();
  for (ZuUInt32 first = 0; first < uNumObjects;) {
    const ZuAudioObjectID key = io_objects[first].inputKey;
    // Only neighbouring objects form a run, so objects of one input key must be stored next to
    // each other; a key that turns up again later is normalised separately.
    ZuUInt32 end = first;
    while (end < uNumObjects && io_objects[end].inputKey == key) ++end;
    for (ZuUInt32 r = 0; r < in_uNumRays; ++r) {
      // A ray without an object keeps these defaults and still takes part in the call below, which
      // keeps the arrays indexed by ray.
      pMatch[r] = nullptr;
      pDirs[r] = ZuVector{0.f, 0.f, 0.f};
      pSpreads[r] = 0.1f;
      pVolumes[r] = 0.1f;
      for (ZuUInt32 o = first; o < end; ++o) {
        ZuConnectedObject& obj = io_objects[o];
        if (obj.metadata.positioning.behavioral.spatMode == ZU_SpatializationMode_None || obj.rayID != in_rays[r]->id)
          continue;
        const Zu3dData& d = obj.metadata.positioning.threeD;
        const ZuReal32 x = (ZuReal32)d.xform.position.X, y = (ZuReal32)d.xform.position.Y,
                       z = (ZuReal32)d.xform.position.Z;
        const ZuReal32 len = sqrtf(x * x + y * y + z * z);
        // An object at the listener's position keeps the zero direction instead of being divided
        // by zero.
        if (len > 0.f) pDirs[r] = ZuVector{x / len, y / len, z / len};
        pSpreads[r] = fmaxf(0.1f, d.spread);
        pVolumes[r] = fmaxf(0.1f, in_weights[r]);
        pMatch[r] = &obj;
        break;
      }
    }
    SpeakerPan::MultiDirection::GetMultiDirObjectNormalizationGains(in_uNumRays, pDirs, pSpreads, pVolumes, pGains);
    for (ZuUInt32 r = 0; r < in_uNumRays; ++r) {
      ZuConnectedObject* pObj = pMatch[r];
      if (!pObj || !pObj->mxDirect.pNext) continue;
      // m_desiredInputCfg has to match the input configuration the matrix was built with, or the
      // wrong number of floats would be scaled.
      const ZuUInt32 uFloats = MatrixFloats(pObj->m_desiredInputCfg, pObj->GetOutputConfig());
      for (ZuUInt32 k = 0; k < uFloats; ++k) pObj->mxDirect.pNext[k] *= pGains[r];
    }
    first = end;
  }
}

// A forced pan, a connection that was silent, a spatialised object or an object output each call
// for a new matrix.
bool KeepsPreviousMatrix(bool in_bForce2D, const ZuMixConnection& in_connection, const ZuConnectedObject& in_object) {
  return in_connection.GetOutputConfig().eConfigType != ZU_ChannelConfigType_Objects &&
         in_object.metadata.positioning.behavioral.spatMode == ZU_SpatializationMode_None && !in_bForce2D &&
         !in_connection.m_bPrevSilent;
}

// Tries the cases in order: keep the previous matrix, assign directly to an object output, pan in
// 3D, pan in 2D. An object output therefore ignores the spatialisation mode.
void ComputeSpeakerMatrix(bool in_bForce2D, ZuChannelConfig in_input, const ZuMixConnection& in_connection,
                          ZuConnectedObject& io_object, CZuSpeakerPan::SpeakerInfo* in_pSpeakers) {
  ZuReal32* pNext = io_object.mxDirect.pNext;
  if (!pNext) return;
  const ZuChannelConfig out = io_object.GetOutputConfig();
  const ZuUInt32 uFloats = MatrixFloats(in_input, out);
  if (KeepsPreviousMatrix(in_bForce2D, in_connection, io_object)) {
    KeepPreviousMatrix(io_object, uFloats);
    return;
  }
  const ZuPositioningData& pos = io_object.metadata.positioning;
  if (in_connection.GetOutputConfig().eConfigType == ZU_ChannelConfigType_Objects) {
    memset(pNext, 0, sizeof(ZuReal32) * uFloats);
    CZuSpeakerPan::GetSpeakerVolumesDirectNoMask(in_input, out, pNext);
    return;
  }
  if (pos.behavioral.spatMode != ZU_SpatializationMode_None) {
    if (!in_pSpeakers) return;
    // The second matrix is the scratch space ComputeSpeakerMatrices_3DSpat needs for its 2D blend.
    ZuReal32* pMx = TempMatrices(2, uFloats);
    if (!pMx) {
      KeepPreviousMatrix(io_object, uFloats);
      return;
    }
    memset(pMx, 0, sizeof(ZuReal32) * 2 * uFloats);
    // The stored 3D data is used as it stands, as a single ray without any listener transform.
    ComputeSpeakerMatrices_3DSpat(pos.behavioral, &pos.threeD, 1, in_input, WithoutLFE(in_input), out, uFloats,
                                  in_pSpeakers, pMx);
    SetLFE(in_input, out, pMx);
    memcpy(pNext, pMx, sizeof(ZuReal32) * uFloats);
    return;
  }
  memset(pNext, 0, sizeof(ZuReal32) * uFloats);
  Pan2D(pos.behavioral, in_input, out, in_pSpeakers, pNext);
}

}  // namespace ZuListenerMix

// Passes pointers to the next matrix and volumes themselves, so the receiver works on the live
// values and must be called after they are computed. Only a connection with exactly one object
// reports a matrix; otherwise pVolumes stays null and both configurations have no channels.
void SpeakerVolumeMatrixCallback::operator()(ZuMixConnection& in_connection) const {
  ZuSpeakerVolumeMatrixCallbackInfo info{};
  if (in_connection.m_objects.Length() == 1) {
    ZuConnectedObject& obj = in_connection.m_objects[0];
    info.pVolumes = obj.mxDirect.pNext;
    info.inputConfig = obj.m_desiredInputCfg;
    info.outputConfig = obj.GetOutputConfig();
  } else {
    info.inputConfig = ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_Objects, 0);
    info.outputConfig = info.inputConfig;
  }
  info.pfBaseVolume = &in_connection.mixVolume.fNext;
  info.pfEmitterListenerVolume = &in_connection.rayVolume.fNext;
  info.pMixerContext = nullptr;
  info.gameObjID = gameObjID;
  // A non-zero playing ID selects the playing manager, and nodeID is used for a bus only. If the
  // manager concerned does not exist, nothing is reported.
  if (playingID) {
    if (g_pPlayingMgr) g_pPlayingMgr->NotifySpeakerVolumeMatrix(playingID, &info);
  } else if (g_pBusCallbackMgr) {
    // No event behind a bus instance: its fields stay clear.
    info.playingID = 0;
    info.eventID = 0;
    g_pBusCallbackMgr->DoVolumeCallback(nodeID, info);
  }
}
