/*
 * Holds the effect's parameters and turns incoming values into the form the processing uses:
 * levels, feedback and crossfeed from dB to linear gain, enumerations and balance into their
 * ranges. Values arrive as a whole block through SetParamsBlock or one at a time through SetParam,
 * both using the same conversion helpers. Each accepted change sets flags in m_ParamChangeHandler,
 * which tell the effect what to derive again.
 */
#include "SoundEngine/Plugins/Effects/ZuStereoDelay/ZuStereoDelayFXParams.h"

#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"

namespace {

// Every value is bounded to the range its live change has, so that a bank block cannot bring a level,
// a balance or an enumeration the processing has no path for.
ZuReal32 Level(ZuReal32 in_fDb) { return ZU::ZuPluginDbToLin(ZU::ZuPluginClamp(in_fDb, -96.0f, 24.0f)); }
// Capped at 0 dB, so the linear gain does not exceed 1; -6 dB gives about 0.5 and the floor of -48
// dB about 0.004. Zero comes only from the enable switches, applied in the effect.
ZuReal32 Recirculation(ZuReal32 in_fDb) { return ZU::ZuPluginDbToLin(ZU::ZuPluginClamp(in_fDb, -48.0f, 0.0f)); }
// Stays in dB, unlike the levels above.
ZuReal32 FilterGain(ZuReal32 in_fDb) { return ZU::ZuPluginClamp(in_fDb, -24.0f, 24.0f); }
ZuReal32 Balance(ZuReal32 in_f) { return ZU::ZuPluginClamp(in_f, -100.0f, 100.0f); }

// A type given as a bank integer or as an engine float, saturated into its enumeration.
ZuUInt32 EnumOf(ZuUInt32 in_uBits, ZuUInt32 in_uTop) {
  // Stays 0 if the read delivers nothing. A value past the top becomes the top one, so an unknown
  // input type ends as ZUINPUTCHANNELTYPE_NONE and feeds its line silence.
  ZuUInt32 u = 0;
  ZU::ZuPluginParamValue::ReadU32(&in_uBits, 4, u);
  return u > in_uTop ? in_uTop : u;
}
ZuUInt32 FilterType(ZuUInt32 in_uBits) { return EnumOf(in_uBits, ZuStereoDelay::ZUFILTERTYPE_NOTCH); }
ZuUInt32 InputType(ZuUInt32 in_uBits) { return EnumOf(in_uBits, ZuStereoDelay::ZUINPUTCHANNELTYPE_NONE); }

}  // namespace

// The defaults are stored already converted: feedback, crossfeed, dry and wet are linear gains,
// the filter gain is in dB. Feedback and crossfeed hold 0.25 but are switched off, so the effect
// runs them as 0 until enabled.
CZuStereoDelayFXParams::CZuStereoDelayFXParams() : IZuPluginParam(), m_ParamChangeHandler(), m_Params() {
  for (int s = 0; s < 2; ++s) {
    m_Params.StereoDelayParams[s].fDelayTime = 0.5f;
    m_Params.StereoDelayParams[s].fFeedback = 0.25f;
    m_Params.StereoDelayParams[s].fCrossFeed = 0.25f;
    m_Params.eInputType[s] = ZuStereoDelay::ZUINPUTCHANNELTYPE_LEFT_OR_RIGHT;
  }
  m_Params.FilterParams.eFilterType = ZuStereoDelay::ZUFILTERTYPE_NONE;
  m_Params.FilterParams.fFilterGain = 1.0f;
  m_Params.FilterParams.fFilterFrequency = 1000.0f;
  m_Params.FilterParams.fFilterQFactor = 1.0f;
  m_Params.fDryLevel = 1.0f;
  m_Params.fWetLevel = 1.0f;
  m_Params.fFrontRearBalance = 0.0f;
  m_Params.bEnableFeedback = false;
  m_Params.bEnableCrossFeed = false;
  // With everything flagged, the first Execute derives the tail and the filter coefficients
  // whether or not a value was set.
  m_ParamChangeHandler.SetAllParamChanged();
}

// Copies the values but not the source's flags; all are set instead, so an effect using the copy
// treats each value as new.
CZuStereoDelayFXParams::CZuStereoDelayFXParams(const CZuStereoDelayFXParams& in_rCopy)
    : IZuPluginParam(), m_ParamChangeHandler(), m_Params(in_rCopy.m_Params) {
  m_ParamChangeHandler.SetAllParamChanged();
}

IZuPluginParam* CZuStereoDelayFXParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuStereoDelayFXParams, *this);
}

ZURESULT CZuStereoDelayFXParams::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  // An empty block is valid and keeps the defaults.
  if (in_uBlockSize == 0) return ZU_Success;
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

ZURESULT CZuStereoDelayFXParams::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

// Reads the fields in a fixed order: input type, delay, feedback and crossfeed for left, then
// right, followed by filter, levels, balance and the two switches. Changing the order of the reads
// changes the block format.
ZURESULT CZuStereoDelayFXParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  ZU::ZuPluginBlockReader reader(in_pParamsBlock, in_uBlockSize);
  // This single size check covers the reads below, whose results are not tested.
  if (!reader.Has(ZU_STEREODELAY_PARAMS_BLOCK_SIZE)) return ZU_InvalidParameter;
  // Works on a copy that replaces m_Params in one step at the end, so a rejected block changes
  // nothing.
  ZuStereoDelayFXParams p = m_Params;
  for (int s = 0; s < 2; ++s) {
    ZuUInt32 uType = 0;
    ZuReal32 fFb = 0.0f, fCf = 0.0f;
    reader.ReadU32(uType);
    // Taken as it comes; the effect bounds delay times itself, since the limits depend on its
    // sample rate and buffer size.
    reader.ReadF32(p.StereoDelayParams[s].fDelayTime);
    reader.ReadF32(fFb);
    reader.ReadF32(fCf);
    p.eInputType[s] = InputType(uType);
    p.StereoDelayParams[s].fFeedback = Recirculation(fFb);
    p.StereoDelayParams[s].fCrossFeed = Recirculation(fCf);
  }
  ZuUInt32 uFilter = 0;
  ZuReal32 fDry = 0.0f, fWet = 0.0f;
  reader.ReadU32(uFilter);
  reader.ReadF32(p.FilterParams.fFilterGain);
  reader.ReadF32(p.FilterParams.fFilterFrequency);
  reader.ReadF32(p.FilterParams.fFilterQFactor);
  reader.ReadF32(fDry);
  reader.ReadF32(fWet);
  reader.ReadF32(p.fFrontRearBalance);
  reader.ReadBool(p.bEnableFeedback);
  reader.ReadBool(p.bEnableCrossFeed);
  p.FilterParams.eFilterType = FilterType(uFilter);
  p.FilterParams.fFilterGain = FilterGain(p.FilterParams.fFilterGain);
  p.fDryLevel = Level(fDry);
  p.fWetLevel = Level(fWet);
  p.fFrontRearBalance = Balance(p.fFrontRearBalance);
  m_Params = p;
  // Flags unchanged values too, so each accepted block makes the effect rebuild its delay lines
  // and lose the echoes in them.
  m_ParamChangeHandler.SetAllParamChanged();
  return ZU_Success;
}

// The ID decides how the bytes are read: as a switch, as an enumeration or, for the rest, as a
// float. A rejected ID or value leaves both the parameters and the flags as they were.
ZURESULT CZuStereoDelayFXParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  if (in_paramID < 0 || in_paramID >= ZUSTEREODELAYPARAMID_COUNT) return ZU_InvalidParameter;
  ZURESULT res;
  if (in_paramID == ZUSTEREODELAYPARAMID_ENABLECROSSFEED || in_paramID == ZUSTEREODELAYPARAMID_ENABLEFEEDBACK) {
    bool b = false;
    res = ZU::ZuPluginParamValue::ReadBool(in_pValue, in_uParamSize, b);
    if (res != ZU_Success) return res;
    (in_paramID == ZUSTEREODELAYPARAMID_ENABLECROSSFEED ? m_Params.bEnableCrossFeed : m_Params.bEnableFeedback) = b;
  } else if (in_paramID == ZUSTEREODELAYPARAMID_FILTERTYPE || in_paramID == ZUSTEREODELAYPARAMID_LEFTINPUTTYPE ||
             in_paramID == ZUSTEREODELAYPARAMID_RIGHTINPUTTYPE) {
    // The four bytes are copied raw, without an alignment requirement, because EnumOf accepts
    // either an integer or a float in them.
    if (!in_pValue || in_uParamSize < 4) return ZU_InvalidParameter;
    ZuUInt32 uBits;
    memcpy(&uBits, in_pValue, 4);
    if (in_paramID == ZUSTEREODELAYPARAMID_FILTERTYPE)
      m_Params.FilterParams.eFilterType = FilterType(uBits);
    else
      m_Params.eInputType[in_paramID == ZUSTEREODELAYPARAMID_LEFTINPUTTYPE ? 0 : 1] = InputType(uBits);
  } else {
    ZuReal32 f;
    res = ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, f);
    if (res != ZU_Success) return res;
    // Relies on the numbering: the left side's IDs lie below ZUSTEREODELAYPARAMID_RIGHTINPUTTYPE
    // and the right side's from there on. Only the delay, feedback and crossfeed cases use the
    // result.
    ZuStereoDelayChannelParams& side = m_Params.StereoDelayParams[in_paramID >= ZUSTEREODELAYPARAMID_RIGHTINPUTTYPE ? 1 : 0];
    switch (in_paramID) {
      case ZUSTEREODELAYPARAMID_DRYLEVEL: m_Params.fDryLevel = Level(f); break;
      case ZUSTEREODELAYPARAMID_WETLEVEL: m_Params.fWetLevel = Level(f); break;
      case ZUSTEREODELAYPARAMID_FRONTREARBALANCE: m_Params.fFrontRearBalance = Balance(f); break;
      case ZUSTEREODELAYPARAMID_FILTERGAIN: m_Params.FilterParams.fFilterGain = FilterGain(f); break;
      case ZUSTEREODELAYPARAMID_FILTERFREQUENCY: m_Params.FilterParams.fFilterFrequency = f; break;
      case ZUSTEREODELAYPARAMID_FILTERQFACTOR: m_Params.FilterParams.fFilterQFactor = f; break;
      case ZUSTEREODELAYPARAMID_LEFTDELAYTIME:
      case ZUSTEREODELAYPARAMID_RIGHTDELAYTIME: side.fDelayTime = f; break;
      case ZUSTEREODELAYPARAMID_LEFTFEEDBACK:
      case ZUSTEREODELAYPARAMID_RIGHTFEEDBACK: side.fFeedback = Recirculation(f); break;
      // The two crossfeed IDs arrive here; a new float parameter needs its own case, or it would
      // overwrite a crossfeed.
      default: side.fCrossFeed = Recirculation(f); break;
    }
  }
  // Set after the value is stored and without comparing it to the old one, so sending the same
  // delay time again still rebuilds the lines.
  m_ParamChangeHandler.SetParamChanged((ZuUInt32)in_paramID);
  return ZU_Success;
}
