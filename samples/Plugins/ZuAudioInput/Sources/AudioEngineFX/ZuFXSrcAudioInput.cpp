/*
 * Fills voice buffers by calling host callbacks, then scales what they wrote by a ramped gain. The
 * callbacks sit in process-wide pointers that a setter publishes and an instance copies as one
 * set, in Init and again in Execute. Init lets the host adjust the format and keeps the accepted
 * result. Execute sets the gain target, lets the host write, and passes the buffer to the gain
 * step, which treats it as float planes or interleaved integers according to the format kept by
 * Init, so Init has to succeed first.
 */
#include "samples/Plugins/ZuAudioInput/Sources/AudioEngineFX/ZuFXSrcAudioInput.h"

#include <string.h>

#include <limits>

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Common/ZuPluginParamValue.h"
#include "SoundEngine/Plugins/Common/ZuSourcePlugin.h"
#include "samples/Plugins/ZuAudioInput/Sources/AudioEngineFX/ZuFXSrcAudioInputFactory.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"

IZuPlugin* CreateAudioInputSource(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuFXSrcAudioInput);
}
IZuPluginParam* CreateAudioInputSourceParams(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, CZuFxSrcAudioInputParams);
}

namespace {

// The set is published under a sequence count: odd while a writer changes it. Readers copy the three
// pointers and retry when the count moved, so no voice ever pairs one set's execute callback with
// another set's format callback. Writers take turns on the count.
ZuUInt32 g_uSequence = 0;
ZuAudioInputPluginExecuteCallbackFunc g_pfnExec = nullptr;
ZuAudioInputPluginGetFormatCallbackFunc g_pfnGetFormat = nullptr;
ZuAudioInputPluginGetGainCallbackFunc g_pfnGetGain = nullptr;

const ZuReal32 kMaxGain = 1000.0f;
const ZuReal32 kRampPerSecond = 10.0f;

// Truncation toward zero, saturated to the width's range (a gain above 1 would wrap).
template <typename T>
T SaturateSample(ZuReal32 in_f) {
  // The limits are compared as doubles because single precision cannot hold 2147483647; it would
  // round to 2147483648, which no longer fits 32 bits.
  const double dMax = (double)std::numeric_limits<T>::max();
  const double dMin = (double)std::numeric_limits<T>::min();
  // Written as a negation so that NaN also lands here instead of reaching the cast, where it would
  // be undefined. For 16-bit samples, 20000 at gain 2 gives 40000 and is stored as 32767.
  if (!((double)in_f > dMin)) return std::numeric_limits<T>::min();
  if ((double)in_f >= dMax) return std::numeric_limits<T>::max();
  return (T)in_f;
}

// Interleaved integer frames of in_uBlockAlign bytes, in_uChannels samples of type T at the start of each.
template <typename T>
void GainInterleaved(ZuUInt8* io_p, ZuUInt32 in_uFrames, ZuUInt32 in_uChannels, ZuUInt32 in_uBlockAlign,
                     ZU::CZuValueRamp& io_ramp) {
  for (ZuUInt32 n = 0; n < in_uFrames; ++n) {
    // One ramp step per frame, so all channels of a frame get the same gain.
    const ZuReal32 g = io_ramp.Tick();
    ZuUInt8* pFrame = io_p + (size_t)n * in_uBlockAlign;
    for (ZuUInt32 c = 0; c < in_uChannels; ++c) {
      T s;
      // Copied through a local because a frame's address need not be aligned for T.
      memcpy(&s, pFrame + c * sizeof(T), sizeof(T));
      s = SaturateSample<T>(g * (ZuReal32)s);
      memcpy(pFrame + c * sizeof(T), &s, sizeof(T));
    }
  }
}

}  // namespace

void CZuFXSrcAudioInput::SetAudioInputCallbacks(ZuAudioInputPluginExecuteCallbackFunc in_pfnExecCallback,
                                                ZuAudioInputPluginGetFormatCallbackFunc in_pfnGetFormatCallback,
                                                ZuAudioInputPluginGetGainCallbackFunc in_pfnGetGainCallback) {
  // The gain callback may be null; if either of the other two is missing, the call changes nothing
  // and the earlier set stays.
  if (!in_pfnExecCallback || !in_pfnGetFormatCallback) return;
  ZuUInt32 uSeq = __atomic_load_n(&g_uSequence, __ATOMIC_RELAXED);
  for (;;) {
    // A writer claims the set by moving an even count to odd. An odd count or a lost exchange
    // means another writer got there first, so the loop reads the count again.
    if ((uSeq & 1u) == 0 &&
        __atomic_compare_exchange_n(&g_uSequence, &uSeq, uSeq + 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
      break;
    uSeq = __atomic_load_n(&g_uSequence, __ATOMIC_RELAXED);
  }
  __atomic_store_n(&g_pfnExec, in_pfnExecCallback, __ATOMIC_RELAXED);
  __atomic_store_n(&g_pfnGetFormat, in_pfnGetFormatCallback, __ATOMIC_RELAXED);
  __atomic_store_n(&g_pfnGetGain, in_pfnGetGainCallback, __ATOMIC_RELAXED);
  // uSeq still holds the even count from before the claim: 4 was 5 during the write and is 6 now.
  // A reader that acquires this new count also sees the pointers stored before it.
  __atomic_store_n(&g_uSequence, uSeq + 2, __ATOMIC_RELEASE);
}

CZuFXSrcAudioInput::Callbacks CZuFXSrcAudioInput::LoadCallbacks() {
  Callbacks c;
  for (;;) {
    // An odd count still goes through the copy below, but the check at the end rejects it and the
    // loop starts over.
    const ZuUInt32 uBefore = __atomic_load_n(&g_uSequence, __ATOMIC_ACQUIRE);
    c.pfnExec = __atomic_load_n(&g_pfnExec, __ATOMIC_RELAXED);
    c.pfnGetFormat = __atomic_load_n(&g_pfnGetFormat, __ATOMIC_RELAXED);
    c.pfnGetGain = __atomic_load_n(&g_pfnGetGain, __ATOMIC_RELAXED);
    // Keeps the second read of the count after the three pointer reads; otherwise the comparison
    // could pass on a count read too early.
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if ((uBefore & 1u) == 0 && __atomic_load_n(&g_uSequence, __ATOMIC_RELAXED) == uBefore) return c;
  }
}

void SetAudioInputCallbacks(ZuAudioInputPluginExecuteCallbackFunc in_pfnExecCallback,
                            ZuAudioInputPluginGetFormatCallbackFunc in_pfnGetFormatCallback,
                            ZuAudioInputPluginGetGainCallbackFunc in_pfnGetGainCallback) {
  CZuFXSrcAudioInput::SetAudioInputCallbacks(in_pfnExecCallback, in_pfnGetFormatCallback, in_pfnGetGainCallback);
}

CZuFXSrcAudioInput::CZuFXSrcAudioInput() : m_pSharedParams(nullptr), m_pSourceFXContext(nullptr), m_GainRamp(), m_Format() {}

ZuPlayingID CZuFXSrcAudioInput::PlayingID() const {
  // Without a context or voice info the host is called with playing ID 0.
  ZU::IZuVoicePluginInfo* pVoice = m_pSourceFXContext ? m_pSourceFXContext->GetVoiceInfo() : nullptr;
  return pVoice ? pVoice->GetPlayingID() : 0;
}

ZuReal32 CZuFXSrcAudioInput::TargetGain(const Callbacks& in_callbacks) const {
  // The sound's decibels become a linear factor, 1 without parameters, and the host's gain
  // multiplies it when there is a gain callback.
  ZuReal32 g = m_pSharedParams ? ZU::ZuPluginDbToLin(m_pSharedParams->m_Params.fGain) : 1.0f;
  if (in_callbacks.pfnGetGain) g *= in_callbacks.pfnGetGain(PlayingID());
  // Only NaN differs from itself. It is caught before the clamp, whose lower bound is a loud
  // inverted gain and not silence.
  if (g != g) return 0.0f;
  return ZU::ZuPluginClamp(g, -kMaxGain, kMaxGain);
}

ZURESULT CZuFXSrcAudioInput::Init(IZuPluginMemAlloc*, ZU::IZuSourcePluginContext* in_pContext, IZuPluginParam* in_pParams,
                                  ZuAudioFormat& io_rFormat) {
  // Both pointers are stored before any callback runs, since PlayingID and TargetGain read them.
  m_pSharedParams = static_cast<CZuFxSrcAudioInputParams*>(in_pParams);
  m_pSourceFXContext = in_pContext;
  const Callbacks callbacks = LoadCallbacks();
  // The host edits a copy, so a rejected format leaves io_rFormat as it came in.
  ZuAudioFormat format = io_rFormat;
  if (callbacks.pfnGetFormat) callbacks.pfnGetFormat(PlayingID(), format);
  // A format the host could not lay out: no channel, no rate, no byte per frame, float planes
  // wider than the frame, or integer samples narrower than a byte.
  const ZuUInt32 uChannels = format.channelConfig.uNumChannels;
  if (uChannels == 0 || format.uSampleRate == 0 || format.uBlockAlign == 0) return ZU_InvalidParameter;
  // Stereo float needs at least 8 bytes per frame, stereo integer at least 2.
  if (format.uTypeID == 1 ? format.uBlockAlign < 4 * uChannels : format.uBlockAlign < uChannels)
    return ZU_InvalidParameter;
  io_rFormat = format;
  m_Format = format;
  // The ramp is given a step per frame: at 48000 Hz, 10 / 48000 or about 0.0002. The division
  // relies on the zero rate having been rejected above.
  m_GainRamp.Setup(kRampPerSecond / (ZuReal32)format.uSampleRate, TargetGain(callbacks));
  return ZU_Success;
}

ZURESULT CZuFXSrcAudioInput::Term(IZuPluginMemAlloc* in_pAllocator) {
  // Deletes this object, so no member may be used afterwards.
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

ZURESULT CZuFXSrcAudioInput::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) {
  return ZU::ZuPluginInfoSource(out_rPluginInfo);
}

void CZuFXSrcAudioInput::Execute(ZuAudioBuffer* io_pBuffer) {
  const Callbacks callbacks = LoadCallbacks();
  // Until a host has registered callbacks, the voice gets an empty buffer and a failure state.
  if (!callbacks.pfnExec) {
    io_pBuffer->uValidFrames = 0;
    io_pBuffer->eState = ZU_Fail;
    return;
  }
  // TargetGain may call the host's gain callback, so that call comes before the execute callback
  // for the same buffer.
  m_GainRamp.SetTarget(TargetGain(callbacks));
  callbacks.pfnExec(PlayingID(), io_pBuffer);
  // The gain loops run over this count, so a host that reports more frames than the buffer holds
  // must be cut back first.
  if (io_pBuffer->uValidFrames > io_pBuffer->uMaxFrames) io_pBuffer->uValidFrames = io_pBuffer->uMaxFrames;
  ApplyGain(io_pBuffer);
}

void CZuFXSrcAudioInput::ApplyGain(ZuAudioBuffer* io_pBuffer) {
  const ZuUInt32 uFrames = io_pBuffer->uValidFrames;
  if (uFrames == 0 || !io_pBuffer->pData) return;
  const ZuUInt32 uChannels = m_Format.channelConfig.uNumChannels;
  if (m_Format.uTypeID == 1) {
    // Each plane from the ramp's state at the start of the buffer.
    const ZU::CZuValueRamp start = m_GainRamp;
    const ZuUInt32 uPlanes = uChannels < io_pBuffer->NumChannels() ? uChannels : io_pBuffer->NumChannels();
    for (ZuUInt32 c = 0; c < uPlanes; ++c) {
      m_GainRamp = start;
      ZuReal32* p = io_pBuffer->GetChannel(c);
      for (ZuUInt32 n = 0; n < uFrames; ++n) p[n] *= m_GainRamp.Tick();
    }
    // With no plane to scale, the ramp still advances by the frames played, so its timing does not
    // depend on the channel count.
    if (uPlanes == 0)
      for (ZuUInt32 n = 0; n < uFrames; ++n) m_GainRamp.Tick();
    return;
  }
  ZuUInt8* p = static_cast<ZuUInt8*>(io_pBuffer->pData);
  const ZuUInt32 uBlockAlign = m_Format.uBlockAlign;
  // Bytes per sample: 4 bytes per frame in stereo gives 2, the 16-bit case. Init refused zero
  // channels, which keeps this division defined.
  switch (uBlockAlign / uChannels) {
    case 4: GainInterleaved<ZuInt32>(p, uFrames, uChannels, uBlockAlign, m_GainRamp); break;
    case 2: GainInterleaved<ZuInt16>(p, uFrames, uChannels, uBlockAlign, m_GainRamp); break;
    case 1: GainInterleaved<ZuInt8>(p, uFrames, uChannels, uBlockAlign, m_GainRamp); break;
    default: break;
  }
}
