/*
 * Holds the equaliser's parameters and fills them from defaults, from a whole serialized block or
 * from one value by ID. Init picks between defaults and SetParamsBlock by block size. Paths that
 * replace all values mark the three bands dirty, while SetParam marks just the band it changed.
 * The flags are raised here and not cleared, so whoever consumes the coefficients must lower them.
 */
#include "SoundEngine/Plugins/Effects/ZuParametricEQ/ZuParametricEQFXParams.h"

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"

using namespace ZuParametricEQ;

namespace {

void SetDefaults(ZuParametricEQFXParams& out_p) {
  const ZuFilterType types[3] = {ZUFILTERTYPE_LOWSHELF, ZUFILTERTYPE_PEAKINGEQ, ZUFILTERTYPE_HISHELF};
  const ZuReal32 freqs[3] = {120.0f, 2000.0f, 5000.0f};
  for (ZuUInt32 b = 0; b < 3; ++b) out_p.Band[b] = EQModuleParams{types[b], 0.0f, freqs[b], 5.0f, true};
  out_p.fOutputLevel = 0.0f;
  out_p.bProcessLFE = true;
}

}  // namespace

CZuParameterEQFXParams::CZuParameterEQFXParams() {
  SetDefaults(m_Params);
  SetAllDirty();
}

// The flags are not copied from the source: a copy starts with every band dirty, so its user
// computes coefficients from scratch even if the source's were already consumed.
CZuParameterEQFXParams::CZuParameterEQFXParams(const CZuParameterEQFXParams& in_rCopy)
    : IZuPluginParam(), m_Params(in_rCopy.m_Params) {
  SetAllDirty();
}

IZuPluginParam* CZuParameterEQFXParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuParameterEQFXParams, *this);
}

// A size of zero means defaults, and the block pointer is then not read.
ZURESULT CZuParameterEQFXParams::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  if (in_uBlockSize == 0) {
    SetDefaults(m_Params);
    SetAllDirty();
    return ZU_Success;
  }
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

ZURESULT CZuParameterEQFXParams::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

// Gains stay in dB and unclamped: the coefficient design bounds what it uses.
ZURESULT CZuParameterEQFXParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  ZU::ZuPluginBlockReader r(in_pParamsBlock, in_uBlockSize);
  // A band takes 17 bytes (four 4-byte values and a switch), so 3 * 17 + 4 + 1 = 56. Checking the
  // total first means a short block is refused with m_Params untouched.
  if (!r.Has(ZU_PARAMETRICEQ_PARAMS_BLOCK_SIZE)) return ZU_InvalidParameter;
  ZuParametricEQFXParams p;
  for (EQModuleParams& band : p.Band) {
    ZuUInt32 uType = 0;
    r.ReadU32(uType);
    band.eFilterType = (ZuFilterType)uType;
    r.ReadF32(band.fGain);
    r.ReadF32(band.fFrequency);
    r.ReadF32(band.fQFactor);
    r.ReadBool(band.bOnOff);
  }
  r.ReadF32(p.fOutputLevel);
  r.ReadBool(p.bProcessLFE);
  m_Params = p;
  SetAllDirty();
  return ZU_Success;
}

ZURESULT CZuParameterEQFXParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  if (!in_pValue || in_paramID < 0 || in_paramID > (ZuPluginParamID)ZU_PARAMETRICEQ_PARAMID_PROCESSLFE)
    return ZU_InvalidParameter;
  const ZuUInt32 id = (ZuUInt32)in_paramID;
  if (id == ZU_PARAMETRICEQ_PARAMID_PROCESSLFE)
    return ZU::ZuPluginParamValue::ReadBool(in_pValue, in_uParamSize, m_Params.bProcessLFE);
  if (id == ZU_PARAMETRICEQ_PARAMID_OUTPUTLEVEL) {
    ZuReal32 f;
    const ZURESULT res = ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, f);
    // No dirty flag here, as the output level belongs to no band.
    if (res == ZU_Success) m_Params.fOutputLevel = ZU::ZuPluginClamp(f, -24.0f, 24.0f);
    return res;
  }
  // ID 7, for example, gives 7 / 5 = 1 and 7 % 5 = 2: the second band's frequency.
  EQModuleParams& band = m_Params.Band[id / 5];
  ZURESULT res;
  switch (id % 5) {
    case 0: {
      ZuUInt32 u;
      res = ZU::ZuPluginParamValue::ReadU32(in_pValue, in_uParamSize, u);
      if (res == ZU_Success) band.eFilterType = (ZuFilterType)u;
      break;
    }
    case 4: res = ZU::ZuPluginParamValue::ReadBool(in_pValue, in_uParamSize, band.bOnOff); break;
    default: {
      ZuReal32 f;
      res = ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, f);
      if (res != ZU_Success) break;
      if (id % 5 == 1)
        band.fGain = ZU::ZuPluginClamp(f, -24.0f, 24.0f);
      else if (id % 5 == 2)
        band.fFrequency = f;
      else
        band.fQFactor = f;
      break;
    }
  }
  // A value that could not be read leaves both the band and its flag as they were.
  if (res == ZU_Success) m_bBandDirty[id / 5] = true;
  return res;
}
