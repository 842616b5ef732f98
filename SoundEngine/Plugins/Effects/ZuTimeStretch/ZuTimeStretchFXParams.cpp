/*
 * Holds the effect's settings and converts them from two sources: a whole bank block through
 * SetParamsBlock, and single live values through SetParam. Both turn decibels into linear gain and
 * the tolerance setting into a threshold, so the effect reads ready values from m_Params. Stretch,
 * shift and their random ranges are stored unlimited. The two paths differ in their gain limits
 * and in how they decode the integer fields.
 */
#include "SoundEngine/Plugins/Effects/ZuTimeStretch/ZuTimeStretchFXParams.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"

namespace {
// Eight 4-byte units: the window size, six floats, and two 16-bit fields sharing the last one.
const ZuUInt32 kBlockSize = 32;
const ZuUInt32 kDefaultWindow = 2048;

// A block's decibels stay unclamped, but the gain must stay finite.
ZuReal32 BlockGain(ZuReal32 in_fDb) { return ZU::ZuPluginDbToLin(ZU::ZuPluginClamp(in_fDb, -144.0f, 144.0f)); }

// A 16-bit field: given 4 bytes the engine's float (truncated, saturated), given 2 or 3 the bank's
// integer, given 1 its byte.
ZURESULT ReadI16(const void* in_pValue, ZuUInt32 in_uSize, ZuInt32& out_i) {
  if (!in_pValue || in_uSize < 1) return ZU_InvalidParameter;
  if (in_uSize >= 4) {
    ZuReal32 f;
    memcpy(&f, in_pValue, 4);
    // NaN is the one value unequal to itself and becomes 0. Clamping comes before the cast, since
    // converting a float outside the integer's range is undefined; 1.9 gives 1 and 40000 gives
    // 32767.
    out_i = f != f ? 0 : (ZuInt32)ZU::ZuPluginClamp(f, -32768.0f, 32767.0f);
  } else if (in_uSize >= 2) {
    ZuInt16 v;
    memcpy(&v, in_pValue, 2);
    out_i = v;
  } else {
    out_i = *static_cast<const ZuUInt8*>(in_pValue);
  }
  return ZU_Success;
}

// Zero and negative values select Stereo, and everything from 1 up selects CenterCut, so no other
// enum value is ever stored.
StereoProcType StereoProc(ZuInt32 in_i) { return in_i >= 1 ? CenterCut : Stereo; }
}  // namespace

CZuTimeStretchFXParams::CZuTimeStretchFXParams() {
  m_Params.uWindowSize = kDefaultWindow;
  m_Params.fTimeStretch = 0.0f;
  m_Params.fTimeStretchRandom = 0.0f;
  m_Params.fPitchShift = 0.0f;
  m_Params.fPitchShiftRandom = 0.0f;
  m_Params.fOutputGain = 1.0f;
  // Already a threshold, not a setting to pass through Tolerance; a setting of about 73 would give
  // it.
  m_Params.fTolerance = 0.01f;
  m_Params.bQualityModeEnabled = false;
  m_Params.iStereoProc = Stereo;
}

// A higher setting gives a lower threshold: 0 gives about 0.9975 and 50 about 0.0473. At 100 the
// subtraction leaves just under zero, so the lower limit of 0.0001 applies; negative settings soon
// reach the upper limit of 1.
ZuReal32 CZuTimeStretchFXParams::Tolerance(ZuReal32 in_fSetting) {
  return ZU::ZuPluginClamp(expf(-0.06f * in_fSetting) - 0.002478838f, 0.0001f, 1.0f);
}

IZuPluginParam* CZuTimeStretchFXParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuTimeStretchFXParams, *this);
}

ZURESULT CZuTimeStretchFXParams::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  // An empty block is valid and keeps the values the object already has.
  if (in_uBlockSize == 0) return ZU_Success;
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

ZURESULT CZuTimeStretchFXParams::Term(IZuPluginMemAlloc* in_pAllocator) {
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT CZuTimeStretchFXParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  ZU::ZuPluginBlockReader reader(in_pParamsBlock, in_uBlockSize);
  if (!reader.Has(kBlockSize)) return ZU_InvalidParameter;
  // Fields are decoded into a local set and assigned together at the end, so a rejected block
  // leaves m_Params as it was. The reads must follow the block's field order.
  ZuTimeStretchFXParams p;
  ZuUInt32 uWindow = 0, uTail = 0;
  ZuReal32 fGainDb = 0.0f, fTolerance = 0.0f;
  reader.ReadU32(uWindow);
  reader.ReadF32(p.fTimeStretch);
  reader.ReadF32(p.fTimeStretchRandom);
  reader.ReadF32(p.fPitchShift);
  reader.ReadF32(p.fPitchShiftRandom);
  reader.ReadF32(fGainDb);
  reader.ReadF32(fTolerance);
  reader.ReadU32(uTail);  // i16 stereo processing, then u16 quality mode
  p.uWindowSize = ZU::ZuPluginWindowSize(uWindow);
  p.fOutputGain = BlockGain(fGainDb);
  p.fTolerance = Tolerance(fTolerance);
  // The cast through ZuInt16 restores the sign: 0xFFFF becomes -1 and selects Stereo, where 65535
  // would select CenterCut.
  p.iStereoProc = StereoProc((ZuInt32)(ZuInt16)(uTail & 0xFFFFu));
  // Only the exact value 1 turns quality mode on. A tail of 0x00010001 means CenterCut with
  // quality mode.
  p.bQualityModeEnabled = (uTail >> 16) == 1;
  m_Params = p;
  return ZU_Success;
}

// The first switch handles the parameters that are not floats and returns from each; the rest
// share one float read before the second switch. A failed read returns before any float field is
// changed.
ZURESULT CZuTimeStretchFXParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  if (!in_pValue) return ZU_InvalidParameter;
  ZuReal32 f = 0.0f;
  switch (in_paramID) {
    case ZUTIMESTRETCHPARAMID_WINDOWSIZE:
      return ZU::ZuPluginParamValue::ReadWindowSize(in_pValue, in_uParamSize, m_Params.uWindowSize);
    case ZUTIMESTRETCHPARAMID_STEREOPROC: {
      ZuInt32 i;
      ZURESULT r = ReadI16(in_pValue, in_uParamSize, i);
      if (r == ZU_Success) m_Params.iStereoProc = StereoProc(i);
      return r;
    }
    case ZUTIMESTRETCHPARAMID_QUALITYMODE:
      return ZU::ZuPluginParamValue::ReadBool(in_pValue, in_uParamSize, m_Params.bQualityModeEnabled);
    default:
      break;
  }
  // IDs past the last known one are accepted and ignored, whatever their size.
  if (in_paramID > ZUTIMESTRETCHPARAMID_QUALITYMODE) return ZU_Success;
  const ZURESULT r = ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, f);
  if (r != ZU_Success) return r;
  switch (in_paramID) {
    case ZUTIMESTRETCHPARAMID_TIMESTRETCH: m_Params.fTimeStretch = f; break;
    // Live gain is limited to 24 dB either way, much tighter than the block's 144: a live 30 is
    // stored as 24 dB, while a block's 30 is kept.
    case ZUTIMESTRETCHPARAMID_OUTPUTGAIN: m_Params.fOutputGain = ZU::ZuPluginDbToLin(ZU::ZuPluginClamp(f, -24.0f, 24.0f)); break;
    case ZUTIMESTRETCHPARAMID_TIMESTRETCHRANDOM: m_Params.fTimeStretchRandom = f; break;
    case ZUTIMESTRETCHPARAMID_PITCHSHIFT: m_Params.fPitchShift = f; break;
    case ZUTIMESTRETCHPARAMID_PITCHSHIFTRANDOM: m_Params.fPitchShiftRandom = f; break;
    case ZUTIMESTRETCHPARAMID_TOLERANCE: m_Params.fTolerance = Tolerance(f); break;
    default: break;
  }
  return ZU_Success;
}
