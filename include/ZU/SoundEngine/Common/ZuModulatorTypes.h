// The shared vocabulary of modulators: kinds, scopes, states, trigger parameters, the parameter and
// output records the modulator engine computes over, and the straight-line transforms through which a
// modulator acts on a voice's gain.
#pragma once

#include "SoundEngine/Plugins/Effects/Common/LFO.h"
#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuMidiEventEx.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuModulator;
class CZuModulatorCtx;
class CZuParameterNodeBase;
class CZuMidiNoteState;
class CZuRegisteredObj;
class CZuPBI;
class IZuModulatorXfrmProvider;

typedef ZuUniqueID ZuModulatorID;

enum ZuModulatorType : ZuInt32 {
  ZuModulatorType_Unknown = -1,
  ZuModulatorType_LFO = 0,
  ZuModulatorType_Envelope = 1,
  ZuModulatorType_Time = 2,
};

enum ZuModulatorScope : ZuUInt32 {
  ZuModulatorScope_Voice = 0,
  ZuModulatorScope_NoteOrEvent = 1,
  ZuModulatorScope_GameObject = 2,
  ZuModulatorScope_Global = 3,
};

enum ZuModulatorState : ZuInt32 {
  ZuModulatorState_Invalid = -1,
  ZuModulatorState_New = 0,
  ZuModulatorState_Triggered = 1,
  ZuModulatorState_ReleaseTriggered = 2,
  ZuModulatorState_Finished = 3,
  ZuModulatorState_Terminated = 4,
};

enum ZuModulatorTriggerReason : ZuUInt32 {
  ZuModulatorTriggerReason_SubsequentPlay = 0,
  ZuModulatorTriggerReason_FirstPlay = 1,
  ZuModulatorTriggerReason_ParameterUpdated = 2,
  ZuModulatorTriggerReason_EndOfNoteOn = 3,
};

enum ZuModulatorPropID : ZuUInt8 {
  ZuModulatorPropID_Scope = 0,
  ZuModulatorPropID_Envelope_StopPlayback = 1,
  ZuModulatorPropID_Lfo_Depth = 2,
  ZuModulatorPropID_Lfo_Attack = 3,
  ZuModulatorPropID_Lfo_Frequency = 4,
  ZuModulatorPropID_Lfo_Waveform = 5,
  ZuModulatorPropID_Lfo_Smoothing = 6,
  ZuModulatorPropID_Lfo_PWM = 7,
  ZuModulatorPropID_Lfo_InitialPhase = 8,
  ZuModulatorPropID_Lfo_Retrigger = 9,
  ZuModulatorPropID_Envelope_AttackTime = 10,
  ZuModulatorPropID_Envelope_AttackCurve = 11,
  ZuModulatorPropID_Envelope_DecayTime = 12,
  ZuModulatorPropID_Envelope_SustainLevel = 13,
  ZuModulatorPropID_Envelope_SustainTime = 14,
  ZuModulatorPropID_Envelope_ReleaseTime = 15,
  ZuModulatorPropID_Envelope_TriggerOn = 16,
  ZuModulatorPropID_Time_Duration = 17,
  ZuModulatorPropID_Time_Loops = 18,
  ZuModulatorPropID_Time_PlaybackRate = 19,
  ZuModulatorPropID_Time_InitialDelay = 20,
  ZuModulatorPropID_NUM = 21,
};

enum EnvelopeTriggerMode : ZuInt32 { EnvelopeTriggerMode_Play = 1, EnvelopeTriggerMode_NoteOff = 2 };

// No release scheduled.
constexpr ZuUInt32 kZuModulatorNoRelease = 0x7FFFFFFF;

// Frames of a time in seconds at the rate, rounded half away from zero, saturated to [0, 0x7FFFFFFF]
// (NaN and negatives 0), since bank values and curve outputs may be anything.
ZuUInt32 ZuModulatorFrames(ZuReal64 in_fSeconds, ZuUInt32 in_uSampleRate);
// A sum or product of frame counts, saturated the same way.
inline ZuUInt32 ZuModulatorSatFrames(ZuReal64 in_f) {
  if (!(in_f > 0.0)) return 0;
  return in_f >= (ZuReal64)kZuModulatorNoRelease ? kZuModulatorNoRelease : (ZuUInt32)in_f;
}

struct ZuModulatorParams {
  ZuModulatorState m_eState;
  ZuUInt32 m_uStartOffsetFrames;
  ZuUInt32 m_uReleaseFrame;
  ZuUInt32 m_uElapsedFrames;  // at the end of this buffer
  ZuReal32 m_fPreviousOutput;
  ZuUInt32 m_uBufferSize;     // frames of audio-rate output; 0: one value per buffer
};

struct ZuLFOParams : public ZuModulatorParams {
  ZuReal32 m_fDepth;
  ZuUInt32 m_uAttack;
  ZuReal32 m_fInitialPhase;
  DSP::LFO::Params m_DspParams;
  DSP::LFO::State m_lfo;
};

struct ZuEnvelopeParams : public ZuModulatorParams {
  ZuReal32 m_fStartValue;
  ZuUInt32 m_uAttack;
  ZuReal32 m_fCurve;
  ZuReal32 m_fSustain;
  ZuUInt32 m_uDecay;
  ZuUInt32 m_uRelease;
};

struct ZuTimeModParams : public ZuModulatorParams {
  ZuUInt32 m_uDuration;
  ZuUInt32 m_uLoopsDuration;
  ZuReal32 m_fPlaybackSpeed;
  ZuInt32 m_iInitialDelay;
};

struct ZuModulatorOutput {
  ZuReal32* m_pBuffer;
  ZuModulatorState m_eNextState;
  ZuReal32 m_fOutput;
  ZuReal32 m_fPeak;
};
struct ZuLFOOutput : public ZuModulatorOutput {
  DSP::LFO::State m_lfo;
};
struct ZuEnvelopeOutput : public ZuModulatorOutput {};
struct ZuTimeModOutput : public ZuModulatorOutput {};

struct ZuModulatorProviderInfo {
  CZuParameterNodeBase* pTargetNode = nullptr;
  const IZuModulatorXfrmProvider* pXfrmProvider = nullptr;
  ZuModulatorScope eNarrowestSupportedScope = ZuModulatorScope_Voice;
};

struct ZuModulatorTriggerParams {
  CZuRegisteredObj* pGameObj = nullptr;
  ZuMidiEventEx midiEvent;
  CZuMidiNoteState* pMidiNoteState = nullptr;
  ZuUniqueID midiTargetID = 0;
  ZuPlayingID playingID = 0;
  ZuUInt32 uFrameOffset = 0;
  ZuModulatorTriggerReason eTriggerReason = ZuModulatorTriggerReason_FirstPlay;
  CZuPBI* pPbi = nullptr;
};

struct ZuModulatorXfrm {
  ZuReal32 m_fOffset;
  ZuReal32 m_fScale;
};

// Property 56 (the first that is not a game-parameter property) marks no property.
constexpr ZuUInt32 kZuModulatorNoParam = 56;

struct ZuModulatorParamXfrm : public ZuModulatorXfrm {
  ZuModulatorParamXfrm() {
    m_fOffset = 0.f;
    m_fScale = 1.f;
  }
  ZuUInt32 m_rtpcParamID = kZuModulatorNoParam;
};

struct ZuModulatorParamXfrmArray
    : public ZuArray<ZuModulatorParamXfrm, const ZuModulatorParamXfrm&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> {};

// Counted references to modulators.
class ZuModulatorArray
    : public ZuArray<CZuModulator*, CZuModulator* const&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> {
 public:
  ZuModulatorArray() {}
  ~ZuModulatorArray() { ReleaseAll(); }
  // Each modulator gets one more reference; those that do not fit are dropped.
  ZuModulatorArray(const ZuModulatorArray& in_other);
  ZuModulatorArray& operator=(const ZuModulatorArray&) = delete;
  ZuModulatorArray(ZuModulatorArray&& io_other) noexcept
      : ZuArray<CZuModulator*, CZuModulator* const&, ZuArrayAllocatorNoAlign<ZuMemID_Object>>(std::move(io_other)) {}
  // Lets every modulator go; the storage is freed.
  void ReleaseAll();
};

// The gain a control-rate modulator gives a voice over one buffer.
struct ZuModulatorGain {
  ZuReal32 fStart;
  ZuReal32 fEnd;
};
