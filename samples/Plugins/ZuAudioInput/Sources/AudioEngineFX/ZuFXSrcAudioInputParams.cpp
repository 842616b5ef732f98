/*
 * Holds the source's gain in decibels and updates it from a whole block or by parameter ID. Both
 * ways pass through ClampDb before storing, so a value of 6 dB is kept as 0. When a value cannot
 * be read, the earlier gain stays in place and the caller gets an error.
 */
#include "samples/Plugins/ZuAudioInput/Sources/AudioEngineFX/ZuFXSrcAudioInputParams.h"

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"

namespace {
ZuReal32 ClampDb(ZuReal32 in_fDb) { return ZU::ZuPluginClamp(in_fDb, -96.3f, 0.0f); }
}  // namespace

IZuPluginParam* CZuFxSrcAudioInputParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuFxSrcAudioInputParams, *this);
}

ZURESULT CZuFxSrcAudioInputParams::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  // An empty block is not an error; it leaves the gain alone, which is 0 dB in a newly constructed
  // object.
  if (in_uBlockSize == 0) return ZU_Success;
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

ZURESULT CZuFxSrcAudioInputParams::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT CZuFxSrcAudioInputParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  ZU::ZuPluginBlockReader reader(in_pParamsBlock, in_uBlockSize);
  ZuReal32 f;
  if (!reader.ReadF32(f)) return ZU_InvalidParameter;
  m_Params.fGain = ClampDb(f);
  return ZU_Success;
}

ZURESULT CZuFxSrcAudioInputParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  if (in_paramID != ZUAUDIOINPUTPARAMID_GAIN) return ZU_InvalidParameter;
  ZuReal32 f;
  const ZURESULT res = ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, f);
  if (res != ZU_Success) return res;
  m_Params.fGain = ClampDb(f);
  return ZU_Success;
}
