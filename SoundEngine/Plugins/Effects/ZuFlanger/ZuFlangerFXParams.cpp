/*
 * Keeps the flanger's settings in the units the processing uses: percentages become ratios and
 * decibels become linear gains as they arrive. SetParamsBlock replaces the whole set and SetParam
 * one value, and both go through the same small converters. Each raises change flags, which the
 * effect copies with the values and then clears. A setting stored without a flag waits until
 * something else causes a rebuild.
 */
#include "SoundEngine/Plugins/Effects/ZuFlanger/ZuFlangerFXParams.h"

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"

namespace {

// Values are already converted: a depth of 0.5 is 50 %, an output level of 1 is 0 dB, and a mix of
// 1 is fully wet. Both flags are raised so that the first reader treats everything as new.
void SetDefaults(ZuFlangerFXParams& out_p) {
  out_p.NonRTPC.fDelayTime = 3.0f;
  out_p.NonRTPC.bEnableLFO = true;
  out_p.NonRTPC.bProcessCenter = false;
  out_p.NonRTPC.bProcessLFE = false;
  out_p.RTPC.fDryLevel = 0.0f;
  out_p.RTPC.fFfwdLevel = 0.0f;
  out_p.RTPC.fFbackLevel = 0.0f;
  out_p.RTPC.fModDepth = 0.5f;
  out_p.RTPC.modParams.lfoParams = DSP::LFO::Params{DSP::LFO::WAVEFORM_SINE, 1.0f, 0.0f, 0.5f};
  out_p.RTPC.modParams.phaseParams =
      DSP::LFO::MultiChannel::PhaseParams{0.0f, 0.0f, DSP::LFO::MultiChannel::PHASE_MODE_LEFT_RIGHT};
  out_p.RTPC.fOutputLevel = 1.0f;
  out_p.RTPC.fWetDryMix = 1.0f;
  out_p.RTPC.bHasChanged = true;
  out_p.NonRTPC.bHasChanged = true;
}

// Clamps before scaling: 25 gives 0.25 and 150 gives 1.
ZuReal32 Percent(ZuReal32 in_f) { return ZU::ZuPluginClamp(in_f, 0.0f, 100.0f) * 0.01f; }
// The limits apply to the decibels, so the result lies between about 0.063 and 15.8, with 0 dB
// giving 1.
ZuReal32 Level(ZuReal32 in_fDb) { return ZU::ZuPluginDbToLin(ZU::ZuPluginClamp(in_fDb, -24.0f, 24.0f)); }
ZuReal32 DelayMs(ZuReal32 in_f) { return ZU::ZuPluginClamp(in_f, 0.0f, ZU_FLANGER_MAX_DELAY_MS); }
// The upper bound is the largest finite float: there is no practical ceiling, but infinity is
// brought down to a finite number.
ZuReal32 Frequency(ZuReal32 in_f) { return ZU::ZuPluginClamp(in_f, 0.0f, 3.4028235e38f); }

}  // namespace

CZuFlangerFXParams::CZuFlangerFXParams() { SetDefaults(m_Params); }

CZuFlangerFXParams::CZuFlangerFXParams(const CZuFlangerFXParams& in_rCopy)
    : IZuPluginParam(), m_Params(in_rCopy.m_Params) {
  // The source's flags may already have been cleared by its effect. Raising them here lets the
  // copy's own effect pick up every value.
  SetDirty(true);
}

IZuPluginParam* CZuFlangerFXParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuFlangerFXParams, *this);
}

// A size of zero selects the defaults and the pointer is not looked at; any other size must hold a
// full block.
ZURESULT CZuFlangerFXParams::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  if (in_uBlockSize == 0) {
    SetDefaults(m_Params);
    return ZU_Success;
  }
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

ZURESULT CZuFlangerFXParams::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

// Every field is brought within its live range: a depth above 1 or a huge delay would put the
// modulated read position outside the line.
ZURESULT CZuFlangerFXParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  ZU::ZuPluginBlockReader r(in_pParamsBlock, in_uBlockSize);
  // One check for the whole block, made before anything is read, which is why the results of the
  // single reads below are not tested.
  if (!r.Has(ZU_FLANGER_PARAMS_BLOCK_SIZE)) return ZU_InvalidParameter;
  // Work goes on in a local copy and is stored in one assignment at the end, so m_Params never
  // holds raw percentages or decibels.
  ZuFlangerFXParams p = m_Params;
  ZuReal32 f[7] = {};
  r.ReadF32(f[0]);  // delay
  r.ReadF32(f[1]);  // dry
  r.ReadF32(f[2]);  // feed-forward
  r.ReadF32(f[3]);  // feedback
  r.ReadF32(f[4]);  // depth %
  // The reads follow the order of the block, where the modulation fields lie between depth and
  // output level. Moving a read would shift every later field.
  DSP::LFO::MultiChannel::ReadBlock(r, p.RTPC.modParams);
  r.ReadF32(f[5]);  // output level dB
  r.ReadF32(f[6]);  // wet/dry %
  r.ReadBool(p.NonRTPC.bEnableLFO);
  r.ReadBool(p.NonRTPC.bProcessCenter);
  r.ReadBool(p.NonRTPC.bProcessLFE);
  p.NonRTPC.fDelayTime = DelayMs(f[0]);
  p.RTPC.fDryLevel = ZU::ZuPluginClamp(f[1], 0.0f, 1.0f);
  p.RTPC.fFfwdLevel = ZU::ZuPluginClamp(f[2], -1.0f, 1.0f);
  p.RTPC.fFbackLevel = ZU::ZuPluginClamp(f[3], -1.0f, 1.0f);
  p.RTPC.fModDepth = Percent(f[4]);
  DSP::LFO::MultiChannel::Bound(p.RTPC.modParams);
  p.RTPC.fOutputLevel = Level(f[5]);
  p.RTPC.fWetDryMix = Percent(f[6]);
  m_Params = p;
  // Has to follow the assignment, since p brought along the old flags and would overwrite the
  // raised ones.
  SetDirty(true);
  return ZU_Success;
}

// Works in two passes over the ID: the first reads the value in the type that ID uses, the second
// converts, stores and chooses the flag. A value that cannot be read changes nothing.
ZURESULT CZuFlangerFXParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  if (!in_pValue) return ZU_InvalidParameter;
  ZuFlangerRTPCParams& rtpc = m_Params.RTPC;
  ZuFlangerNonRTPCParams& non = m_Params.NonRTPC;
  DSP::LFO::Params& lfo = rtpc.modParams.lfoParams;
  DSP::LFO::MultiChannel::PhaseParams& phase = rtpc.modParams.phaseParams;
  ZuReal32 f = 0.0f;
  ZuUInt32 u = 0;
  bool b = false;
  ZURESULT res = ZU_Success;
  switch (in_paramID) {
    case ZUFLANGERPARAMID_MODWAVEFORM:
    case ZUFLANGERPARAMID_MODPHASEMODE: res = ZU::ZuPluginParamValue::ReadU32(in_pValue, in_uParamSize, u); break;
    case ZUFLANGERPARAMID_PROCESSLFE:
    case ZUFLANGERPARAMID_ENABLELFO:
    case ZUFLANGERPARAMID_PROCESSCENTER: res = ZU::ZuPluginParamValue::ReadBool(in_pValue, in_uParamSize, b); break;
    case ZUFLANGERPARAMID_DELAYTIME:
    case ZUFLANGERPARAMID_WETDRYMIX:
    case ZUFLANGERPARAMID_DRYLEVEL:
    case ZUFLANGERPARAMID_FFWDLEVEL:
    case ZUFLANGERPARAMID_FBACKLEVEL:
    case ZUFLANGERPARAMID_MODFREQUENCY:
    case ZUFLANGERPARAMID_MODDEPTH:
    case ZUFLANGERPARAMID_OUTPUTLEVEL:
    case ZUFLANGERPARAMID_MODSMOOTHING:
    case ZUFLANGERPARAMID_MODPWM:
    case ZUFLANGERPARAMID_MODPHASEOFFSET:
    case ZUFLANGERPARAMID_MODPHASESPREAD: res = ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, f); break;
    // An unknown ID is accepted and ignored, and leaves both flags as they were.
    default: return ZU_Success;
  }
  if (res != ZU_Success) return res;
  // Picks the group to flag. The delay, the oscillator switch and the channel choices clear it,
  // which makes Execute call LiveParametersUpdate; the others are handed to the running combs and
  // oscillators or read directly.
  bool bRTPC = true;
  switch (in_paramID) {
    case ZUFLANGERPARAMID_DELAYTIME: non.fDelayTime = DelayMs(f); bRTPC = false; break;
    case ZUFLANGERPARAMID_PROCESSLFE: non.bProcessLFE = b; bRTPC = false; break;
    case ZUFLANGERPARAMID_ENABLELFO: non.bEnableLFO = b; bRTPC = false; break;
    case ZUFLANGERPARAMID_PROCESSCENTER: non.bProcessCenter = b; bRTPC = false; break;
    case ZUFLANGERPARAMID_WETDRYMIX: rtpc.fWetDryMix = Percent(f); break;
    case ZUFLANGERPARAMID_DRYLEVEL: rtpc.fDryLevel = ZU::ZuPluginClamp(f, 0.0f, 1.0f); break;
    case ZUFLANGERPARAMID_FFWDLEVEL: rtpc.fFfwdLevel = ZU::ZuPluginClamp(f, -1.0f, 1.0f); break;
    case ZUFLANGERPARAMID_FBACKLEVEL: rtpc.fFbackLevel = ZU::ZuPluginClamp(f, -1.0f, 1.0f); break;
    // Stored as given. Execute supplies zero modulation when the waveform is at or past
    // WAVEFORM_NUM.
    case ZUFLANGERPARAMID_MODWAVEFORM: lfo.eWaveform = (DSP::LFO::Waveform)u; break;
    case ZUFLANGERPARAMID_MODFREQUENCY: lfo.fFrequency = Frequency(f); break;
    case ZUFLANGERPARAMID_MODDEPTH: rtpc.fModDepth = Percent(f); break;
    case ZUFLANGERPARAMID_OUTPUTLEVEL: rtpc.fOutputLevel = Level(f); break;
    case ZUFLANGERPARAMID_MODSMOOTHING: lfo.fSmooth = Percent(f); break;
    case ZUFLANGERPARAMID_MODPWM: lfo.fPWM = Percent(f); break;
    // The phase fields take effect at the next set-up of the oscillators and raise no flag.
    case ZUFLANGERPARAMID_MODPHASEOFFSET: phase.fPhaseOffset = ZU::ZuPluginClamp(f, -180.0f, 180.0f); return ZU_Success;
    case ZUFLANGERPARAMID_MODPHASEMODE: phase.ePhaseMode = (DSP::LFO::MultiChannel::PhaseMode)u; return ZU_Success;
    // Only the phase spread can arrive here, because the first switch has already returned for
    // unknown IDs. A new ID must be added to both switches or it would be stored as the spread.
    default: phase.fPhaseSpread = ZU::ZuPluginClamp(f, 0.0f, 180.0f); return ZU_Success;
  }
  if (bRTPC)
    rtpc.bHasChanged = true;
  else
    non.bHasChanged = true;
  return ZU_Success;
}
