/*
 * Limits and stores the duration and the two offset bounds. A block and a single value pass
 * through the same limiters, ZuSourceDuration and Offset, so the stored ranges do not depend on
 * the route. No change flag is kept here.
 */
#include "SoundEngine/Plugins/Sources/ZuSilenceSource/ZuFXSrcSilenceParams.h"

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuSourcePlugin.h"

namespace {
// The random offsets may be negative; NaN adds nothing.
ZuReal32 Offset(ZuReal32 in_f) {
  // Only NaN differs from itself, so this catches it before the clamp.
  if (in_f != in_f) return 0.0f;
  return ZU::ZuPluginClamp(in_f, -ZU::kZuSourceMaxDuration, ZU::kZuSourceMaxDuration);
}
}  // namespace

CZuFxSrcSilenceParams::CZuFxSrcSilenceParams() {
  m_Params.fDuration = 1.0f;
  m_Params.fRandomizedLengthMinus = 0.0f;
  m_Params.fRandomizedLengthPlus = 0.0f;
}

IZuPluginParam* CZuFxSrcSilenceParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuFxSrcSilenceParams, *this);
}

// An empty block is accepted and keeps the present values, which on a newly made object are one
// second and no offset.
ZURESULT CZuFxSrcSilenceParams::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  if (in_uBlockSize == 0) return ZU_Success;
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

ZURESULT CZuFxSrcSilenceParams::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

// Reads into a local first and stores only after all three floats have arrived, so a block that is
// too short leaves the old values whole.
ZURESULT CZuFxSrcSilenceParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  ZU::ZuPluginBlockReader reader(in_pParamsBlock, in_uBlockSize);
  ZuFXSrcSilenceParams p;
  if (!reader.ReadF32(p.fDuration) || !reader.ReadF32(p.fRandomizedLengthMinus) ||
      !reader.ReadF32(p.fRandomizedLengthPlus))
    return ZU_InvalidParameter;
  m_Params.fDuration = ZU::ZuSourceDuration(p.fDuration);
  m_Params.fRandomizedLengthMinus = Offset(p.fRandomizedLengthMinus);
  m_Params.fRandomizedLengthPlus = Offset(p.fRandomizedLengthPlus);
  return ZU_Success;
}

ZURESULT CZuFxSrcSilenceParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  // A range test in place of a switch, so it depends on the IDs being consecutive. An ID outside
  // the range is refused.
  if (in_paramID < ZUSILENCEPARAMID_DURATION || in_paramID > ZUSILENCEPARAMID_RANDOMPLUS) return ZU_InvalidParameter;
  ZuReal32 f;
  const ZURESULT res = ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, f);
  // f has no value until the read succeeds, so this return must stay ahead of its use.
  if (res != ZU_Success) return res;
  if (in_paramID == ZUSILENCEPARAMID_DURATION)
    m_Params.fDuration = ZU::ZuSourceDuration(f);
  else if (in_paramID == ZUSILENCEPARAMID_RANDOMMINUS)
    m_Params.fRandomizedLengthMinus = Offset(f);
  else
    m_Params.fRandomizedLengthPlus = Offset(f);
  return ZU_Success;
}
