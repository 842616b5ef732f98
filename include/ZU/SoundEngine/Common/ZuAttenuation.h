// The attenuation share set: up to 19 curves, one per use (distance to volumes, filters, spread,
// focus; obstruction, occlusion, diffraction and transmission), a cone and its own game-parameter
// curves on the cone properties.
#pragma once

#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuIndexable.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurve.h"

enum ZuAttenuationCurveType {
  AttenuationCurveID_VolumeDry = 0,
  AttenuationCurveID_VolumeAuxGameDef = 1,
  AttenuationCurveID_VolumeAuxUserDef = 2,
  AttenuationCurveID_LowPassFilter = 3,
  AttenuationCurveID_HighPassFilter = 4,
  AttenuationCurveID_Spread = 5,
  AttenuationCurveID_Focus = 6,
  AttenuationCurveID_ObstructionVolume = 7,
  AttenuationCurveID_ObstructionLPF = 8,
  AttenuationCurveID_ObstructionHPF = 9,
  AttenuationCurveID_OcclusionVolume = 10,
  AttenuationCurveID_OcclusionLPF = 11,
  AttenuationCurveID_OcclusionHPF = 12,
  AttenuationCurveID_DiffractionVolume = 13,
  AttenuationCurveID_DiffractionLPF = 14,
  AttenuationCurveID_DiffractionHPF = 15,
  AttenuationCurveID_TransmissionVolume = 16,
  AttenuationCurveID_TransmissionLPF = 17,
  AttenuationCurveID_TransmissionHPF = 18,
  AttenuationCurveID_MaxCount = 19,
  AttenuationCurveID_Project = 254,
  AttenuationCurveID_None = 255,
};

class CZuAttenuation : public CZuIndexableObj<CZuIndexable::Attenuations> {
 public:
  struct ConeParams {
    ZuReal32 fInsideAngle;   // half-angles in radians
    ZuReal32 fOutsideAngle;
    ZuReal32 fOutsideVolume;  // dB
    ZuReal32 LoPass;
    ZuReal32 HiPass;
  };

  // Null when out of memory.
  static CZuAttenuation* Create();
  ZURESULT Init();
  void Term();

  // The item body, from its ID. ZU_InvalidFile for a curve count above 19 or a curve-to-use byte
  // that is neither a slot nor 254/255; ZU_Fail for no curves; ZU_BankReadError for short bytes.
  ZURESULT SetInitialValues(ZuReadCursor in_body);
  ZURESULT SetInitialValues(const ZuUInt8* in_pBody, ZuUInt32 in_uSize) {
    return SetInitialValues(ZuReadCursor(in_pBody, in_uSize));
  }

  ZURESULT ReserveRtpcCurves(ZuUInt32 in_uCount) { return m_rtpcCurves.Reserve(in_uCount); }
  // An existing curve whose update failed leaves the set.
  ZURESULT AddRtpcCurve(const ZuRtpcCurveParams& in_params, const ZuRTPCGraphPoint* in_pPoints) {
    ZuRtpcCurve* pCurve = nullptr;
    const ZURESULT res = m_rtpcCurves.Add(ZuRtpcCurve::Attenuation, ID(), in_params, in_pPoints, &pCurve);
    if (res != ZU_Success && res != ZU_PartialSuccess && pCurve) RemoveRtpcCurve(pCurve->curveID);
    return res;
  }
  void RemoveRtpcCurve(ZuUInt32 in_curveID) { m_rtpcCurves.Remove(in_curveID); }

  // The curve of a use, or null (no curve, an empty slot, or the project's curve: 254).
  CZuConversionTable* GetCurve(ZuAttenuationCurveType in_eType) {
    const ZuUInt8 idx = m_curveToUse[in_eType];
    return (idx < AttenuationCurveID_MaxCount && !m_curves[idx].IsEmpty()) ? &m_curves[idx] : nullptr;
  }

  CZuAttenuation();
  ~CZuAttenuation() override { Term(); }

  ConeParams m_ConeParams;
  CZuConversionTable m_curves[AttenuationCurveID_MaxCount];
  ZuUInt8 m_curveToUse[AttenuationCurveID_MaxCount];
  ZuUInt8 m_bIsConeEnabled : 1;
  ZuUInt8 m_bIsHeightSpreadEnabled : 1;
  ZuRtpcCurveArray m_rtpcCurves;
};
