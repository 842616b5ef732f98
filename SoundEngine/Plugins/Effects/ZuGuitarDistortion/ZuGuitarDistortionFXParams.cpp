/*
 * Keeps the effect's settings in one record, filled whole from a packed block or changed one value
 * at a time by numeric id. Both routes bring the percentages, the distortion type and the output
 * level into range before storing them, and the level goes from decibels to linear on the way in.
 * Writes raise change flags on the bands or the distortion group they touch. GetParams hands the
 * record out with those flags and lowers them, so its caller can tell which groups were written
 * since the last call.
 */
#include "SoundEngine/Plugins/Effects/ZuGuitarDistortion/ZuGuitarDistortionFXParams.h"

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"

namespace {

const ZuReal32 kBandGainMaxDb = 48.0f;
const ZuReal32 kOutputLevelMaxDb = 24.0f;

// Percent settings, and the distortion type saturated into its enumeration: a bank value out of range
// must not reach a curve or a rectifier mode that does not exist.
ZuReal32 Percent(ZuReal32 in_f) { return ZU::ZuPluginClamp(in_f, 0.0f, 100.0f); }
// The value is unsigned, so an upper bound is enough: 9 becomes 4, the clip type.
ZuUInt32 DistortionType(ZuUInt32 in_u) {
  return in_u > ZuGuitarDistortion::ZUDISTORTIONTYPE_CLIP ? (ZuUInt32)ZuGuitarDistortion::ZUDISTORTIONTYPE_CLIP : in_u;
}
// The limit applies in decibels, before the conversion; the result is the linear factor the record
// holds.
ZuReal32 OutputLevel(ZuReal32 in_fDb) {
  return ZU::ZuPluginDbToLin(ZU::ZuPluginClamp(in_fDb, -kOutputLevelMaxDb, kOutputLevelMaxDb));
}

}  // namespace

CZuGuitarDistortionFXParams::CZuGuitarDistortionFXParams() : IZuPluginParam(), m_Params() { SetDefaults(); }

// The source's flags may already have been lowered by GetParams, so the copy raises its own:
// whoever reads it first must see every group as new.
CZuGuitarDistortionFXParams::CZuGuitarDistortionFXParams(const CZuGuitarDistortionFXParams& in_rCopy)
    : IZuPluginParam(), m_Params(in_rCopy.m_Params) {
  SetAllChanged();
}

void CZuGuitarDistortionFXParams::SetAllChanged() {
  for (int b = 0; b < 3; ++b) {
    m_Params.PreEQ[b].bHasChanged = true;
    m_Params.PostEQ[b].bHasChanged = true;
  }
  m_Params.Distortion.bHasChanged = true;
}

// Every band is off, no distortion type is chosen and the mix is fully wet. The output level is
// written directly as a linear 1, not as decibels.
void CZuGuitarDistortionFXParams::SetDefaults() {
  ZuFilterBand band;
  band.eFilterType = ZuGuitarDistortion::ZUFILTERTYPE_LOWSHELF;
  band.fGain = 0.0f;
  band.fFrequency = 1000.0f;
  band.fQFactor = 1.0f;
  band.bOnOff = false;
  band.bHasChanged = true;
  for (int b = 0; b < 3; ++b) {
    m_Params.PreEQ[b] = band;
    m_Params.PostEQ[b] = band;
  }
  m_Params.Distortion.eDistortionType = ZuGuitarDistortion::ZUDISTORTIONTYPE_NONE;
  m_Params.Distortion.fDrive = 50.0f;
  m_Params.Distortion.fTone = 50.0f;
  m_Params.Distortion.fRectification = 0.0f;
  m_Params.Distortion.bHasChanged = true;
  m_Params.fOutputLevel = 1.0f;
  m_Params.fWetDryMix = 100.0f;
}

IZuPluginParam* CZuGuitarDistortionFXParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuGuitarDistortionFXParams, *this);
}

ZURESULT CZuGuitarDistortionFXParams::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  // With size zero the block pointer is not read.
  if (in_uBlockSize == 0) return ZU_Success;  // the constructor's defaults
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

ZURESULT CZuGuitarDistortionFXParams::Term(IZuPluginMemAlloc* in_pAllocator) {
  // The object frees itself, so it must have come from this allocator and must not be touched
  // after the call.
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT CZuGuitarDistortionFXParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  ZU::ZuPluginBlockReader reader(in_pParamsBlock, in_uBlockSize);
  // Six bands of 17 bytes (four 4-byte values and a one-byte switch) make 102, and six more 4-byte
  // values make 126. This check comes before any read.
  if (!reader.Has(ZU_GUITARDISTORTION_PARAMS_BLOCK_SIZE)) return ZU_InvalidParameter;
  // Reading goes into a local copy, so a refused block leaves the live settings and their flags as
  // they were.
  ZuGuitarDistortionFXParams p = m_Params;
  for (int n = 0; n < 6; ++n) {
    // The post-equaliser's bands follow the pre-equaliser's: n = 4 is PostEQ[1].
    ZuFilterBand& band = n < 3 ? p.PreEQ[n] : p.PostEQ[n - 3];
    reader.ReadU32(band.eFilterType);
    reader.ReadF32(band.fGain);
    reader.ReadF32(band.fFrequency);
    reader.ReadF32(band.fQFactor);
    reader.ReadBool(band.bOnOff);
  }
  ZuUInt32 uType = 0;
  ZuReal32 fLevelDb = 0.0f;
  reader.ReadU32(uType);
  reader.ReadF32(p.Distortion.fDrive);
  reader.ReadF32(p.Distortion.fTone);
  reader.ReadF32(p.Distortion.fRectification);
  reader.ReadF32(fLevelDb);
  reader.ReadF32(p.fWetDryMix);
  p.Distortion.eDistortionType = DistortionType(uType);
  p.Distortion.fDrive = Percent(p.Distortion.fDrive);
  p.Distortion.fTone = Percent(p.Distortion.fTone);
  p.Distortion.fRectification = Percent(p.Distortion.fRectification);
  p.fOutputLevel = OutputLevel(fLevelDb);
  p.fWetDryMix = Percent(p.fWetDryMix);
  m_Params = p;
  SetAllChanged();
  return ZU_Success;
}

ZURESULT CZuGuitarDistortionFXParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  if (in_paramID < 0) return ZU_InvalidParameter;
  if (in_paramID < ZUGUITARDISTORTIONPARAMID_DISTORTIONTYPE) {
    const ZuUInt32 uField = in_paramID % 10;
    // The remainder by 30 folds both equalisers onto bands 0 to 2. Id 42 gives field 2 and band 12
    // / 10 = 1, and being at least 30 it is the post-equaliser's second band frequency.
    const ZuUInt32 uBand = (in_paramID % 30) / 10;
    // Each band uses five of its ten ids; 25, for one, has field 5 and is refused.
    if (uField > ZUGUITARDISTORTIONPARAMID_ONOFF) return ZU_InvalidParameter;
    ZuFilterBand& band =
        in_paramID < ZUGUITARDISTORTIONPARAMID_POSTEQ ? m_Params.PreEQ[uBand] : m_Params.PostEQ[uBand];
    ZURESULT res;
    if (uField == ZUGUITARDISTORTIONPARAMID_FILTERTYPE) {
      res = ZU::ZuPluginParamValue::ReadU32(in_pValue, in_uParamSize, band.eFilterType);
    } else if (uField == ZUGUITARDISTORTIONPARAMID_ONOFF) {
      res = ZU::ZuPluginParamValue::ReadBool(in_pValue, in_uParamSize, band.bOnOff);
    } else {
      // A local takes the float so that a failed read returns with the band and its flag
      // unchanged.
      ZuReal32 f;
      res = ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, f);
      if (res != ZU_Success) return res;
      if (uField == ZUGUITARDISTORTIONPARAMID_GAIN)
        band.fGain = ZU::ZuPluginClamp(f, -kBandGainMaxDb, kBandGainMaxDb);
      else if (uField == ZUGUITARDISTORTIONPARAMID_FREQUENCY)
        band.fFrequency = f;
      else
        band.fQFactor = f;
    }
    if (res == ZU_Success) band.bHasChanged = true;
    return res;
  }
  if (in_paramID > ZUGUITARDISTORTIONPARAMID_WETDRYMIX) return ZU_InvalidParameter;
  if (in_paramID == ZUGUITARDISTORTIONPARAMID_DISTORTIONTYPE) {
    ZuUInt32 u;
    const ZURESULT res = ZU::ZuPluginParamValue::ReadU32(in_pValue, in_uParamSize, u);
    if (res != ZU_Success) return res;
    m_Params.Distortion.eDistortionType = DistortionType(u);
    m_Params.Distortion.bHasChanged = true;
    return ZU_Success;
  }
  ZuReal32 f;
  const ZURESULT res = ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, f);
  if (res != ZU_Success) return res;
  switch (in_paramID) {
    case ZUGUITARDISTORTIONPARAMID_DRIVE:
      m_Params.Distortion.fDrive = Percent(f);
      m_Params.Distortion.bHasChanged = true;
      break;
    case ZUGUITARDISTORTIONPARAMID_TONE:
      m_Params.Distortion.fTone = Percent(f);
      m_Params.Distortion.bHasChanged = true;
      break;
    case ZUGUITARDISTORTIONPARAMID_RECTIFICATION:
      m_Params.Distortion.fRectification = Percent(f);
      m_Params.Distortion.bHasChanged = true;
      break;
    // Level and mix have no change flag; GetParams passes on just their current values.
    case ZUGUITARDISTORTIONPARAMID_OUTPUTLEVEL:
      m_Params.fOutputLevel = OutputLevel(f);
      break;
    // Only 65, the mix, gets here: higher ids were refused and 60 was handled above.
    default:
      m_Params.fWetDryMix = Percent(f);
      break;
  }
  return ZU_Success;
}

void CZuGuitarDistortionFXParams::GetParams(ZuGuitarDistortionFXParams* out_pParams) {
  *out_pParams = m_Params;
  // Lowered only after the copy, so the caller receives the flags as they stood. A second call
  // with no write between reports no change.
  for (int b = 0; b < 3; ++b) {
    m_Params.PreEQ[b].bHasChanged = false;
    m_Params.PostEQ[b].bHasChanged = false;
  }
  m_Params.Distortion.bHasChanged = false;
}
