/*
 * Holds the meter's parameters and fills them from a whole block or one value at a time. Both ways
 * pass through the same clamps, so the ballistics can rely on the ranges without checking again. A
 * failed read returns an error and leaves the stored parameters as they were. Clone copies the
 * current values into a new object, and Term deletes the object.
 */
#include "SoundEngine/Plugins/Effects/ZuMeter/ZuMeterFXParams.h"

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"

namespace {

// Mode and scope have two values each; anything larger takes the last.
ZuUInt32 SaturateEnum(ZuUInt32 in_u) { return in_u > 1u ? 1u : in_u; }

// The ranges of live changes; bank values go through them too, so NaN or infinity never reaches the
// ballistics or a game parameter.
ZuReal32 ClampTime(ZuReal32 in_f) { return ZU::ZuPluginClamp(in_f, 0.0f, 10.0f); }
// The two ranges overlap and are not checked against each other, so the minimum can end up above
// the maximum; the ballistics then let the maximum win.
ZuReal32 ClampMin(ZuReal32 in_f) { return ZU::ZuPluginClamp(in_f, -93.3f, 0.0f); }
ZuReal32 ClampMax(ZuReal32 in_f) { return ZU::ZuPluginClamp(in_f, -93.3f, 12.0f); }

}  // namespace

CZuMeterFXParams::CZuMeterFXParams() : IZuPluginParam(), ZuMeterFXParams() { SetDefaults(); }

// Copies only the parameter values; the plugin base starts fresh.
CZuMeterFXParams::CZuMeterFXParams(const CZuMeterFXParams& in_rCopy)
    : IZuPluginParam(), ZuMeterFXParams(static_cast<const ZuMeterFXParams&>(in_rCopy)) {}

// Game parameter 0 means that a meter with default settings is measured but drives nothing.
void CZuMeterFXParams::SetDefaults() {
  RTPC.fAttack = 0.0f;
  RTPC.fRelease = 0.1f;
  RTPC.fMin = -48.0f;
  RTPC.fMax = 6.0f;
  RTPC.fHold = 0.0f;
  RTPC.bInfiniteHold = false;
  NonRTPC.eMode = ZuMeterMode_Peak;
  NonRTPC.eScope = ZuMeterScope_Global;
  NonRTPC.bApplyDownstreamVolume = false;
  NonRTPC.uGameParamID = 0;
}

IZuPluginParam* CZuMeterFXParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuMeterFXParams, *this);
}

ZURESULT CZuMeterFXParams::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  // An empty block is valid and means defaults; the pointer is not looked at in that case.
  if (in_uBlockSize == 0) {
    SetDefaults();
    return ZU_Success;
  }
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

ZURESULT CZuMeterFXParams::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT CZuMeterFXParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  ZU::ZuPluginBlockReader reader(in_pParamsBlock, in_uBlockSize);
  // All fields are read into locals first, so a block that is too short changes nothing.
  ZuReal32 fAttack, fRelease, fMin, fMax, fHold;
  bool bInfinite, bDownstream;
  ZuUInt8 uMode, uScope;
  ZuUInt32 uID;
  // The order of these reads is the layout of the block and differs from the order of the
  // parameter IDs: hold and infinite hold come before mode and scope. Mode and scope take one byte
  // each.
  if (!reader.ReadF32(fAttack) || !reader.ReadF32(fRelease) || !reader.ReadF32(fMin) || !reader.ReadF32(fMax) ||
      !reader.ReadF32(fHold) || !reader.ReadBool(bInfinite) || !reader.ReadU8(uMode) || !reader.ReadU8(uScope) ||
      !reader.ReadBool(bDownstream) || !reader.ReadU32(uID))
    return ZU_InvalidParameter;
  RTPC.fAttack = ClampTime(fAttack);
  RTPC.fRelease = ClampTime(fRelease);
  RTPC.fMin = ClampMin(fMin);
  RTPC.fMax = ClampMax(fMax);
  RTPC.fHold = ClampTime(fHold);
  RTPC.bInfiniteHold = bInfinite;
  NonRTPC.eMode = (ZuMeterMode)SaturateEnum(uMode);
  NonRTPC.eScope = (ZuMeterScope)SaturateEnum(uScope);
  NonRTPC.bApplyDownstreamVolume = bDownstream;
  NonRTPC.uGameParamID = uID;
  return ZU_Success;
}

ZURESULT CZuMeterFXParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  // Integer, flag and ID values are handled and returned here. The five float parameters leave the
  // switch to share one read below, and an unknown ID is refused before its value is read.
  switch (in_paramID) {
    case ZUMETERPARAMID_MODE:
    case ZUMETERPARAMID_SCOPE: {
      ZuUInt32 u;
      const ZURESULT res = ZU::ZuPluginParamValue::ReadU32(in_pValue, in_uParamSize, u);
      if (res != ZU_Success) return res;
      if (in_paramID == ZUMETERPARAMID_MODE)
        NonRTPC.eMode = (ZuMeterMode)SaturateEnum(u);
      else
        NonRTPC.eScope = (ZuMeterScope)SaturateEnum(u);
      return ZU_Success;
    }
    case ZUMETERPARAMID_GAMEPARAMID:
      // An ID is a bit pattern, never a float.
      if (!in_pValue || in_uParamSize < 4) return ZU_InvalidParameter;
      // Copying bytes keeps the bits intact and puts no alignment demand on the caller's pointer.
      memcpy(&NonRTPC.uGameParamID, in_pValue, 4);
      return ZU_Success;
    case ZUMETERPARAMID_APPLYDOWNSTREAMVOLUME:
      if (!in_pValue || in_uParamSize < 1) return ZU_InvalidParameter;
      // Only the first byte counts, so a wider value is judged by that byte alone.
      NonRTPC.bApplyDownstreamVolume = *static_cast<const ZuUInt8*>(in_pValue) != 0;
      return ZU_Success;
    case ZUMETERPARAMID_INFINITEHOLD:
      return ZU::ZuPluginParamValue::ReadBool(in_pValue, in_uParamSize, RTPC.bInfiniteHold);
    case ZUMETERPARAMID_ATTACK:
    case ZUMETERPARAMID_RELEASE:
    case ZUMETERPARAMID_MIN:
    case ZUMETERPARAMID_MAX:
    case ZUMETERPARAMID_HOLD: break;
    default: return ZU_InvalidParameter;
  }
  ZuReal32 f;
  const ZURESULT res = ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, f);
  if (res != ZU_Success) return res;
  switch (in_paramID) {
    case ZUMETERPARAMID_ATTACK: RTPC.fAttack = ClampTime(f); break;
    case ZUMETERPARAMID_RELEASE: RTPC.fRelease = ClampTime(f); break;
    case ZUMETERPARAMID_MIN: RTPC.fMin = ClampMin(f); break;
    case ZUMETERPARAMID_MAX: RTPC.fMax = ClampMax(f); break;
    // Only the hold ID can get here, because the first switch has turned away all others.
    default: RTPC.fHold = ClampTime(f); break;
  }
  return ZU_Success;
}
