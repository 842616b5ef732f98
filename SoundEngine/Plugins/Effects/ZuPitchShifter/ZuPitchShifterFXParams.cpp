/*
 * Holds the pitch shifter's parameters in the units the processing uses and records which ones
 * changed. Values arrive as a whole block or one by one through SetParam; levels in dB become
 * linear and pitch in cents becomes a factor. The effect copies the values out with GetParams and
 * reads the change flags to decide what to rebuild or update, then clears them.
 */
#include "SoundEngine/Plugins/Effects/ZuPitchShifter/ZuPitchShifterFXParams.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"

namespace {

using namespace ZuPitchShifter;

// Bank blocks bound what the processing has no path for (an infinite gain, a factor whose drift wraps
// the line, a line of 0 samples); the filter gain is kept as written (the design bounds it).
ZuReal32 Level(ZuReal32 in_fDb) { return ZU::ZuPluginDbToLin(ZU::ZuPluginClamp(in_fDb, -96.0f, 24.0f)); }
ZuReal32 FilterGain(ZuReal32 in_fDb) { return ZU::ZuPluginClamp(in_fDb, -24.0f, 24.0f); }
// In milliseconds, so the longest window is 60 s.
ZuReal32 Window(ZuReal32 in_fMs) { return ZU::ZuPluginClamp(in_fMs, 0.0f, 60000.0f); }

// A type given as a bank integer or as an engine float; filter types past the last are the last.
ZuUInt32 FilterTypeOf(ZuUInt32 in_uBits) {
  ZuUInt32 u = 0;
  ZU::ZuPluginParamValue::ReadU32(&in_uBits, 4, u);
  return u > ZUFILTERTYPE_NOTCH ? (ZuUInt32)ZUFILTERTYPE_NOTCH : u;
}
// Unlike the filter type, the input type is not limited to a last value here.
ZuUInt32 InputTypeOf(ZuUInt32 in_uBits) {
  ZuUInt32 u = 0;
  ZU::ZuPluginParamValue::ReadU32(&in_uBits, 4, u);
  return u;
}

}  // namespace

// These defaults are already in stored form: levels are linear, the window is in milliseconds and
// a pitch factor of 1 means no transposition.
CZuPitchShifterFXParams::CZuPitchShifterFXParams() : IZuPluginParam(), m_ParamChangeHandler(), m_Params() {
  m_Params.Voice.Filter.eFilterType = ZUFILTERTYPE_NONE;
  m_Params.Voice.Filter.fFilterGain = 1.0f;
  m_Params.Voice.Filter.fFilterFrequency = 1000.0f;
  m_Params.Voice.Filter.fFilterQFactor = 1.0f;
  m_Params.Voice.fPitchFactor = 1.0f;
  m_Params.eInputType = ZUINPUTTYPE_ASINPUT;
  m_Params.fDryLevel = 1.0f;
  m_Params.fWetLevel = 1.0f;
  m_Params.fDelayTime = 50.0f;
  m_Params.bProcessLFE = false;
  m_Params.bSyncDry = false;
}

CZuPitchShifterFXParams::CZuPitchShifterFXParams(const CZuPitchShifterFXParams& in_rCopy)
    : IZuPluginParam(), m_ParamChangeHandler(), m_Params(in_rCopy.m_Params) {
  // The flags are not copied from the source. Marking them all makes the copy count as wholly
  // changed, whatever the source had pending.
  m_ParamChangeHandler.SetAllParamChanged();
}

IZuPluginParam* CZuPitchShifterFXParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuPitchShifterFXParams, *this);
}

ZURESULT CZuPitchShifterFXParams::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  // An empty block keeps the present values, which on a new object are the constructor's defaults.
  if (in_uBlockSize == 0) return ZU_Success;
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

ZURESULT CZuPitchShifterFXParams::Term(IZuPluginMemAlloc* in_pAllocator) {
  // The object frees itself, so the caller must not use it after this.
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

// A block shorter than its format is refused whole and the values stay as they were.
ZURESULT CZuPitchShifterFXParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  ZU::ZuPluginBlockReader reader(in_pParamsBlock, in_uBlockSize);
  // The size is checked once for the whole block, which is why the results of the reads below are
  // not tested.
  if (!reader.Has(ZU_PITCHSHIFTER_PARAMS_BLOCK_SIZE)) return ZU_InvalidParameter;
  // Filled and bounded as a local copy, then stored in one assignment, so m_Params never holds a
  // raw level or window.
  ZuPitchShifterFXParams p = m_Params;
  ZuUInt32 uInput = 0, uFilter = 0;
  ZuReal32 fDry = 0.0f, fWet = 0.0f, fCents = 0.0f;
  // The order of the reads is the layout of the block; moving one would shift every field after
  // it.
  reader.ReadU32(uInput);
  reader.ReadF32(fDry);
  reader.ReadF32(fWet);
  reader.ReadF32(p.fDelayTime);
  reader.ReadBool(p.bProcessLFE);
  reader.ReadBool(p.bSyncDry);
  reader.ReadF32(fCents);
  reader.ReadU32(uFilter);
  reader.ReadF32(p.Voice.Filter.fFilterGain);
  reader.ReadF32(p.Voice.Filter.fFilterFrequency);
  reader.ReadF32(p.Voice.Filter.fFilterQFactor);
  p.eInputType = uInput;
  p.fDryLevel = Level(fDry);
  p.fWetLevel = Level(fWet);
  p.fDelayTime = Window(p.fDelayTime);
  // A cent is 1/1200 of an octave, so 1200 cents ask for a factor of 2.
  p.Voice.fPitchFactor = ZU::ZuPluginPitchFactorOfCents(fCents);
  p.Voice.Filter.eFilterType = uFilter > ZUFILTERTYPE_NOTCH ? (ZuUInt32)ZUFILTERTYPE_NOTCH : uFilter;
  m_Params = p;
  // Marks the input type and window as well, so the next Execute rebuilds the voice even if the
  // block repeats the old values.
  m_ParamChangeHandler.SetAllParamChanged();
  return ZU_Success;
}

ZURESULT CZuPitchShifterFXParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  // Tested before the ID, so a null value is refused even for an ID that would otherwise be
  // ignored.
  if (!in_pValue) return ZU_InvalidParameter;
  // IDs this effect does not have are accepted and change nothing.
  if (in_paramID < 0 || in_paramID >= ZUPITCHSHIFTERPARAMID_NUM_PARAMS) return ZU_Success;
  ZURESULT res = ZU_Success;
  ZuPitchShifterFXParams& p = m_Params;
  switch (in_paramID) {
    case ZUPITCHSHIFTERPARAMID_INPUT:
    case ZUPITCHSHIFTERPARAMID_FILTERTYPE: {
      // Exactly 4 bytes are used and longer values are accepted. The bits are copied with memcpy
      // because the pointer may be unaligned, and are interpreted later, as they may hold an
      // integer or a float.
      if (in_uParamSize < 4) return ZU_InvalidParameter;
      ZuUInt32 uBits;
      memcpy(&uBits, in_pValue, 4);
      if (in_paramID == ZUPITCHSHIFTERPARAMID_INPUT)
        p.eInputType = InputTypeOf(uBits);
      else
        p.Voice.Filter.eFilterType = FilterTypeOf(uBits);
      break;
    }
    case ZUPITCHSHIFTERPARAMID_PROCESSLFE:
    case ZUPITCHSHIFTERPARAMID_SYNCDRY: {
      bool b = false;
      res = ZU::ZuPluginParamValue::ReadBool(in_pValue, in_uParamSize, b);
      // A failed read leaves both the value and its change flag as they were.
      if (res != ZU_Success) return res;
      (in_paramID == ZUPITCHSHIFTERPARAMID_PROCESSLFE ? p.bProcessLFE : p.bSyncDry) = b;
      break;
    }
    // The remaining IDs all carry a float. In the inner switch any ID without a case of its own is
    // stored as the filter Q, so a new float parameter needs its case there.
    default: {
      ZuReal32 f;
      res = ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, f);
      if (res != ZU_Success) return res;
      switch (in_paramID) {
        case ZUPITCHSHIFTERPARAMID_DRYLEVEL: p.fDryLevel = Level(f); break;
        case ZUPITCHSHIFTERPARAMID_WETLEVEL: p.fWetLevel = Level(f); break;
        case ZUPITCHSHIFTERPARAMID_DELAYTIME: p.fDelayTime = Window(f); break;
        case ZUPITCHSHIFTERPARAMID_PITCH: p.Voice.fPitchFactor = ZU::ZuPluginPitchFactorOfCents(f); break;
        case ZUPITCHSHIFTERPARAMID_FILTERGAIN: p.Voice.Filter.fFilterGain = FilterGain(f); break;
        case ZUPITCHSHIFTERPARAMID_FILTERFREQUENCY: p.Voice.Filter.fFilterFrequency = f; break;
        default: p.Voice.Filter.fFilterQFactor = f; break;
      }
      break;
    }
  }
  // Set without comparing old and new, so sending the same window again still triggers a rebuild
  // in Execute.
  m_ParamChangeHandler.SetParamChanged((ZuUInt32)in_paramID);
  return ZU_Success;
}
