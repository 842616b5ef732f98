/*
 * Holds the Sine source's settings and marks what changed for the source to pick up. Values arrive
 * as a whole block or one at a time, and both paths apply the same limits and turn the gain from
 * decibels to linear before storing it.
 */
#include "samples/Plugins/ZuSineTone/Sources/AudioEngineFX/ZuFxSrcSineParams.h"

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuSourcePlugin.h"

namespace {
const ZuReal32 kGainMinDb = -96.3f;
const ZuReal32 kGainMaxDb = 0.0f;

ZuReal32 GainFromDb(ZuReal32 in_fDb) { return ZU::ZuPluginDbToLin(ZU::ZuPluginClamp(in_fDb, kGainMinDb, kGainMaxDb)); }
}  // namespace

CZuFxSrcSineParams::CZuFxSrcSineParams() {
  fFrequency = 440.0f;
  // This is -12 dB as a linear gain: 10^(-12/20) is about 0.2512.
  fGain = 0.25118864f;
  fDuration = 1.0f;
  uChannelMask = ZU::kZuSourceDefaultChannelMask;
  m_ParamChangeHandler.SetAllParamChanged();
}

CZuFxSrcSineParams::CZuFxSrcSineParams(const CZuFxSrcSineParams& in_rCopy)
    : IZuPluginParam(), ZuSineFXParams(in_rCopy) {
  // A copy marks everything as changed, whatever bits the source object had, since its user has
  // seen none of the values.
  m_ParamChangeHandler.SetAllParamChanged();
}

IZuPluginParam* CZuFxSrcSineParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuFxSrcSineParams, *this);
}

ZURESULT CZuFxSrcSineParams::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  // An empty block is valid and keeps the values already held.
  if (in_uBlockSize == 0) {
    m_ParamChangeHandler.SetAllParamChanged();
    return ZU_Success;
  }
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

ZURESULT CZuFxSrcSineParams::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT CZuFxSrcSineParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  ZU::ZuPluginBlockReader reader(in_pParamsBlock, in_uBlockSize);
  // Reading into a local means a block that is too short fails without leaving the object half
  // updated.
  ZuSineFXParams p;
  if (!reader.ReadF32(p.fFrequency) || !reader.ReadF32(p.fGain) || !reader.ReadF32(p.fDuration) ||
      !reader.ReadU32(p.uChannelMask))
    return ZU_InvalidParameter;
  // The block carries decibels: 0 gives 1.0, and +6 is first clamped to 0 and gives 1.0 as well.
  p.fGain = GainFromDb(p.fGain);
  p.fDuration = ZU::ZuSourceDuration(p.fDuration);
  p.uChannelMask = ZU::ZuSourceChannelMask(p.uChannelMask);
  static_cast<ZuSineFXParams&>(*this) = p;
  m_ParamChangeHandler.SetAllParamChanged();
  return ZU_Success;
}

ZURESULT CZuFxSrcSineParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  if (in_paramID < ZUSINEPARAMID_FREQUENCY || in_paramID > ZUSINEPARAMID_CHANNELMASK) return ZU_InvalidParameter;
  ZURESULT res;
  if (in_paramID == ZUSINEPARAMID_CHANNELMASK) {
    ZuUInt32 u;
    res = ZU::ZuPluginParamValue::ReadU32(in_pValue, in_uParamSize, u);
    if (res != ZU_Success) return res;
    uChannelMask = ZU::ZuSourceChannelMask(u);
  } else {
    ZuReal32 f;
    res = ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, f);
    if (res != ZU_Success) return res;
    if (in_paramID == ZUSINEPARAMID_FREQUENCY)
      fFrequency = f;
    else if (in_paramID == ZUSINEPARAMID_GAIN)
      fGain = GainFromDb(f);
    else
      fDuration = ZU::ZuSourceDuration(f);
  }
  // Reached only after a successful read, so a rejected value changes neither the field nor its
  // bit.
  m_ParamChangeHandler.SetParamChanged((ZuUInt32)in_paramID);
  return ZU_Success;
}
