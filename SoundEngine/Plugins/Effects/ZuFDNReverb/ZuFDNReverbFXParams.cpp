/*
 * Holds the reverb's settings and brings incoming values into range before the effect reads them.
 * Values arrive as a whole block through SetParamsBlock or singly through SetParam, and both use
 * the same bounds except for the two levels. A change that alters the network's structure sets
 * bDirty, which the effect clears after rebuilding; reverb time, HF ratio and levels set singly do
 * not.
 */
#include "SoundEngine/Plugins/Effects/ZuFDNReverb/ZuFDNReverbFXParams.h"

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"

// Milliseconds in ascending order. A network of n lines takes the first n, so four lines run from
// 13.62 to 19.02.
const ZuReal32 g_fDefaultDelayLengths[ZU_FDNREVERB_MAX_DELAYS] = {
    13.62f, 15.66f, 17.52f, 19.02f, 20.83f, 22.6f, 24.05f, 24.78f,
    25.6f,  26.09f, 26.55f, 26.91f, 28.04f, 29.09f, 29.9f,  30.86f};

namespace ZuFDNReverbBounds {
// A time of 0 or below gives a decay exponent of -inf (NaN coefficients); huge ones overflow the
// tail length.
ZuReal32 ReverbTime(ZuReal32 in_f) { return ZU::ZuPluginClamp(in_f, 0.001f, 100.0f); }
// Only a NaN differs from itself; without this test it would clamp to 0.01 instead of the neutral
// 1.
ZuReal32 HFRatio(ZuReal32 in_f) { return in_f != in_f ? 1.0f : ZU::ZuPluginClamp(in_f, 0.01f, 100.0f); }
ZuReal32 PreDelay(ZuReal32 in_f) { return ZU::ZuPluginClamp(in_f, 0.0f, 60.0f); }
ZuReal32 DelayTimeMs(ZuReal32 in_f) { return ZU::ZuPluginClamp(in_f, 0.0f, 60000.0f); }
}  // namespace ZuFDNReverbBounds

namespace {

// The dry and wet gains are -3 dB and -10 dB as linear factors. bDirty starts true so that the
// first use builds the network.
void SetDefaults(ZuFDNReverbFXParams& out_p) {
  out_p.RTPC.fReverbTime = 4.0f;
  out_p.RTPC.fHFRatio = 2.0f;
  out_p.RTPC.fDryLevel = 0.70794576f;
  out_p.RTPC.fWetLevel = 0.31622776f;
  out_p.NonRTPC.uNumberOfDelays = 8;
  out_p.NonRTPC.fPreDelay = 0.0f;
  out_p.NonRTPC.uProcessLFE = 1;
  out_p.NonRTPC.uDelayLengthsMode = ZUDELAYLENGTHSMODE_DEFAULT;
  for (ZuUInt32 k = 0; k < ZU_FDNREVERB_MAX_DELAYS; ++k) out_p.NonRTPC.fDelayTime[k] = g_fDefaultDelayLengths[k];
  out_p.NonRTPC.bDirty = true;
}

ZuUInt32 LineCount(ZuUInt32 in_u) { return in_u > ZU_FDNREVERB_MAX_DELAYS ? ZU_FDNREVERB_MAX_DELAYS : in_u; }
// Every value from 1 up counts as custom, so an unknown mode cannot reach the enum.
ZuDelayLengthsMode Mode(ZuUInt32 in_u) {
  return in_u >= ZUDELAYLENGTHSMODE_CUSTOM ? ZUDELAYLENGTHSMODE_CUSTOM : ZUDELAYLENGTHSMODE_DEFAULT;
}
// Live levels are held within -96.3..0 dB; bank levels only within +-144 dB (NaN the lower bound),
// which keeps the gain finite.
ZuReal32 LiveLevel(ZuReal32 in_fDb) { return ZU::ZuPluginDbToLin(ZU::ZuPluginClamp(in_fDb, -96.3f, 0.0f)); }
// Unlike a live level, a bank level may amplify: 6 dB gives a factor of about 2.
ZuReal32 BankLevel(ZuReal32 in_fDb) { return ZU::ZuPluginDbToLin(ZU::ZuPluginClamp(in_fDb, -144.0f, 144.0f)); }

}  // namespace

CZuFDNReverbFXParams::CZuFDNReverbFXParams() { SetDefaults(m_Params); }

CZuFDNReverbFXParams::CZuFDNReverbFXParams(const CZuFDNReverbFXParams& in_rCopy)
    : IZuPluginParam(), m_Params(in_rCopy.m_Params) {
  // The source may already have been built and cleared its flag, but no network has been built
  // from the copy.
  m_Params.NonRTPC.bDirty = true;
}

IZuPluginParam* CZuFDNReverbFXParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuFDNReverbFXParams, *this);
}

ZURESULT CZuFDNReverbFXParams::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  // An empty block means the defaults, and the pointer is not looked at.
  if (in_uBlockSize == 0) {
    SetDefaults(m_Params);
    return ZU_Success;
  }
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

ZURESULT CZuFDNReverbFXParams::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

// A block shorter than its fields (29 bytes, and 4 per line in custom mode) is refused and changes
// nothing; the line count is held at 16, so at most 16 times are read.
ZURESULT CZuFDNReverbFXParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  ZU::ZuPluginBlockReader r(in_pParamsBlock, in_uBlockSize);
  if (!r.Has(ZU_FDNREVERB_PARAMS_BLOCK_SIZE)) return ZU_InvalidParameter;
  // Reads go into a copy that replaces the parameters only at the end, so a refusal halfway
  // changes nothing. Line times the block does not carry keep their present values.
  ZuFDNReverbFXParams p = m_Params;
  ZuReal32 fDry = 0.0f, fWet = 0.0f;
  ZuUInt32 uCount = 0, uMode = 0;
  bool bLFE = false;
  // The reads must keep the block's order: seven fields of 4 bytes and one single-byte flag make
  // the 29 bytes checked above.
  r.ReadF32(p.RTPC.fReverbTime);
  r.ReadF32(p.RTPC.fHFRatio);
  r.ReadU32(uCount);
  r.ReadF32(fDry);
  r.ReadF32(fWet);
  r.ReadF32(p.NonRTPC.fPreDelay);
  r.ReadBool(bLFE);
  r.ReadU32(uMode);
  p.NonRTPC.uNumberOfDelays = LineCount(uCount);
  p.NonRTPC.uDelayLengthsMode = Mode(uMode);
  if (p.NonRTPC.uDelayLengthsMode == ZUDELAYLENGTHSMODE_CUSTOM && p.NonRTPC.uNumberOfDelays != 0) {
    // The times are checked apart because their number is known only now: 8 custom lines need 32
    // more bytes, 61 in all.
    if (!r.Has(4 * p.NonRTPC.uNumberOfDelays)) return ZU_InvalidParameter;
    for (ZuUInt32 k = 0; k < p.NonRTPC.uNumberOfDelays; ++k) {
      r.ReadF32(p.NonRTPC.fDelayTime[k]);
      p.NonRTPC.fDelayTime[k] = ZuFDNReverbBounds::DelayTimeMs(p.NonRTPC.fDelayTime[k]);
    }
  }
  p.RTPC.fReverbTime = ZuFDNReverbBounds::ReverbTime(p.RTPC.fReverbTime);
  p.RTPC.fHFRatio = ZuFDNReverbBounds::HFRatio(p.RTPC.fHFRatio);
  p.RTPC.fDryLevel = BankLevel(fDry);
  p.RTPC.fWetLevel = BankLevel(fWet);
  p.NonRTPC.fPreDelay = ZuFDNReverbBounds::PreDelay(p.NonRTPC.fPreDelay);
  p.NonRTPC.uProcessLFE = bLFE ? 1u : 0u;
  // Set for every accepted block, even one with unchanged values, so each causes a rebuild.
  p.NonRTPC.bDirty = true;
  m_Params = p;
  return ZU_Success;
}

ZURESULT CZuFDNReverbFXParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  if (!in_pValue) return ZU_InvalidParameter;
  // This range check also keeps the line-time index in the default case below within 0 to 15.
  if (in_paramID < ZUFDNREVERBPARAMID_REVERBTIME || in_paramID > ZUFDNREVERBPARAMID_LASTDELAYTIME)
    return ZU_InvalidParameter;
  ZuFDNReverbRTPCParams& rtpc = m_Params.RTPC;
  ZuFDNReverbNonRTPCParams& non = m_Params.NonRTPC;
  ZuReal32 f = 0.0f;
  ZuUInt32 u = 0;
  bool b = false;
  ZURESULT res;
  // The first switch reads the value by its type, the second stores it, so a value that cannot be
  // read changes nothing.
  switch (in_paramID) {
    case ZUFDNREVERBPARAMID_NUMBEROFDELAYS:
    case ZUFDNREVERBPARAMID_DELAYLENGTHSMODE: res = ZU::ZuPluginParamValue::ReadU32(in_pValue, in_uParamSize, u); break;
    case ZUFDNREVERBPARAMID_PROCESSLFE: res = ZU::ZuPluginParamValue::ReadBool(in_pValue, in_uParamSize, b); break;
    default: res = ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, f); break;
  }
  if (res != ZU_Success) return res;
  switch (in_paramID) {
    // These four return at once and leave bDirty alone, so the effect picks them up without a
    // rebuild that would cut the tail.
    case ZUFDNREVERBPARAMID_REVERBTIME: rtpc.fReverbTime = ZuFDNReverbBounds::ReverbTime(f); return ZU_Success;
    case ZUFDNREVERBPARAMID_HFRATIO: rtpc.fHFRatio = ZuFDNReverbBounds::HFRatio(f); return ZU_Success;
    case ZUFDNREVERBPARAMID_DRYLEVEL: rtpc.fDryLevel = LiveLevel(f); return ZU_Success;
    case ZUFDNREVERBPARAMID_WETLEVEL: rtpc.fWetLevel = LiveLevel(f); return ZU_Success;
    case ZUFDNREVERBPARAMID_NUMBEROFDELAYS: non.uNumberOfDelays = LineCount(u); break;
    case ZUFDNREVERBPARAMID_PREDELAY: non.fPreDelay = ZuFDNReverbBounds::PreDelay(f); break;
    case ZUFDNREVERBPARAMID_PROCESSLFE: non.uProcessLFE = b ? 1u : 0u; break;
    case ZUFDNREVERBPARAMID_DELAYLENGTHSMODE: non.uDelayLengthsMode = Mode(u); break;
    default:
      non.fDelayTime[in_paramID - ZUFDNREVERBPARAMID_FIRSTDELAYTIME] = ZuFDNReverbBounds::DelayTimeMs(f);
      break;
  }
  non.bDirty = true;
  return ZU_Success;
}
