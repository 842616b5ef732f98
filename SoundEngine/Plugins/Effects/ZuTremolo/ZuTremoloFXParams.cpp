/*
 * Turns parameter data into the values the tremolo runs on. Data comes in by two routes:
 * SetParamsBlock reads a whole block in a fixed order, and SetParam takes one value chosen by its
 * ID. Both convert before storing, so m_Params holds fractions in place of percentages and linear
 * gain in place of decibels. The change flags travel inside m_Params, which is why the order of
 * copying and flagging matters.
 */
#include "SoundEngine/Plugins/Effects/ZuTremolo/ZuTremoloFXParams.h"

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"

namespace {

// Both flags are raised along with the values, so a reader that acts on the flags picks the
// defaults up as a change.
void SetDefaults(ZuTremoloFXParams& out_p) {
  out_p.RTPC.fModDepth = 1.0f;
  out_p.RTPC.modParams.lfoParams = DSP::LFO::Params{DSP::LFO::WAVEFORM_SINE, 1.0f, 0.0f, 0.5f};
  out_p.RTPC.modParams.phaseParams =
      DSP::LFO::MultiChannel::PhaseParams{0.0f, 0.0f, DSP::LFO::MultiChannel::PHASE_MODE_LEFT_RIGHT};
  out_p.RTPC.fOutputGain = 1.0f;
  out_p.NonRTPC.bProcessCenter = true;
  out_p.NonRTPC.bProcessLFE = true;
  out_p.RTPC.bHasChanged = true;
  out_p.NonRTPC.bHasChanged = true;
}

// Limits first, then scales: 25 gives 0.25 and 150 gives 1.
ZuReal32 Percent(ZuReal32 in_f) { return ZU::ZuPluginClamp(in_f, 0.0f, 100.0f) * 0.01f; }

}  // namespace

CZuTremoloFXParams::CZuTremoloFXParams() { SetDefaults(m_Params); }

// The flags are raised whatever state the source's were in, so a copy of an object whose changes
// were already taken up still reports its values as new.
CZuTremoloFXParams::CZuTremoloFXParams(const CZuTremoloFXParams& in_rCopy)
    : IZuPluginParam(), m_Params(in_rCopy.m_Params) {
  SetDirty(true);
}

IZuPluginParam* CZuTremoloFXParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuTremoloFXParams, *this);
}

// The size alone marks an empty block; the pointer is not looked at then. Defaults are written
// again, so values set before this call are lost.
ZURESULT CZuTremoloFXParams::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  if (in_uBlockSize == 0) {
    SetDefaults(m_Params);
    return ZU_Success;
  }
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

// The object deletes itself, so the caller's pointer is dead on return.
ZURESULT CZuTremoloFXParams::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

// One size test up front covers the whole block, which is why the results of the single reads
// below are not checked. A short block is refused before m_Params is touched.
ZURESULT CZuTremoloFXParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  ZU::ZuPluginBlockReader r(in_pParamsBlock, in_uBlockSize);
  if (!r.Has(ZU_TREMOLO_PARAMS_BLOCK_SIZE)) return ZU_InvalidParameter;
  ZuTremoloFXParams p = m_Params;
  ZuReal32 fDepth = 0, fGainDb = 0;
  // The reads follow the block's layout: depth, modulation group, gain in decibels, centre, LFE.
  // Moving one shifts the bytes that the later ones get.
  r.ReadF32(fDepth);
  DSP::LFO::MultiChannel::ReadBlock(r, p.RTPC.modParams);
  r.ReadF32(fGainDb);
  r.ReadBool(p.NonRTPC.bProcessCenter);
  r.ReadBool(p.NonRTPC.bProcessLFE);
  p.RTPC.fModDepth = fDepth * 0.01f;
  // Stored without limits, but a gain must stay finite: NaN and magnitudes beyond +-144 dB are bounded.
  p.RTPC.fOutputGain = ZU::ZuPluginDbToLin(ZU::ZuPluginClamp(fGainDb, -144.0f, 144.0f));
  // p still carries the flags copied from m_Params at the start, so SetDirty has to come after
  // this assignment or it would be overwritten.
  m_Params = p;
  SetDirty(true);
  return ZU_Success;
}

// Works in two steps: the first switch reads the value in the type its ID calls for, the second
// converts and stores it. A failed read returns between the two, with the parameters unchanged.
ZURESULT CZuTremoloFXParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  if (!in_pValue) return ZU_InvalidParameter;
  ZuTremoloRTPCParams& rtpc = m_Params.RTPC;
  DSP::LFO::Params& lfo = rtpc.modParams.lfoParams;
  DSP::LFO::MultiChannel::PhaseParams& phase = rtpc.modParams.phaseParams;
  ZuReal32 f = 0.0f;
  ZuUInt32 u = 0;
  bool b = false;
  ZURESULT res = ZU_Success;
  switch (in_paramID) {
    case ZUTREMOLOPARAMID_MODWAVEFORM:
    case ZUTREMOLOPARAMID_MODPHASEMODE: res = ZU::ZuPluginParamValue::ReadU32(in_pValue, in_uParamSize, u); break;
    case ZUTREMOLOPARAMID_PROCESSCENTER:
    case ZUTREMOLOPARAMID_PROCESSLFE: res = ZU::ZuPluginParamValue::ReadBool(in_pValue, in_uParamSize, b); break;
    case ZUTREMOLOPARAMID_MODDEPTH:
    case ZUTREMOLOPARAMID_MODFREQUENCY:
    case ZUTREMOLOPARAMID_MODSMOOTHING:
    case ZUTREMOLOPARAMID_MODPWM:
    case ZUTREMOLOPARAMID_MODPHASEOFFSET:
    case ZUTREMOLOPARAMID_MODPHASESPREAD:
    case ZUTREMOLOPARAMID_OUTPUTGAIN: res = ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, f); break;
    // An unknown ID is accepted and changes nothing. Leaving here also keeps it out of the second
    // switch, whose default case stores a value.
    default: return ZU_Success;
  }
  if (res != ZU_Success) return res;
  switch (in_paramID) {
    case ZUTREMOLOPARAMID_MODDEPTH: rtpc.fModDepth = Percent(f); break;
    // A negative frequency would take the logarithm of a negative number in the smoothing design.
    case ZUTREMOLOPARAMID_MODFREQUENCY: lfo.fFrequency = ZU::ZuPluginClamp(f, 0.0f, 3.4028235e38f); break;
    case ZUTREMOLOPARAMID_MODWAVEFORM: lfo.eWaveform = (DSP::LFO::Waveform)u; break;
    case ZUTREMOLOPARAMID_MODSMOOTHING: lfo.fSmooth = Percent(f); break;
    case ZUTREMOLOPARAMID_MODPWM: lfo.fPWM = Percent(f); break;
    // The three phase cases return at once, past the line that raises RTPC.bHasChanged, so a phase
    // change alone leaves that flag as it was.
    case ZUTREMOLOPARAMID_MODPHASEOFFSET: phase.fPhaseOffset = ZU::ZuPluginClamp(f, -180.0f, 180.0f); return ZU_Success;
    case ZUTREMOLOPARAMID_MODPHASEMODE: phase.ePhaseMode = (DSP::LFO::MultiChannel::PhaseMode)u; return ZU_Success;
    case ZUTREMOLOPARAMID_MODPHASESPREAD: phase.fPhaseSpread = ZU::ZuPluginClamp(f, 0.0f, 180.0f); return ZU_Success;
    case ZUTREMOLOPARAMID_OUTPUTGAIN: rtpc.fOutputGain = ZU::ZuPluginDbToLin(ZU::ZuPluginClamp(f, -24.0f, 24.0f)); break;
    case ZUTREMOLOPARAMID_PROCESSCENTER:
      m_Params.NonRTPC.bProcessCenter = b;
      m_Params.NonRTPC.bHasChanged = true;
      return ZU_Success;
    // Only ZUTREMOLOPARAMID_PROCESSLFE arrives here. An ID added to the first switch needs its own
    // case above, or it would overwrite this setting.
    default:
      m_Params.NonRTPC.bProcessLFE = b;
      m_Params.NonRTPC.bHasChanged = true;
      return ZU_Success;
  }
  rtpc.bHasChanged = true;
  return ZU_Success;
}
