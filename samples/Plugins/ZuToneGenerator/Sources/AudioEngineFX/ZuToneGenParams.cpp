/*
 * Holds the tone generator's settings and turns untyped input into values kept within limits. A
 * whole block arrives through Init or SetParamsBlock and single changes arrive through SetParam;
 * both paths run values through the same small helpers, so a setting ends up the same whichever
 * way it came. The block path works on a local copy and replaces the members only at the end,
 * while SetParam writes the one member it was asked for. Start and stop frequencies are the
 * exception, stored as received.
 */
#include "samples/Plugins/ZuToneGenerator/Sources/AudioEngineFX/ZuToneGenParams.h"

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuSourcePlugin.h"

namespace {
// Packed size of the fields SetParamsBlock reads: 17 four-byte values and a one-byte flag, 17 * 4
// + 1 = 69. A field added to or removed from the reads must change this number too.
const ZuUInt32 kBlockSize = 69;

// Limits a level in dB: 6 becomes 0 and -120 becomes -96.3.
ZuReal32 LevelDb(ZuReal32 in_fDb) { return ZU::ZuPluginClamp(in_fDb, -96.3f, 0.0f); }
// Frequencies and their random bounds are limited where they are used; NaN offsets add nothing.
ZuReal32 Offset(ZuReal32 in_f) { return in_f == in_f ? in_f : 0.0f; }
// A number past the last generator falls back to that last one, so 9 gives
// ZUTONEGENTYPE_PINKNOISE, and the cast always yields a declared enumerator.
ZuToneGenType Type(ZuUInt32 in_u) { return (ZuToneGenType)(in_u > ZUTONEGENTYPE_PINKNOISE ? ZUTONEGENTYPE_PINKNOISE : in_u); }
ZuToneGenSweep Sweep(ZuUInt32 in_u) { return in_u ? ZUTONEGENSWEEP_LOG : ZUTONEGENSWEEP_LIN; }
ZuToneGenMode Mode(ZuUInt32 in_u) { return in_u ? ZUTONEGENMODE_ENV : ZUTONEGENMODE_FIX; }
}  // namespace

// These values stay in force when Init gets an empty block: a sine at 440 and 0 dB, no sweep, with
// a fixed duration of one second.
CZuToneGenParams::CZuToneGenParams() {
  m_Params.fGain = 0.0f;
  m_Params.fStartFreq = 440.0f;
  m_Params.fStopFreq = 0.0f;
  ZuToneGenStaticParams& s = m_Params.staticParams;
  s.fStartFreqRandMin = 0.0f;
  s.fStartFreqRandMax = 0.0f;
  s.bFreqSweep = false;
  s.eGenSweep = ZUTONEGENSWEEP_LIN;
  s.fStopFreqRandMin = 0.0f;
  s.fStopFreqRandMax = 0.0f;
  s.eGenType = ZUTONEGENTYPE_SINE;
  s.eGenMode = ZUTONEGENMODE_FIX;
  s.fFixDur = 1.0f;
  s.fAttackDur = 0.0f;
  s.fDecayDur = 0.0f;
  s.fSustainDur = 0.0f;
  // In dB, so 0 is the top of the range and not silence.
  s.fSustainVal = 0.0f;
  s.fReleaseDur = 0.0f;
  s.uChannelMask = ZU::kZuSourceDefaultChannelMask;
}

// The copy constructor takes m_Params by value, so later changes to either object don't reach the
// other.
IZuPluginParam* CZuToneGenParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuToneGenParams, *this);
}

ZURESULT CZuToneGenParams::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  // An empty block is no error here, though SetParamsBlock would refuse it.
  if (in_uBlockSize == 0) return ZU_Success;
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

// The object deletes itself, so the caller must not touch it after this returns.
ZURESULT CZuToneGenParams::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT CZuToneGenParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  ZU::ZuPluginBlockReader r(in_pParamsBlock, in_uBlockSize);
  // Checked once for the whole block before the first read; a short block leaves m_Params as it
  // was.
  if (!r.Has(kBlockSize)) return ZU_InvalidParameter;
  ZuToneGenParams p;
  ZuToneGenStaticParams& s = p.staticParams;
  ZuUInt32 uSweep = 0, uType = 0, uMode = 0;
  // The order of the reads is the block's layout and differs from the parameter IDs: the stop
  // frequency is third here but has ID 6.
  r.ReadF32(p.fGain);
  r.ReadF32(p.fStartFreq);
  r.ReadF32(p.fStopFreq);
  r.ReadF32(s.fStartFreqRandMin);
  r.ReadF32(s.fStartFreqRandMax);
  r.ReadBool(s.bFreqSweep);
  r.ReadU32(uSweep);
  r.ReadF32(s.fStopFreqRandMin);
  r.ReadF32(s.fStopFreqRandMax);
  r.ReadU32(uType);
  r.ReadU32(uMode);
  r.ReadF32(s.fFixDur);
  r.ReadF32(s.fAttackDur);
  r.ReadF32(s.fDecayDur);
  r.ReadF32(s.fSustainDur);
  r.ReadF32(s.fSustainVal);
  r.ReadF32(s.fReleaseDur);
  r.ReadU32(s.uChannelMask);
  p.fGain = LevelDb(p.fGain);
  s.fStartFreqRandMin = Offset(s.fStartFreqRandMin);
  s.fStartFreqRandMax = Offset(s.fStartFreqRandMax);
  s.fStopFreqRandMin = Offset(s.fStopFreqRandMin);
  s.fStopFreqRandMax = Offset(s.fStopFreqRandMax);
  s.eGenSweep = Sweep(uSweep);
  s.eGenType = Type(uType);
  s.eGenMode = Mode(uMode);
  s.fFixDur = ZU::ZuSourceDuration(s.fFixDur);
  s.fAttackDur = ZU::ZuSourceDuration(s.fAttackDur);
  s.fDecayDur = ZU::ZuSourceDuration(s.fDecayDur);
  s.fSustainDur = ZU::ZuSourceDuration(s.fSustainDur);
  s.fSustainVal = LevelDb(s.fSustainVal);
  s.fReleaseDur = ZU::ZuSourceDuration(s.fReleaseDur);
  s.uChannelMask = ZU::ZuSourceChannelMask(s.uChannelMask);
  // Assigned only after every field is read and limited, so m_Params never holds half a block.
  m_Params = p;
  return ZU_Success;
}

ZURESULT CZuToneGenParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  if (!in_pValue) return ZU_InvalidParameter;
  ZuToneGenStaticParams& s = m_Params.staticParams;
  ZuReal32 f = 0.0f;
  ZuUInt32 u = 0;
  ZURESULT res = ZU_Success;
  switch (in_paramID) {
    case ZUTONEGENPARAMID_SWEEPFREQ: return ZU::ZuPluginParamValue::ReadBool(in_pValue, in_uParamSize, s.bFreqSweep);
    // Enumerations and the mask by the value rule: a game parameter's float is a number, not bits.
    case ZUTONEGENPARAMID_SWEEPFREQTYPE:
    case ZUTONEGENPARAMID_SIGNALTYPE:
    case ZUTONEGENPARAMID_DURATIONMODE:
    case ZUTONEGENPARAMID_CHANNELMASK:
      // Read into a local first, so a failed read leaves the current setting alone.
      res = ZU::ZuPluginParamValue::ReadU32(in_pValue, in_uParamSize, u);
      if (res != ZU_Success) return res;
      if (in_paramID == ZUTONEGENPARAMID_SWEEPFREQTYPE) s.eGenSweep = Sweep(u);
      else if (in_paramID == ZUTONEGENPARAMID_SIGNALTYPE) s.eGenType = Type(u);
      else if (in_paramID == ZUTONEGENPARAMID_DURATIONMODE) s.eGenMode = Mode(u);
      else s.uChannelMask = ZU::ZuSourceChannelMask(u);
      return ZU_Success;
    default: break;
  }
  // Unknown IDs are accepted and ignored, and this comes before the float read so that their value
  // is never interpreted. The integer and flag IDs have already returned above.
  if (in_paramID < ZUTONEGENPARAMID_GAIN || in_paramID > ZUTONEGENPARAMID_CHANNELMASK) return ZU_Success;
  res = ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, f);
  if (res != ZU_Success) return res;
  switch (in_paramID) {
    case ZUTONEGENPARAMID_GAIN: m_Params.fGain = LevelDb(f); break;
    case ZUTONEGENPARAMID_STARTFREQ: m_Params.fStartFreq = f; break;
    case ZUTONEGENPARAMID_STOPFREQ: m_Params.fStopFreq = f; break;
    case ZUTONEGENPARAMID_STARTFREQRANDMIN: s.fStartFreqRandMin = Offset(f); break;
    case ZUTONEGENPARAMID_STARTFREQRANDMAX: s.fStartFreqRandMax = Offset(f); break;
    case ZUTONEGENPARAMID_STOPFREQRANDMIN: s.fStopFreqRandMin = Offset(f); break;
    case ZUTONEGENPARAMID_STOPFREQRANDMAX: s.fStopFreqRandMax = Offset(f); break;
    case ZUTONEGENPARAMID_FIXDURATION: s.fFixDur = ZU::ZuSourceDuration(f); break;
    case ZUTONEGENPARAMID_ATTACKTIME: s.fAttackDur = ZU::ZuSourceDuration(f); break;
    case ZUTONEGENPARAMID_DECAYTIME: s.fDecayDur = ZU::ZuSourceDuration(f); break;
    case ZUTONEGENPARAMID_SUSTAINTIME: s.fSustainDur = ZU::ZuSourceDuration(f); break;
    case ZUTONEGENPARAMID_SUSTAINLEVEL: s.fSustainVal = LevelDb(f); break;
    case ZUTONEGENPARAMID_RELEASETIME: s.fReleaseDur = ZU::ZuSourceDuration(f); break;
    default: break;
  }
  return ZU_Success;
}
