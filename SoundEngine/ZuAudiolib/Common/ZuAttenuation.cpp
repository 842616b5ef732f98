/*
 * Builds an attenuation from a bank body: cone settings, a map from each use to a curve, the
 * curves themselves and their RTPC curves. Create leaves every use without a curve, and
 * SetInitialValues then fills the object in the body's strict order. Uses may share a curve
 * through m_curveToUse, so the change from dB to gain is decided per curve and not per use.
 */
#include "ZU/SoundEngine/Common/ZuAttenuation.h"

#include <string.h>

namespace {
// Degrees of the full cone to the half-angle in radians.
const ZuReal32 kConeAngleScale = 0.00872664712f;

// The uses whose curves are volumes: stored in dB, evaluated as gain.
bool IsVolumeUse(ZuUInt32 in_use) {
  return in_use == AttenuationCurveID_VolumeDry || in_use == AttenuationCurveID_VolumeAuxGameDef ||
         in_use == AttenuationCurveID_VolumeAuxUserDef || in_use == AttenuationCurveID_ObstructionVolume ||
         in_use == AttenuationCurveID_OcclusionVolume || in_use == AttenuationCurveID_DiffractionVolume ||
         in_use == AttenuationCurveID_TransmissionVolume;
}
}  // namespace

CZuAttenuation::CZuAttenuation() : m_ConeParams{0.f, 0.f, 0.f, 0.f, 0.f}, m_bIsConeEnabled(0), m_bIsHeightSpreadEnabled(0) {
  memset(m_curveToUse, AttenuationCurveID_None, sizeof(m_curveToUse));
}

CZuAttenuation* CZuAttenuation::Create() {
  CZuAttenuation* p = ZuNewIndexable<CZuAttenuation>();
  // The result needs no check, as Init has no failing path.
  if (p) p->Init();
  return p;
}

ZURESULT CZuAttenuation::Init() {
  for (CZuConversionTable& c : m_curves) c.Unset();
  memset(m_curveToUse, AttenuationCurveID_None, sizeof(m_curveToUse));
  return ZU_Success;
}

void CZuAttenuation::Term() {
  m_rtpcCurves.Term();
  for (CZuConversionTable& c : m_curves) c.Unset();
}

ZURESULT CZuAttenuation::SetInitialValues(ZuReadCursor in_body) {
  ZuReadCursor& cur = in_body;
  cur.Skip(4);
  m_bIsHeightSpreadEnabled = cur.U8() != 0;
  m_bIsConeEnabled = cur.U8() != 0;
  // The five cone values are in the body only when the flag is set; reading them otherwise would
  // shift everything after them.
  if (m_bIsConeEnabled) {
    // A full angle of 90 becomes 90 * 0.00872664712, about 0.785 radians, which is 45 degrees.
    m_ConeParams.fInsideAngle = cur.F32() * kConeAngleScale;
    m_ConeParams.fOutsideAngle = cur.F32() * kConeAngleScale;
    m_ConeParams.fOutsideVolume = cur.F32();
    m_ConeParams.LoPass = cur.F32();
    m_ConeParams.HiPass = cur.F32();
  }
  ZuUInt8 curveToUse[AttenuationCurveID_MaxCount];
  cur.ReadBytes(curveToUse, sizeof(curveToUse));
  const ZuUInt32 numCurves = cur.U8();
  if (!cur.Ok()) return ZU_BankReadError;
  // Slots index 19 curves: anything else but the two markers would address past them.
  for (ZuUInt8 idx : curveToUse)
    if (idx >= AttenuationCurveID_MaxCount && idx < AttenuationCurveID_Project) return ZU_InvalidFile;
  if (numCurves > AttenuationCurveID_MaxCount) return ZU_InvalidFile;
  // Stored only once the whole map and the count have passed, so a rejected body leaves the
  // previous map in place.
  memcpy(m_curveToUse, curveToUse, sizeof(m_curveToUse));
  if (numCurves == 0) return ZU_Fail;

  ZuGraphPointScratch points;
  ZURESULT lastRes = ZU_Success;
  for (ZuUInt32 i = 0; i < numCurves; ++i) {
    const ZuCurveScaling eScaling = static_cast<ZuCurveScaling>(cur.U8());
    const ZuUInt32 numPoints = cur.U16();
    if (!cur.Ok()) return ZU_BankReadError;
    ZURESULT res = ZuReadGraphPoints(cur, numPoints, points);
    if (res != ZU_Success) return res;
    res = m_curves[i].Set(points.Data(), numPoints, eScaling);
    // Any curve lost to memory fails the item; an empty curve other than the last is tolerated.
    if (res == ZU_InsufficientMemory) return res;
    if (res == ZU_Success) {
      for (ZuUInt32 use = 0; use < AttenuationCurveID_MaxCount; ++use) {
        // The two markers lie above any curve index, so unused slots never match. The break keeps
        // a curve shared by several volume uses, such as dry and occlusion, from being converted
        // twice.
        if (m_curveToUse[use] == i && IsVolumeUse(use)) {
          m_curves[i].Linearize();
          break;
        }
      }
    }
    lastRes = res;
  }
  // Only the last curve's result gets here, and the RTPC curves are read only when it was set.
  if (lastRes != ZU_Success) return lastRes;
  return ZuRtpcCurveListReader::Read(cur, *this);
}
