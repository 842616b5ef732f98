/*
 * Holds the parameter values and turns what banks and live calls supply into the units the DSP
 * uses: decibels become linear gains and cents become a pitch factor. SetParamsBlock replaces the
 * whole set from one packed block, while SetParam changes one value by its ID. Both mark change
 * bits after storing, and the effect reads those bits to decide what to rebuild. Values are
 * converted and bounded on the way in, so the effect uses them without converting them again.
 */
#include "SoundEngine/Plugins/Effects/ZuHarmonizer/ZuHarmonizerFXParams.h"

#include <math.h>

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"

namespace {

using namespace ZuHarmonizer;

// Levels are bounded in banks too: an unbounded decibel value is an infinite gain.
ZuReal32 Level(ZuReal32 in_fDb) { return ZU::ZuPluginDbToLin(ZU::ZuPluginClamp(in_fDb, -96.0f, 24.0f)); }
ZuReal32 FilterGain(ZuReal32 in_fDb) { return ZU::ZuPluginClamp(in_fDb, -24.0f, 24.0f); }
// Types above the last become notch, so 9 is stored as 7. This keeps the type minus one, which
// InitFilter casts to a DSP filter type, within 0 to 6.
ZuUInt32 FilterTypeOf(ZuUInt32 in_u) { return in_u > ZUFILTERTYPE_NOTCH ? (ZuUInt32)ZUFILTERTYPE_NOTCH : in_u; }

}  // namespace

// By default both voices are off and the dry level is 1, so the signal passes unshifted until a
// voice is enabled.
CZuHarmonizerFXParams::CZuHarmonizerFXParams() : IZuPluginParam(), m_ParamChangeHandler(), m_Params() {
  for (ZuPitchVoiceParams& v : m_Params.Voice) {
    v.Filter.eFilterType = ZUFILTERTYPE_NONE;
    v.Filter.fFilterGain = 1.0f;
    v.Filter.fFilterFrequency = 1000.0f;
    v.Filter.fFilterQFactor = 1.0f;
    v.fPitchFactor = 1.0f;
    v.fGain = 1.0f;
    v.bEnable = false;
  }
  m_Params.eInputType = ZUINPUTTYPE_ASINPUT;
  m_Params.fDryLevel = 1.0f;
  m_Params.fWetLevel = 1.0f;
  m_Params.uWindowSize = 1024;
  m_Params.bProcessLFE = false;
  m_Params.bSyncDry = false;
}

CZuHarmonizerFXParams::CZuHarmonizerFXParams(const CZuHarmonizerFXParams& in_rCopy)
    : IZuPluginParam(), m_ParamChangeHandler(), m_Params(in_rCopy.m_Params) {
  // The source's bits are not copied: the clone starts with all of them set, as if each value had
  // just been changed.
  m_ParamChangeHandler.SetAllParamChanged();
}

IZuPluginParam* CZuHarmonizerFXParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuHarmonizerFXParams, *this);
}

ZURESULT CZuHarmonizerFXParams::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  // An empty block is valid and keeps the constructor's defaults; the pointer is not read.
  if (in_uBlockSize == 0) return ZU_Success;
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

ZURESULT CZuHarmonizerFXParams::Term(IZuPluginMemAlloc* in_pAllocator) {
  // Frees this object itself, so the caller must not use it afterwards.
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

// A block shorter than its format is refused whole and the values stay as they were. The filter gain
// is kept as written (the design bounds it); levels, pitch and window are bounded as live changes are.
ZURESULT CZuHarmonizerFXParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  ZU::ZuPluginBlockReader reader(in_pParamsBlock, in_uBlockSize);
  if (!reader.Has(ZU_HARMONIZER_PARAMS_BLOCK_SIZE)) return ZU_InvalidParameter;
  // Reads go into a local copy that replaces m_Params in one assignment at the end, once all
  // values are converted.
  ZuHarmonizerFXParams p = m_Params;
  // The order of reads is the block's layout, with no padding: both voices in full, then the
  // shared values. Moving a read would shift each field after it.
  for (ZuPitchVoiceParams& v : p.Voice) {
    ZuReal32 fCents = 0.0f, fGainDb = 0.0f;
    reader.ReadBool(v.bEnable);
    reader.ReadF32(fCents);
    reader.ReadF32(fGainDb);
    reader.ReadU32(v.Filter.eFilterType);
    reader.ReadF32(v.Filter.fFilterGain);
    reader.ReadF32(v.Filter.fFilterFrequency);
    reader.ReadF32(v.Filter.fFilterQFactor);
    // Cents are converted to a frequency ratio: 0 gives 1, 1200 gives 2, and -1200 gives 0.5.
    v.fPitchFactor = ZU::ZuPluginPitchFactorOfCents(fCents);
    v.fGain = Level(fGainDb);
    v.Filter.eFilterType = FilterTypeOf(v.Filter.eFilterType);
  }
  ZuReal32 fDry = 0.0f, fWet = 0.0f;
  reader.ReadU32(p.eInputType);
  reader.ReadF32(fDry);
  reader.ReadF32(fWet);
  reader.ReadU32(p.uWindowSize);
  reader.ReadBool(p.bProcessLFE);
  reader.ReadBool(p.bSyncDry);
  p.fDryLevel = Level(fDry);
  p.fWetLevel = Level(fWet);
  p.uWindowSize = ZU::ZuPluginWindowSize(p.uWindowSize);
  m_Params = p;
  // A block marks every ID, even for values that did not change, so the next Execute rebuilds
  // voices and delays.
  m_ParamChangeHandler.SetAllParamChanged();
  return ZU_Success;
}

ZURESULT CZuHarmonizerFXParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  if (!in_pValue) return ZU_InvalidParameter;
  // IDs this effect does not have are accepted and change nothing.
  if (in_paramID < 0 || in_paramID >= ZUHARMONIZERPARAMID_NUM_PARAMS) return ZU_Success;
  ZuHarmonizerFXParams& p = m_Params;
  const ZuUInt32 id = (ZuUInt32)in_paramID;
  // For shared IDs this refers to voice 1, but only the branches for voice IDs use it.
  ZuPitchVoiceParams& voice = p.Voice[id >= ZUHARMONIZERPARAMID_VOICE2ENABLE ? 1 : 0];
  // Voice 2's IDs lie 7 above voice 1's, so its pitch, 14, becomes 7. Local values of voice 2 run
  // from 6 to 12 and cannot be mistaken for the shared IDs 0 to 5.
  const ZuUInt32 local = id >= ZUHARMONIZERPARAMID_VOICE2ENABLE ? id - 7 : id;  // voice 2's IDs as voice 1's
  if (id == ZUHARMONIZERPARAMID_WINDOWSIZE) {
    const ZURESULT res = ZU::ZuPluginParamValue::ReadWindowSize(in_pValue, in_uParamSize, p.uWindowSize);
    if (res != ZU_Success) return res;
  } else if (id == ZUHARMONIZERPARAMID_INPUT || local == ZUHARMONIZERPARAMID_VOICE1FILTERTYPE) {
    ZuUInt32 u = 0;
    if (ZU::ZuPluginParamValue::ReadU32(in_pValue, in_uParamSize, u) != ZU_Success) return ZU_InvalidParameter;
    if (id == ZUHARMONIZERPARAMID_INPUT)
      p.eInputType = u;
    else
      voice.Filter.eFilterType = FilterTypeOf(u);
  } else if (id == ZUHARMONIZERPARAMID_PROCESSLFE || id == ZUHARMONIZERPARAMID_SYNCDRY ||
             local == ZUHARMONIZERPARAMID_VOICE1ENABLE) {
    // Read into a local first, so a failed read leaves the stored switch as it was.
    bool b = false;
    const ZURESULT res = ZU::ZuPluginParamValue::ReadBool(in_pValue, in_uParamSize, b);
    if (res != ZU_Success) return res;
    if (id == ZUHARMONIZERPARAMID_PROCESSLFE)
      p.bProcessLFE = b;
    else if (id == ZUHARMONIZERPARAMID_SYNCDRY)
      p.bSyncDry = b;
    else
      voice.bEnable = b;
  } else {
    ZuReal32 f;
    const ZURESULT res = ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, f);
    if (res != ZU_Success) return res;
    // The integer and switch IDs were handled above, so only 3, 4, 7, 8, 10, 11 and 12 arrive
    // here, and the default case is the Q factor alone.
    switch (local) {
      case ZUHARMONIZERPARAMID_DRYLEVEL: p.fDryLevel = Level(f); break;
      case ZUHARMONIZERPARAMID_WETLEVEL: p.fWetLevel = Level(f); break;
      case ZUHARMONIZERPARAMID_VOICE1PITCH: voice.fPitchFactor = ZU::ZuPluginPitchFactorOfCents(f); break;
      case ZUHARMONIZERPARAMID_VOICE1GAIN: voice.fGain = Level(f); break;
      case ZUHARMONIZERPARAMID_VOICE1FILTERGAIN: voice.Filter.fFilterGain = FilterGain(f); break;
      case ZUHARMONIZERPARAMID_VOICE1FILTERFREQUENCY: voice.Filter.fFilterFrequency = f; break;
      default: voice.Filter.fFilterQFactor = f; break;
    }
  }
  // Marks the real ID, not the local one, so the effect can tell the voices apart. Failed reads
  // return earlier and mark nothing, but setting the same value again does mark it, and for a
  // rebuild ID that restarts the voices.
  m_ParamChangeHandler.SetParamChanged(id);
  return ZU_Success;
}
