// Seam: an object's game-parameter curves, owning and sorted by property then curve ID. Holds the
// place of the node-curve set that comes with the node base; it stores and finds curves and
// records its calls, nothing more.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuRtpcCurveList.h"

struct ZuRtpcCurve {
  enum OwnerType : ZuUInt8 {
    ParameterNode = 0,
    Attenuation = 1,
    Layer = 2,
    Effect = 3,
    Modulator = 4,
  };

  ZuRtpcCurve() : rtpcID(0), curveID(0), paramID(0), rtpcAccum(0), rtpcType(ZuGameSyncType_MaxNum),
                  ownerType(ParameterNode) {}

  ZuRtpcID rtpcID;
  ZuUInt32 curveID;
  ZuUInt32 paramID;
  ZuUInt8 rtpcAccum;
  ZuUInt8 rtpcType;
  OwnerType ownerType;
  CZuConversionTable conversionTable;
};

class ZuRtpcCurveArray {
 public:
  ZuRtpcCurveArray() {}
  ~ZuRtpcCurveArray() { Term(); }

  ZURESULT Reserve(ZuUInt32 in_uCount);
  // Finds or creates the curve of (curve ID, parameter ID) and fills its table from the points.
  // ZU_PartialSuccess for an identical curve; ZU_InsufficientMemory (a new curve is not kept).
  ZURESULT Add(ZuRtpcCurve::OwnerType in_eOwner, ZuUniqueID in_ownerID, const ZuRtpcCurveParams& in_params,
               const ZuRTPCGraphPoint* in_pPoints, ZuRtpcCurve** out_ppCurve = nullptr);
  // Takes the curve out (order kept) and frees it; false when absent.
  bool Remove(ZuUInt32 in_curveID);
  void Term();

  ZuUInt32 Length() const { return m_curves.Length(); }
  ZuRtpcCurve* At(ZuUInt32 in_i) const { return m_curves[in_i]; }
  ZuRtpcCurve* FindByParamID(ZuUInt32 in_paramID) const;

 private:
  ZuRtpcCurveArray(const ZuRtpcCurveArray&) = delete;
  ZuRtpcCurveArray& operator=(const ZuRtpcCurveArray&) = delete;

  ZuArray<ZuRtpcCurve*, ZuRtpcCurve* const&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> m_curves;
};
