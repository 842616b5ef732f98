/*
 * Stores the two gains in decibels; the effect turns them into linear gains itself. SetParamsBlock
 * takes both values as they stand, while SetParam clamps the single value it is given. No change
 * flag is needed, since the effect compares the decibels at each buffer.
 */
#include "SoundEngine/Plugins/Effects/ZuGain/ZuGainFXParams.h"

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"

namespace {
// These limits bind SetParam only: 40 dB sent there becomes 24 dB.
const ZuReal32 kGainMinDb = -96.3f;
const ZuReal32 kGainMaxDb = 24.0f;
}  // namespace

IZuPluginParam* CZuGainFXParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuGainFXParams, *this);
}

ZURESULT CZuGainFXParams::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  // An empty block means unity gain on both, and the pointer is not read.
  if (in_uBlockSize == 0) {
    m_Params.fFullbandGain = 0.0f;
    m_Params.fLFEGain = 0.0f;
    return ZU_Success;
  }
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

ZURESULT CZuGainFXParams::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT CZuGainFXParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  ZU::ZuPluginBlockReader reader(in_pParamsBlock, in_uBlockSize);
  ZuGainFXParams p;
  // Both values go into a local first, so a block that ends after the first one leaves the stored
  // pair untouched.
  if (!reader.ReadF32(p.fFullbandGain) || !reader.ReadF32(p.fLFEGain)) return ZU_InvalidParameter;
  m_Params = p;
  return ZU_Success;
}

ZURESULT CZuGainFXParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  // An unknown ID is an error here, checked before the value is read.
  if (in_paramID != ZUGAINPARAMID_FULLBANDGAIN && in_paramID != ZUGAINPARAMID_LFEGAIN) return ZU_InvalidParameter;
  ZuReal32 f;
  const ZURESULT res = ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, f);
  if (res != ZU_Success) return res;
  f = ZU::ZuPluginClamp(f, kGainMinDb, kGainMaxDb);
  if (in_paramID == ZUGAINPARAMID_FULLBANDGAIN)
    m_Params.fFullbandGain = f;
  else
    m_Params.fLFEGain = f;
  return ZU_Success;
}
