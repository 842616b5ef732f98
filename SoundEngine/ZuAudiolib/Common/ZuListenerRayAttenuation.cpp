// Each ray's distance, cone angle, occlusion, obstruction, diffraction and transmission loss turned
// into mix gains and filter values, from the instance's attenuation and the project's curves. Runs in
// the graph analysis, one instance after the other: curves keep their cached segment and must not be
// evaluated by two jobs at once.
#include <math.h>

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/Common/ZuListenerMix.h"
#include "SoundEngine/ZuAudiolib/Common/ZuRayAttenuation.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuEnvironmentsMgr.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"

namespace {

typedef CZuEnvironmentsMgr Env;

// The attenuation the context evaluates, with the reference it may have taken.
struct HeldAttenuation {
  // pAtt stays null when the instance has attenuation turned off. FindAttenuation sets bLookedUp
  // to tell whether a reference came with the pointer.
  explicit HeldAttenuation(CZuBehavioralCtx* in_pCtx) : pAtt(nullptr), bLookedUp(false) {
    if (in_pCtx->m_posParams.settings.m_bEnableAttenuation) pAtt = in_pCtx->FindAttenuation(bLookedUp);
  }
  // Releases only a reference that was taken. A copy of this object would release it a second
  // time, so it must stay the single holder.
  ~HeldAttenuation() {
    if (bLookedUp && pAtt) pAtt->Release();
  }
  CZuAttenuation* pAtt;
  bool bLookedUp;
};

// The project's curve is the fallback for an instance without any attenuation. When there is one,
// its own selection is used as it is, and callers check for null.
CZuConversionTable* Curve(CZuAttenuation* in_pAtt, ZuAttenuationCurveType in_eUse) {
  return in_pAtt ? Env::SelectCurve(*in_pAtt, in_eUse) : Env::ProjectCurve(in_eUse);
}

// Turns a percentage into a fraction.
ZuReal32 Unit(ZuReal32 in_f) { return in_f * 0.01f; }

}  // namespace

namespace ZuRayAttenuation {

// Uses a closed formula instead of curves. With distance 10, scale 1 and a transmission loss of
// 50, common is 0.5 * 0.5 / 11, about 0.023. Obstruction lowers only the dry gain: at 50 it would
// take a quarter of that.
void RoomGains(ZuVolumeDataArray& io_rays, ZuReal32 a) {
  for (ZuRayVolumeData& r : io_rays) {
    const ZuReal32 t = (1.f - Unit(r.fTransmissionLoss)) * (1.f - Unit(r.fOcclusion));
    const ZuReal32 d = 1.f - Unit(r.fDiffraction);
    // A negative or NaN scale from the project would give infinite or negative gains.
    ZuReal32 scaled = r.fDistance * a;
    if (!(scaled > 0.f)) scaled = 0.f;
    const ZuReal32 common = t * t * d * d / (scaled + 1.f);
    const ZuReal32 o = 1.f - Unit(r.fObstruction);
    r.fGameDefAuxMixGain = common;
    r.fUserDefAuxMixGain = common;
    r.fDryMixGain = o * o * common;
  }
}

// Recomputes the three gains from the ray's inputs on each call, so a repeat does not accumulate.
// It also writes fConeInterp, which ComputeFiltering reads, so it has to run first.
void ComputeVolumes(const Instance& in_inst, ZuVolumeDataArray& io_rays) {
  CZuAttenuation* pAtt = in_inst.pAttenuation;
  CZuConversionTable* pDry = pAtt ? Env::SelectCurve(*pAtt, AttenuationCurveID_VolumeDry) : nullptr;
  CZuConversionTable* pGameDef = pAtt ? Env::SelectCurve(*pAtt, AttenuationCurveID_VolumeAuxGameDef) : nullptr;
  CZuConversionTable* pUserDef = pAtt ? Env::SelectCurve(*pAtt, AttenuationCurveID_VolumeAuxUserDef) : nullptr;
  CZuConversionTable *pObs = nullptr, *pDiff = nullptr, *pOcc = nullptr, *pTrans = nullptr;
  // A reflect bus leaves these four pointers null, and the null tests in the loop then skip their
  // factors.
  if (!in_inst.bReflectBus) {
    pObs = Curve(pAtt, AttenuationCurveID_ObstructionVolume);
    pDiff = Curve(pAtt, AttenuationCurveID_DiffractionVolume);
    pOcc = Curve(pAtt, AttenuationCurveID_OcclusionVolume);
    pTrans = Curve(pAtt, AttenuationCurveID_TransmissionVolume);
  }
  const bool bCone = pAtt && pAtt->m_bIsConeEnabled;
  const ZuReal32 fInside = bCone ? pAtt->m_ConeParams.fInsideAngle : 0.f;
  const ZuReal32 fOutside = bCone ? pAtt->m_ConeParams.fOutsideAngle : 0.f;
  const ZuReal32 fConeVolume = in_inst.fConeOutsideVolume;

  for (ZuRayVolumeData& r : io_rays) {
    // Without an attenuation the factors start from 1 each frame, so that rays kept from the last
    // frame do not take them twice.
    ZuReal32 dry = 1.f, gameDef = 1.f, userDef = 1.f;
    if (pAtt) {
      dry = pDry ? pDry->ConvertInline(r.fDistance) : 1.f;
      // A curve shared with the dry path is evaluated once. The reuse must come before the cone
      // and obstruction change dry.
      gameDef = !pGameDef ? 1.f : (pGameDef == pDry ? dry : pGameDef->ConvertInline(r.fDistance));
      userDef = !pUserDef ? 1.f : (pUserDef == pDry ? dry : pUserDef->ConvertInline(r.fDistance));
    }
    if (bCone) {
      // Between the angles the cone volume is blended in dB: inside 60, outside 120 and an angle
      // of 90 give 0.5, so -12 dB becomes -6 dB, a gain of about 0.5. Equal angles never reach the
      // division, since any angle past the inside one is then also at or past the outside one.
      // Only the dry gain is affected.
      if (r.fEmitterAngle > fInside) {
        const ZuReal32 interp =
            r.fEmitterAngle >= fOutside ? 1.f : (r.fEmitterAngle - fInside) / (fOutside - fInside);
        r.fConeInterp = interp;
        const ZuReal32 fdB = interp * fConeVolume;
        // Anything under -740 dB becomes plain silence without a conversion.
        dry *= fdB < -740.f ? 0.f : ZuMath::dBToLin(fdB);
      } else {
        r.fConeInterp = 0.f;
      }
    }
    // A value of exactly 0 skips the curve, so whatever the curve holds at 0 has no effect. The
    // same goes for the three factors below.
    if (pOcc && r.fOcclusion != 0.f) {
      const ZuReal32 v = pOcc->ConvertInline(r.fOcclusion);
      dry *= v;
      gameDef *= v;
      userDef *= v;
    }
    if (pTrans && r.fTransmissionLoss != 0.f) {
      const ZuReal32 v = pTrans->ConvertInline(r.fTransmissionLoss);
      dry *= v;
      gameDef *= v;
      userDef *= v;
    }
    // Obstruction touches the dry path alone; the other three factors lower the aux sends as well.
    if (pObs && r.fObstruction != 0.f) dry *= pObs->ConvertInline(r.fObstruction);
    if (pDiff && r.fDiffraction != 0.f) {
      const ZuReal32 v = pDiff->ConvertInline(r.fDiffraction);
      dry *= v;
      gameDef *= v;
      userDef *= v;
    }
    r.fDryMixGain = dry * r.fPathGain;
    r.fGameDefAuxMixGain = gameDef * r.fPathGain;
    r.fUserDefAuxMixGain = userDef * r.fPathGain;
  }
}

}  // namespace ZuRayAttenuation

namespace {

// Filters combine by maximum, not by sum: 30 raised by a curve value of 50 gives 50, and by 20 it
// stays 30. A missing curve changes nothing.
void RaiseTo(ZuReal32& io_f, CZuConversionTable* in_pCurve, ZuReal32 in_x) {
  if (!in_pCurve) return;
  const ZuReal32 v = in_pCurve->Convert(in_x);
  if (v > io_f) io_f = v;
}

struct FilterCurves {
  CZuConversionTable* lpf;
  CZuConversionTable* hpf;
};

// Depends on the enumeration listing each high-pass curve directly after its low-pass one;
// reordering it would pick wrong curves here.
FilterCurves Filters(CZuAttenuation* in_pAtt, ZuAttenuationCurveType in_eLPF) {
  return FilterCurves{Curve(in_pAtt, in_eLPF), Curve(in_pAtt, (ZuAttenuationCurveType)(in_eLPF + 1))};
}

ZuReal32 ConnectionGain(const ZuRayVolumeData& in_r, ZuUInt32 in_eType) {
  switch (in_eType) {
    case ConnectionType_Direct: return in_r.fDryMixGain;
    case ConnectionType_GameDefSend: return in_r.fGameDefAuxMixGain;
    case ConnectionType_UserDefSend: return in_r.fUserDefAuxMixGain;
    default: return 1.f;
  }
}

}  // namespace

// Stores a low-pass and a high-pass value in each of the listener's rays, then reduces them to one
// pair for the connection. Needs the gains and fConeInterp from ComputeVolumes. The stored values
// feed ComputeRayWeightsCorrection.
void ZuRayAttenuation::ComputeFiltering(const Instance& in_inst, ZuVolumeDataArray& io_rays, ZuGameObjectID in_listener,
                                        ZuUInt32 in_eConnectionType, ZuReal32& io_fLPF, ZuReal32& io_fHPF) {
  CZuAttenuation* pAtt = in_inst.pAttenuation;
  CZuConversionTable* pLPF = pAtt ? Env::SelectCurve(*pAtt, AttenuationCurveID_LowPassFilter) : nullptr;
  CZuConversionTable* pHPF = pAtt ? Env::SelectCurve(*pAtt, AttenuationCurveID_HighPassFilter) : nullptr;
  const bool bCone = pAtt && pAtt->m_bIsConeEnabled;
  const ZuReal32 fConeLPF = bCone ? in_inst.fConeLoPass : 0.f;
  const ZuReal32 fConeHPF = bCone ? in_inst.fConeHiPass : 0.f;
  const FilterCurves obs = Filters(pAtt, AttenuationCurveID_ObstructionLPF);
  const FilterCurves occ = Filters(pAtt, AttenuationCurveID_OcclusionLPF);
  const FilterCurves diff = Filters(pAtt, AttenuationCurveID_DiffractionLPF);
  const FilterCurves trans = Filters(pAtt, AttenuationCurveID_TransmissionLPF);
  const bool bDirect = in_eConnectionType == ConnectionType_Direct;
  const bool bWeighted = in_inst.bWeightedFilters;

  // The minimum starts at full filtering, so an unweighted connection with no ray for this
  // listener ends up at 100 for both.
  ZuReal32 minLPF = 100.f, minHPF = 100.f;
  ZuReal32 sumW = 0.f, sumLPF = 0.f, sumHPF = 0.f;
  for (ZuRayVolumeData& r : io_rays) {
    if (r.m_uListenerID != in_listener) continue;
    ZuReal32 lpf = pLPF ? pLPF->Convert(r.fDistance) : 0.f;
    ZuReal32 hpf = pHPF ? pHPF->Convert(r.fDistance) : 0.f;
    // The cone's filter grows with the angle: fConeInterp of 0.5 and a cone low-pass of 40 give
    // 20, which counts only if it exceeds the distance curve's value.
    lpf = fmaxf(lpf, r.fConeInterp * fConeLPF);
    hpf = fmaxf(hpf, r.fConeInterp * fConeHPF);
    if (r.fOcclusion != 0.f) {
      RaiseTo(lpf, occ.lpf, r.fOcclusion);
      RaiseTo(hpf, occ.hpf, r.fOcclusion);
    }
    if (r.fTransmissionLoss != 0.f) {
      RaiseTo(lpf, trans.lpf, r.fTransmissionLoss);
      RaiseTo(hpf, trans.hpf, r.fTransmissionLoss);
    }
    // Sends skip obstruction here, in line with ComputeVolumes, where it lowers only the dry gain.
    if (bDirect && r.fObstruction != 0.f) {
      RaiseTo(lpf, obs.lpf, r.fObstruction);
      RaiseTo(hpf, obs.hpf, r.fObstruction);
    }
    if (r.fDiffraction != 0.f) {
      RaiseTo(lpf, diff.lpf, r.fDiffraction);
      RaiseTo(hpf, diff.hpf, r.fDiffraction);
    }
    r.fLPF = lpf;
    r.fHPF = hpf;
    // The least filtered ray decides for the connection; the others are corrected through their
    // weights.
    if (!bWeighted) {
      minLPF = fminf(minLPF, lpf);
      minHPF = fminf(minHPF, hpf);
      continue;
    }
    const ZuReal32 e = fminf(1.f, ZuListenerMix::HighPassEnergy(hpf)) * ZuListenerMix::LowPassEnergy(lpf) *
                       ConnectionGain(r, in_eConnectionType);
    // Squaring favours the loud rays. With e of 1 and 0.5 and low-pass values of 10 and 60, the
    // result is (10 + 15) / 1.25 = 20.
    const ZuReal32 w = e * e;
    sumW += w;
    sumLPF += w * lpf;
    sumHPF += w * hpf;
  }
  if (!bWeighted) {
    io_fLPF = minLPF;
    io_fHPF = minHPF;
  } else if (sumW > 0.f) {
    io_fLPF = sumLPF / sumW;
    io_fHPF = sumHPF / sumW;
  } else {
    // No ray, or only silent ones: there is nothing to average, and dividing by sumW would give
    // NaN.
    io_fLPF = 0.f;
    io_fHPF = 0.f;
  }
}

namespace {

// The initialiser is positional, so its order must follow the fields of Instance. It carries the
// attenuation pointer without a reference of its own, so the HeldAttenuation must outlive it.
ZuRayAttenuation::Instance Describe(CZuBehavioralCtx* in_pCtx, CZuAttenuation* in_pAtt) {
  const ZuPositioningParams& pos = in_pCtx->m_posParams;
  return ZuRayAttenuation::Instance{in_pAtt,
                                    in_pCtx->IsRoomBus(),
                                    in_pCtx->IsReflectBus(),
                                    in_pCtx->UseSpatialAudioPanningMode(),
                                    pos.m_fConeOutsideVolume,
                                    pos.m_fConeLoPass,
                                    pos.m_fConeHiPass};
}

}  // namespace

void CZuListener::ComputeVolumeRays(CZuBehavioralCtx* in_pCtx, ZuVolumeDataArray& io_rays) {
  ZuSeamCalls::Record("CZuListener::ComputeVolumeRays", io_rays.Length());
  if (!in_pCtx) return;
  // Room buses are settled by the formula alone, without looking up an attenuation.
  if (in_pCtx->IsRoomBus()) {
    ZuRayAttenuation::RoomGains(io_rays, g_settings.fGameUnitsToMeters);
    return;
  }
  HeldAttenuation held(in_pCtx);
  ZuRayAttenuation::ComputeVolumes(Describe(in_pCtx, held.pAtt), io_rays);
}

// Works on the rays stored in the context, whose gains and cone values must already be computed.
// Without a context, or for a room bus, the caller's filter values stay as they were.
void CZuListener::ComputeFiltering3D(CZuBehavioralCtx* in_pCtx, ZuGameObjectID in_listener, ZuUInt32 in_eConnectionType,
                                     ZuReal32& io_fLPF, ZuReal32& io_fHPF) {
  if (!in_pCtx || in_pCtx->IsRoomBus()) return;
  HeldAttenuation held(in_pCtx);
  ZuRayAttenuation::ComputeFiltering(Describe(in_pCtx, held.pAtt), in_pCtx->m_arVolumeData, in_listener,
                                     in_eConnectionType, io_fLPF, io_fHPF);
}
