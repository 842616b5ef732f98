/*
 * Decodes serialized curve lists through a read cursor, either walking a list to validate it or
 * reading one curve into parameters and a point buffer. Counts are tested against the data left
 * before they size a buffer or a skip. The checking pass reads the leading curve count, while the
 * reading call expects the cursor at the start of a curve.
 */
#include "ZU/SoundEngine/Common/ZuRtpcCurveList.h"

namespace {
// u32 game sync, u8 type, u8 accumulation, at least one var-int byte, u32 curve ID, u8 scaling,
// u16 point count.
const ZuUInt32 kMinCurveBytes = 4 + 1 + 1 + 1 + 4 + 1 + 2;
// From, To and Interp at four bytes each.
const ZuUInt32 kPointBytes = 12;
}  // namespace

ZURESULT ZuReadGraphPoints(ZuReadCursor& io_cur, ZuUInt32 in_uNumPoints, ZuGraphPointScratch& io_points) {
  // Tested before the resize, so a corrupt count cannot cause a large allocation.
  if (!io_cur.CountFits(in_uNumPoints, kPointBytes)) return ZU_BankReadError;
  if (!io_points.Resize(in_uNumPoints)) return ZU_InsufficientMemory;
  ZuRTPCGraphPoint* p = io_points.Data();
  for (ZuUInt32 i = 0; i < in_uNumPoints; ++i) {
    p[i].From = io_cur.F32();
    p[i].To = io_cur.F32();
    p[i].Interp = io_cur.U32();
  }
  return io_cur.Ok() ? ZU_Success : ZU_BankReadError;
}

ZURESULT ZuRtpcCurveListReader::Check(ZuReadCursor& io_cur, ZuUInt32* out_pCount) {
  const ZuUInt32 count = io_cur.U16();
  // Uses the smallest possible curve, 14 bytes with no points.
  if (!io_cur.CountFits(count, kMinCurveBytes)) return ZU_BankReadError;
  for (ZuUInt32 i = 0; i < count; ++i) {
    io_cur.Skip(4);
    // Only types up to Modulator exist.
    if (io_cur.U8() > ZuGameSyncType_Modulator) return ZU_BankReadError;
    io_cur.Skip(1);
    io_cur.VarU32();
    // Curve ID and scaling. With a one-byte property ID and two points, a curve takes 14 + 24 = 38
    // bytes.
    io_cur.Skip(5);
    const ZuUInt32 points = io_cur.U16();
    if (!io_cur.CountFits(points, kPointBytes)) return ZU_BankReadError;
    // The count has 16 bits, so the product is at most 786420 and cannot overflow.
    io_cur.Skip(points * kPointBytes);
  }
  if (!io_cur.Ok()) return ZU_BankReadError;
  if (out_pCount) *out_pCount = count;
  return ZU_Success;
}

ZURESULT ZuRtpcCurveListReader::ReadOne(ZuReadCursor& io_cur, ZuRtpcCurveParams& out_params,
                                       ZuGraphPointScratch& io_points) {
  out_params.rtpcID = io_cur.U32();
  out_params.rtpcType = io_cur.U8();
  out_params.rtpcAccum = io_cur.U8();
  out_params.paramID = io_cur.VarU32();
  out_params.curveID = io_cur.U32();
  out_params.scaling = static_cast<ZuCurveScaling>(io_cur.U8());
  out_params.numPoints = io_cur.U16();
  if (!io_cur.Ok() || out_params.rtpcType > ZuGameSyncType_Modulator) return ZU_BankReadError;
  return ZuReadGraphPoints(io_cur, out_params.numPoints, io_points);
}
