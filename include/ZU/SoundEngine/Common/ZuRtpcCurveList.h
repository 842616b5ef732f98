// The game-parameter curve list of a bank item, the same for every owner (nodes, buses,
// attenuations, effects, layers, modulators): u16 count, then per curve u32 game sync, u8 game-sync
// type, u8 accumulation, var-int parameter ID, u32 curve ID, u8 scaling, u16 point count, points.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuConversionTable.h"
#include "ZU/SoundEngine/Common/ZuReadCursor.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"

enum ZuRtpcAccum : ZuUInt8 {
  ZuRtpcAccum_None = 0,
  ZuRtpcAccum_Exclusive = 1,
  ZuRtpcAccum_Additive = 2,
  ZuRtpcAccum_Multiply = 3,
  ZuRtpcAccum_Boolean = 4,
  ZuRtpcAccum_Maximum = 5,
  ZuRtpcAccum_Filter = 6,
};

struct ZuRtpcCurveParams {
  ZuUInt8 rtpcType;
  ZuUInt8 rtpcAccum;
  ZuCurveScaling scaling;
  ZuRtpcID rtpcID;
  ZuUInt32 paramID;
  ZuUInt32 curveID;
  ZuUInt32 numPoints;
};

// Whether a list of curves holds the curve of that identity (curve and property ID).
inline bool ZuRtpcCurveListHolds(const ZuRtpcCurveParams* in_pCurves, ZuUInt32 in_uCount, ZuUInt32 in_curveID,
                                 ZuUInt32 in_paramID) {
  for (ZuUInt32 i = 0; i < in_uCount; ++i)
    if (in_pCurves[i].curveID == in_curveID && in_pCurves[i].paramID == in_paramID) return true;
  return false;
}

// Points as read from a bank, copied out of the bytes (never cast over them).
typedef ZuArray<ZuRTPCGraphPoint, const ZuRTPCGraphPoint&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> ZuGraphPointScratch;

// n points of 12 bytes into the scratch array. ZU_BankReadError when the bytes left cannot hold them
// (nothing read), ZU_InsufficientMemory.
ZURESULT ZuReadGraphPoints(ZuReadCursor& io_cur, ZuUInt32 in_uNumPoints, ZuGraphPointScratch& io_points);

class ZuRtpcCurveListReader {
 public:
  // Checks the whole list and steps over it, reading nothing into anything: ZU_BankReadError when a
  // count or var-int does not fit the bytes left (the cursor then fails).
  static ZURESULT Check(ZuReadCursor& io_cur, ZuUInt32* out_pCount = nullptr);

  // Reads the list into the owner: ReserveRtpcCurves(count), then AddRtpcCurve(params, points) per
  // curve. The list is checked whole first, so a bad list adds nothing. The first failure of the
  // owner is returned; ZU_PartialSuccess from it (an identical curve) counts as success.
  template <class Owner>
  static ZURESULT Read(ZuReadCursor& io_cur, Owner& io_owner) {
    ZuReadCursor check = io_cur;
    ZuUInt32 count = 0;
    ZURESULT res = Check(check, &count);
    if (res != ZU_Success) {
      io_cur.Fail();
      return res;
    }
    res = io_owner.ReserveRtpcCurves(count);
    io_cur.U16();
    ZuGraphPointScratch points;
    for (ZuUInt32 i = 0; res == ZU_Success && i < count; ++i) {
      ZuRtpcCurveParams params;
      res = ReadOne(io_cur, params, points);
      if (res == ZU_Success) {
        res = io_owner.AddRtpcCurve(params, points.Data());
        if (res == ZU_PartialSuccess) res = ZU_Success;
      }
    }
    // Whatever the owner said, the cursor ends after the list.
    io_cur = check;
    return res;
  }

  static ZURESULT ReadOne(ZuReadCursor& io_cur, ZuRtpcCurveParams& out_params, ZuGraphPointScratch& io_points);
};
