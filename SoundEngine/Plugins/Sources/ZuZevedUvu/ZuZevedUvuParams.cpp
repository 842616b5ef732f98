/*
 * Turns ZevedUvu's settings from two sources into one record, m_Params. A whole bank block is
 * parsed into a local record and replaces m_Params in one assignment, while a live change writes a
 * single field of it. Both ways clamp enumerations, transpositions, widths and the FM amount, so
 * whoever reads the record can rely on their ranges; the base frequency and the levels are stored
 * as they come. An object starts from the constructor's defaults or from a copy made by Clone, and
 * Term ends it by deleting the object itself.
 */
#include "SoundEngine/Plugins/Sources/ZuZevedUvu/ZuZevedUvuParams.h"

#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginBlockReader.h"
#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"

namespace {
// Eight one-byte fields and ten four-byte fields, packed without padding: 8 + 40 = 48. A field
// added to SetParamsBlock has to be counted here too.
const ZuUInt32 kBlockSize = 48;
const ZuInt32 kMaxTranspose = 3600;

// Signed bank bytes and live values alike end inside the enumeration: below 0 the first, above the
// top the last.
ZuUInt32 SaturateEnum(ZuInt32 in_i, ZuUInt32 in_uTop) {
  // The sign test comes before the cast, since -1 as unsigned would be huge and land on the top
  // value instead of 0. A bank byte of 200 reads as -56 and so also gives 0, while 9 with a top of
  // 3 gives 3.
  if (in_i < 0) return 0;
  return (ZuUInt32)in_i > in_uTop ? in_uTop : (ZuUInt32)in_i;
}
ZuInt32 Transpose(ZuInt32 in_i) { return in_i < -kMaxTranspose ? -kMaxTranspose : (in_i > kMaxTranspose ? kMaxTranspose : in_i); }
// A live transposition in cents: truncated, NaN 0.
ZuInt32 TransposeOf(ZuReal32 in_f) {
  // NaN fails every ordered comparison, so it would slip past both limits below and reach the
  // integer cast, whose result is then undefined. The limits protect that cast from large values
  // in the same way: 5000 gives 3600, and -150.9 is cut to -150.
  if (!(in_f == in_f)) return 0;
  if (in_f <= -(ZuReal32)kMaxTranspose) return -kMaxTranspose;
  if (in_f >= (ZuReal32)kMaxTranspose) return kMaxTranspose;
  return (ZuInt32)in_f;
}
ZuReal32 Percent(ZuReal32 in_f) { return ZU::ZuPluginClamp(in_f, 0.0f, 100.0f); }

ZuReal32 ReadF32(ZU::ZuPluginBlockReader& io_r) {
  ZuReal32 f = 0.0f;
  io_r.ReadF32(f);
  return f;
}
ZuInt32 ReadI8(ZU::ZuPluginBlockReader& io_r) {
  ZuUInt8 u = 0;
  io_r.ReadU8(u);
  // The cast through ZuInt8 restores the sign, so that byte 0xFF becomes -1 and not 255.
  return (ZuInt32)(ZuInt8)u;
}
bool ReadBool(ZU::ZuPluginBlockReader& io_r) {
  bool b = false;
  io_r.ReadBool(b);
  return b;
}
ZuInt32 ReadI32(ZU::ZuPluginBlockReader& io_r) {
  ZuUInt32 u = 0;
  io_r.ReadU32(u);
  return (ZuInt32)u;
}
}  // namespace

CZuZevedUvuParams::CZuZevedUvuParams() {
  // What the lines below don't set stays zero: no transposition, no FM, no inversion, and levels
  // of 0, which in dB is unity gain and not silence.
  memset(&m_Params, 0, sizeof(m_Params));
  m_Params.eOpMode = ZuZevedUvuOperationMode_Mix;
  m_Params.eFreqMode = ZuZevedUvuFrequencyMode_Specify;
  m_Params.eNoiseType = ZuZevedUvuNoiseType_White;
  m_Params.bOverSampling = true;
  m_Params.eOsc1Waveform = ZuZevedUvuWaveType_Sine;
  m_Params.eOsc2Waveform = ZuZevedUvuWaveType_Sine;
  m_Params.fOsc1Pwm = 50.0f;
  m_Params.fOsc2Pwm = 50.0f;
}

IZuPluginParam* CZuZevedUvuParams::Clone(IZuPluginMemAlloc* in_pAllocator) {
  // The copy comes from in_pAllocator, and Term frees through the allocator it is handed, so the
  // two have to match.
  return ZU_PLUGIN_NEW(in_pAllocator, CZuZevedUvuParams, *this);
}

ZURESULT CZuZevedUvuParams::Init(IZuPluginMemAlloc*, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  // An empty block is no error: the object keeps the values it was constructed with.
  if (in_uBlockSize == 0) return ZU_Success;
  return SetParamsBlock(in_pParamsBlock, in_uBlockSize);
}

ZURESULT CZuZevedUvuParams::Term(IZuPluginMemAlloc* in_pAllocator) {
  // The object is gone after this line, so no member may be touched and the caller's pointer is
  // dead.
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT CZuZevedUvuParams::SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) {
  ZU::ZuPluginBlockReader r(in_pParamsBlock, in_uBlockSize);
  // The size is checked once, ahead of all reads, so a short block is refused with m_Params
  // unchanged.
  if (!r.Has(kBlockSize)) return ZU_InvalidParameter;
  ZuZevedUvuParams p;
  // The reads follow the block's byte order, which is not the order of the fields in
  // ZuZevedUvuParams. Each read moves the reader on, so swapping two lines shifts or mixes up the
  // values after them.
  p.eFreqMode = (ZuZevedUvuFrequencyMode)SaturateEnum(ReadI8(r), ZuZevedUvuFrequencyMode_MidiNote);
  p.fBaseFreq = ReadF32(r);
  p.eOpMode = (ZuZevedUvuOperationMode)SaturateEnum(ReadI8(r), ZuZevedUvuOperationMode_Ring);
  p.fOutputLevel = ReadF32(r);
  p.eNoiseType = (ZuZevedUvuNoiseType)SaturateEnum(ReadI8(r), ZuZevedUvuNoiseType_Purple);
  p.fNoiseLevel = ReadF32(r);
  p.fFmAmount = Percent(ReadF32(r));
  p.bOverSampling = ReadBool(r);
  p.eOsc1Waveform = (ZuZevedUvuWaveType)SaturateEnum(ReadI8(r), ZuZevedUvuWaveType_Sawtooth);
  p.bOsc1Invert = ReadBool(r);
  p.iOsc1Transpose = Transpose(ReadI32(r));
  p.fOsc1Level = ReadF32(r);
  p.fOsc1Pwm = Percent(ReadF32(r));
  p.eOsc2Waveform = (ZuZevedUvuWaveType)SaturateEnum(ReadI8(r), ZuZevedUvuWaveType_Sawtooth);
  p.bOsc2Invert = ReadBool(r);
  p.iOsc2Transpose = Transpose(ReadI32(r));
  p.fOsc2Level = ReadF32(r);
  p.fOsc2Pwm = Percent(ReadF32(r));
  m_Params = p;
  return ZU_Success;
}

ZURESULT CZuZevedUvuParams::SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) {
  if (!in_pValue) return ZU_InvalidParameter;
  ZuZevedUvuParams& p = m_Params;
  // This ID is 18, just past the range tested below, so it has to be handled before that test.
  if (in_paramID == ZUZEVEDUVUPARAMID_OVERSAMPLING) {
    // A 16-bit integer from a bank; the engine's 4-byte float by its value (1.0f has no low bits).
    if (in_uParamSize == 2 || in_uParamSize == 3) {
      ZuUInt16 u;
      memcpy(&u, in_pValue, 2);
      p.bOverSampling = u != 0;
      return ZU_Success;
    }
    return ZU::ZuPluginParamValue::ReadBool(in_pValue, in_uParamSize, p.bOverSampling);
  }
  // Unknown IDs are ignored and count as success; only a null value is refused before the ID is
  // looked at.
  if (in_paramID < ZUZEVEDUVUPARAMID_FREQMODE || in_paramID > ZUZEVEDUVUPARAMID_FMAMOUNT) return ZU_Success;
  ZuUInt32 u = 0;
  ZURESULT res = ZU_Success;
  switch (in_paramID) {
    case ZUZEVEDUVUPARAMID_FREQMODE:
    case ZUZEVEDUVUPARAMID_OPMODE:
    case ZUZEVEDUVUPARAMID_NOISETYPE:
    case ZUZEVEDUVUPARAMID_OSC1WAVEFORM:
    case ZUZEVEDUVUPARAMID_OSC2WAVEFORM:
    case ZUZEVEDUVUPARAMID_OSC1INVERT:
    case ZUZEVEDUVUPARAMID_OSC2INVERT:
      // These seven are read as integers, and a failed read returns before any field changes. The
      // value is unsigned, so only the upper end needs a limit: waveform 7 becomes 3 (sawtooth),
      // and operation mode 2 becomes 1 (ring).
      res = ZU::ZuPluginParamValue::ReadU32(in_pValue, in_uParamSize, u);
      if (res != ZU_Success) return res;
      switch (in_paramID) {
        case ZUZEVEDUVUPARAMID_FREQMODE: p.eFreqMode = (ZuZevedUvuFrequencyMode)(u ? 1 : 0); break;
        case ZUZEVEDUVUPARAMID_OPMODE: p.eOpMode = (ZuZevedUvuOperationMode)(u ? 1 : 0); break;
        case ZUZEVEDUVUPARAMID_NOISETYPE: p.eNoiseType = (ZuZevedUvuNoiseType)(u > 3 ? 3 : u); break;
        case ZUZEVEDUVUPARAMID_OSC1WAVEFORM: p.eOsc1Waveform = (ZuZevedUvuWaveType)(u > 3 ? 3 : u); break;
        case ZUZEVEDUVUPARAMID_OSC2WAVEFORM: p.eOsc2Waveform = (ZuZevedUvuWaveType)(u > 3 ? 3 : u); break;
        case ZUZEVEDUVUPARAMID_OSC1INVERT: p.bOsc1Invert = u != 0; break;
        default: p.bOsc2Invert = u != 0; break;
      }
      return ZU_Success;
    default: break;
  }
  ZuReal32 f = 0.0f;
  // The remaining parameters arrive as floats, the transpositions too, although they are kept as
  // whole cents.
  res = ZU::ZuPluginParamValue::ReadFloat(in_pValue, in_uParamSize, f);
  if (res != ZU_Success) return res;
  switch (in_paramID) {
    case ZUZEVEDUVUPARAMID_BASEFREQ: p.fBaseFreq = f; break;
    case ZUZEVEDUVUPARAMID_OUTPUTLEVEL: p.fOutputLevel = f; break;
    case ZUZEVEDUVUPARAMID_NOISELEVEL: p.fNoiseLevel = f; break;
    case ZUZEVEDUVUPARAMID_OSC1TRANSPOSE: p.iOsc1Transpose = TransposeOf(f); break;
    case ZUZEVEDUVUPARAMID_OSC1LEVEL: p.fOsc1Level = f; break;
    case ZUZEVEDUVUPARAMID_OSC1PWM: p.fOsc1Pwm = Percent(f); break;
    case ZUZEVEDUVUPARAMID_OSC2TRANSPOSE: p.iOsc2Transpose = TransposeOf(f); break;
    case ZUZEVEDUVUPARAMID_OSC2LEVEL: p.fOsc2Level = f; break;
    case ZUZEVEDUVUPARAMID_OSC2PWM: p.fOsc2Pwm = Percent(f); break;
    case ZUZEVEDUVUPARAMID_FMAMOUNT: p.fFmAmount = Percent(f); break;
    default: break;
  }
  return ZU_Success;
}
