/*
 * Stores the limiter's parameters and takes them as defaults, as a whole block or one value at a
 * time. The output level is turned from dB to linear, and ratio and release are bounded, before
 * they are stored. Each successful write raises the dirty flag of the group it touched, RTPC or
 * NonRTPC, while defaults, a block and a copy raise both.
 */
#include "SoundEngine/Plugins/Effects/ZuPeakLimiter/ZuPeakLimiterFXParams.h"

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"
#include "SoundEngine/Plugins/Effects/Common/ZuRmsDynamics.h"

namespace {

// A release below 0 would give a coefficient above 1 (a diverging gain); NaN counts as 0.
ZuReal32 ClampRelease(ZuReal32 in_f) { return in_f >= 0.0f ? in_f : 0.0f; }

}  // namespace

CZuPeakLimiterFXParams::CZuPeakLimiterFXParams() : IZuPluginParam(), ZuPeakLimiterFXParams() { SetDefaults(); }

CZuPeakLimiterFXParams::CZuPeakLimiterFXParams(const CZuPeakLimiterFXParams& in_rCopy)
    : IZuPluginParam(), ZuPeakLimiterFXParams(static_cast<const ZuPeakLimiterFXParams&>(in_rCopy)) {
  // The base copy also brought over the source's flags, which may be clear; raising both makes a
  // clone count as wholly changed.
  RTPC.bDirty = true;
  NonRTPC.bDirty = true;
}

void CZuPeakLimiterFXParams::SetDefaults() {
  RTPC.fThreshold = -12.0f;
  RTPC.fRatio = 10.0f;
  RTPC.fRelease = 0.2f;
  // Linear, so 1.0 is unity gain; the block and SetParam take this level in dB.
  RTPC.fOutputLevel = 1.0f;
  RTPC.bDirty = true;
  NonRTPC.fLookAhead = 0.01f;
  NonRTPC.bProcessLFE = true;
  NonRTPC.bChannelLink = true;
  NonRTPC.bDirty = true;
}

IZuPluginParam* CZuPeakLimiterFXParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuPeakLimiterFXParams, *this);
}

ZURESULT CZuPeakLimiterFXParams::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  // An empty block is not an error: it selects the defaults.
  if (in_uBlockSize == 0) {
    SetDefaults();
    return ZU_Success;
  }
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

ZURESULT CZuPeakLimiterFXParams::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT CZuPeakLimiterFXParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  ZU::ZuPluginBlockReader reader(in_pParamsBlock, in_uBlockSize);
  ZuReal32 fThr, fRatio, fLookAhead, fRelease, fLevelDb;
  bool bLFE, bLink;
  // The reads follow the field order of the block, which differs from the order in the structs.
  // They go to locals, so a failed read returns with the stored values and flags untouched.
  if (!reader.ReadF32(fThr) || !reader.ReadF32(fRatio) || !reader.ReadF32(fLookAhead) || !reader.ReadF32(fRelease) ||
      !reader.ReadF32(fLevelDb) || !reader.ReadBool(bLFE) || !reader.ReadBool(bLink))
    return ZU_InvalidParameter;
  RTPC.fThreshold = fThr;
  RTPC.fRatio = ZU::Dynamics::ClampRatio(fRatio);
  RTPC.fRelease = ClampRelease(fRelease);
  // The bounds are wider here than in SetParam, which holds the level to -24 .. 24 dB.
  RTPC.fOutputLevel = ZU::ZuPluginDbToLin(ZU::ZuPluginClamp(fLevelDb, -144.0f, 144.0f));
  NonRTPC.fLookAhead = fLookAhead;
  NonRTPC.bProcessLFE = bLFE;
  NonRTPC.bChannelLink = bLink;
  RTPC.bDirty = true;
  NonRTPC.bDirty = true;
  return ZU_Success;
}

ZURESULT CZuPeakLimiterFXParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  // Relies on the IDs being contiguous from 0 to 6. With the two booleans handled first, the
  // default case below can only be the output level.
  if (in_paramID < ZUPEAKLIMITERPARAMID_THRESHOLD || in_paramID > ZUPEAKLIMITERPARAMID_CHANNELLINK)
    return ZU_InvalidParameter;
  if (in_paramID == ZUPEAKLIMITERPARAMID_PROCESSLFE || in_paramID == ZUPEAKLIMITERPARAMID_CHANNELLINK) {
    bool b;
    const ZURESULT res = ZU::ZuPluginParamValue::ReadBool(in_pValue, in_uParamSize, b);
    if (res != ZU_Success) return res;
    (in_paramID == ZUPEAKLIMITERPARAMID_PROCESSLFE ? NonRTPC.bProcessLFE : NonRTPC.bChannelLink) = b;
    NonRTPC.bDirty = true;
    return ZU_Success;
  }
  ZuReal32 f;
  const ZURESULT res = ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, f);
  if (res != ZU_Success) return res;
  switch (in_paramID) {
    case ZUPEAKLIMITERPARAMID_THRESHOLD: RTPC.fThreshold = ZU::ZuPluginClamp(f, -96.3f, 0.0f); break;
    case ZUPEAKLIMITERPARAMID_RATIO: RTPC.fRatio = ZU::Dynamics::ClampRatio(f); break;
    case ZUPEAKLIMITERPARAMID_LOOKAHEAD:
      NonRTPC.fLookAhead = f;
      // Returns here because the look-ahead belongs to the other group; falling through would
      // raise RTPC.bDirty as well.
      NonRTPC.bDirty = true;
      return ZU_Success;
    case ZUPEAKLIMITERPARAMID_RELEASE: RTPC.fRelease = ClampRelease(f); break;
    default: RTPC.fOutputLevel = ZU::ZuPluginDbToLin(ZU::ZuPluginClamp(f, -24.0f, 24.0f)); break;
  }
  RTPC.bDirty = true;
  return ZU_Success;
}
