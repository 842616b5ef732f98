// A node's curve list from bank bytes: the list is read into the node's curves, then a second list
// (the rest of the bytes) is merged over them, every curve is evaluated through its cache, and the
// node lets go of everything. The bytes must leave no block behind and the bits must match the curves.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "ZU/SoundEngine/Common/ZuDynamicNodeParams.h"
#include "support/ZuTestMemHooks.h"

namespace {

void Evaluate(CZuDynamicNodeParams& io_d) {
  ZuRtpcCurveArray* pCurves = io_d.RtpcCurves();
  if (!pCurves) return;
  ZuPropertyBitArray bits = 0;
  for (ZuUInt32 i = 0; i < pCurves->Length(); ++i) {
    ZuRtpcCurve* p = pCurves->At(i);
    bits |= CZuDynamicNodeParams::Bit(p->paramID);
    for (float x : {-1e30f, 0.f, 0.5f, 1.f, 100.f, 1e30f}) (void)p->Convert(x);
  }
  if (bits != io_d.RtpcBits()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool s_bInit = [] {
    if (ZuTest::MemHooks::InitMemoryMgr() != ZU_Success) return false;
    atexit([] { ZuTest::MemHooks::TermMemoryMgr(); });
    return true;
  }();
  if (!s_bInit) return 0;
  const long live = ZuTest::MemHooks::LiveCount();
  {
    CZuDynamicNodeParams d;
    ZuReadCursor cur(data, (ZuUInt32)size);
    ZuRtpcCurveListReader::Read(cur, d);
    Evaluate(d);

    // The rest, read as a list to merge.
    ZuReadCursor rest = cur;
    ZuReadCursor check = rest;
    ZuUInt32 count = 0;
    if (cur.Ok() && ZuRtpcCurveListReader::Check(check, &count) == ZU_Success) {
      rest.U16();
      std::vector<ZuRtpcCurveParams> params;
      std::vector<ZuRTPCGraphPoint> points;
      ZuGraphPointScratch scratch;
      for (ZuUInt32 i = 0; i < count; ++i) {
        ZuRtpcCurveParams p{};
        if (ZuRtpcCurveListReader::ReadOne(rest, p, scratch) != ZU_Success) break;
        params.push_back(p);
        points.insert(points.end(), scratch.Data(), scratch.Data() + p.numPoints);
      }
      scratch.Term();
      d.UpdateRtpcCurves(params.data(), (ZuUInt32)params.size(), points.data(), (ZuUInt32)points.size());
      Evaluate(d);
    }
    if (d.HasDynamicParams() && d.RtpcCurves()->Length()) d.RemoveRtpcCurve(d.RtpcCurves()->At(0)->curveID);
    Evaluate(d);
  }
  if (ZuTest::MemHooks::LiveCount() != live) abort();
  return 0;
}
