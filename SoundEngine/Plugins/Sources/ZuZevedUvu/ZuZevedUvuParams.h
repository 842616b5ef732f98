// ZevedUvu's parameters: the bank's 48-byte block and the live changes. The source reads the record
// at every buffer, so there is no change record.
#pragma once

#include "ZU/SoundEngine/Common/IZuPlugin.h"

// The numbers are the values stored in banks and sent by live changes, so they must not be
// renumbered. SetParam takes any non-zero value as 1, which a third mode would have to change.
enum ZuZevedUvuOperationMode : ZuUInt32 { ZuZevedUvuOperationMode_Mix = 0, ZuZevedUvuOperationMode_Ring = 1 };
enum ZuZevedUvuFrequencyMode : ZuUInt32 {
  ZuZevedUvuFrequencyMode_Specify = 0,
  ZuZevedUvuFrequencyMode_MidiNote = 1,
};
// Purple is the upper limit for bank bytes, and SetParam repeats it as a literal 3. A new last
// colour needs both places changed; the same holds for Sawtooth among the wave types.
enum ZuZevedUvuNoiseType : ZuUInt32 {
  ZuZevedUvuNoiseType_White = 0,
  ZuZevedUvuNoiseType_Pink = 1,
  ZuZevedUvuNoiseType_Red = 2,
  ZuZevedUvuNoiseType_Purple = 3,
};
enum ZuZevedUvuWaveType : ZuUInt32 {
  ZuZevedUvuWaveType_Sine = 0,
  ZuZevedUvuWaveType_Triangle = 1,
  ZuZevedUvuWaveType_Square = 2,
  ZuZevedUvuWaveType_Sawtooth = 3,
};
enum ZuZevedUvuOsc : ZuUInt32 { ZuZevedUvuOsc1 = 0, ZuZevedUvuOsc2 = 1 };

// Levels stay in dB; enumerations, transpositions, widths and the FM amount are held in their ranges.
struct ZuZevedUvuParams {
  // The bank block starts with the frequency mode and is packed, while this record has padding
  // after its bools, so the block can't be copied over it in one piece.
  ZuZevedUvuOperationMode eOpMode;
  ZuZevedUvuFrequencyMode eFreqMode;
  ZuReal32 fBaseFreq;
  ZuReal32 fOutputLevel;
  ZuZevedUvuNoiseType eNoiseType;
  ZuReal32 fNoiseLevel;
  // Percent, 0 to 100, like the two pulse widths.
  ZuReal32 fFmAmount;
  bool bOverSampling;
  ZuZevedUvuWaveType eOsc1Waveform;
  bool bOsc1Invert;
  // Cents, -3600 to 3600, which is three octaves either way.
  ZuInt32 iOsc1Transpose;
  ZuReal32 fOsc1Level;
  ZuReal32 fOsc1Pwm;
  ZuZevedUvuWaveType eOsc2Waveform;
  bool bOsc2Invert;
  ZuInt32 iOsc2Transpose;
  ZuReal32 fOsc2Level;
  ZuReal32 fOsc2Pwm;
};

// SetParam accepts 1 to 17 by a range test and treats 18 on its own. An ID added after 18 would be
// silently ignored until that test is widened.
enum ZuZevedUvuParamID : ZuPluginParamID {
  ZUZEVEDUVUPARAMID_FREQMODE = 1,
  ZUZEVEDUVUPARAMID_BASEFREQ = 2,
  ZUZEVEDUVUPARAMID_OPMODE = 3,
  ZUZEVEDUVUPARAMID_OUTPUTLEVEL = 4,
  ZUZEVEDUVUPARAMID_NOISETYPE = 5,
  ZUZEVEDUVUPARAMID_NOISELEVEL = 6,
  ZUZEVEDUVUPARAMID_OSC1WAVEFORM = 7,
  ZUZEVEDUVUPARAMID_OSC1TRANSPOSE = 8,
  ZUZEVEDUVUPARAMID_OSC1LEVEL = 9,
  ZUZEVEDUVUPARAMID_OSC1PWM = 10,
  ZUZEVEDUVUPARAMID_OSC1INVERT = 11,
  ZUZEVEDUVUPARAMID_OSC2WAVEFORM = 12,
  ZUZEVEDUVUPARAMID_OSC2TRANSPOSE = 13,
  ZUZEVEDUVUPARAMID_OSC2LEVEL = 14,
  ZUZEVEDUVUPARAMID_OSC2PWM = 15,
  ZUZEVEDUVUPARAMID_OSC2INVERT = 16,
  ZUZEVEDUVUPARAMID_FMAMOUNT = 17,
  ZUZEVEDUVUPARAMID_OVERSAMPLING = 18,
};

class CZuZevedUvuParams : public IZuPluginParam {
 public:
  CZuZevedUvuParams();
  // Copies the record alone; the base is built afresh. Clone relies on this constructor.
  CZuZevedUvuParams(const CZuZevedUvuParams& in_rCopy) : IZuPluginParam(), m_Params(in_rCopy.m_Params) {}

  IZuPluginParam* Clone(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT Init(IZuPluginMemAlloc* in_pAllocator, const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override;
  ZURESULT SetParamsBlock(const void* in_pParamsBlock, ZuUInt32 in_uBlockSize) override;
  ZURESULT SetParam(ZuPluginParamID in_paramID, const void* in_pValue, ZuUInt32 in_uParamSize) override;

  // Public, as the source reads the values straight from here; nothing tells it that a field has
  // changed.
  ZuZevedUvuParams m_Params;
};
