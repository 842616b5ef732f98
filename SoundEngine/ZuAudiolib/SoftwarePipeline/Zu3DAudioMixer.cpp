#include "SoundEngine/ZuAudiolib/SoftwarePipeline/Zu3DAudioMixer.h"

#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"

bool Zu3DAudioMixer::ClearMainMix() {
  ZuAudioBuffer& main = *m_pMainMix;
  if (!main.HasData()) return false;
  const size_t uPlane = (size_t)main.uMaxFrames * sizeof(ZuReal32);
  for (ZuUInt32 c = 0; c < main.NumChannels(); ++c) memset(main.GetChannel(c), 0, uPlane);
  main.uValidFrames = main.uMaxFrames;
  return true;
}

void Zu3DAudioMixer::TriageAndMix(CZuBusFX::ArrayObjects& io_objects, ZU::IZuSinkPluginContext* in_pContext) {
  if (!ClearMainMix()) return;
  for (CZuBusFX::Object* pObj : io_objects) {
    if (!pObj->buffer.HasData() || !pObj->pMetadata) continue;
    pObj->buffer.ZeroPadToMaxFrames();
    MixObject(pObj->buffer, *pObj->pMetadata, in_pContext);
  }
}

void Zu3DAudioMixer::TriageAndMix(const ZuAudioObjects& in_objects, ZU::IZuMixerPluginContext* in_pContext) {
  if (!ClearMainMix() || !in_objects.ppObjectBuffers || !in_objects.ppObjects) return;
  for (ZuUInt32 i = 0; i < in_objects.uNumObjects; ++i) {
    ZuAudioBuffer* pBuffer = in_objects.ppObjectBuffers[i];
    const ZuAudioObject* pObject = in_objects.ppObjects[i];
    if (!pBuffer || !pObject || !pBuffer->HasData()) continue;
    pBuffer->ZeroPadToMaxFrames();
    MixObject(*pBuffer, *pObject, in_pContext);
  }
}

template <class Context>
void Zu3DAudioMixer::MixObject(ZuAudioBuffer& in_buffer, const ZuAudioObject& in_object, Context* in_pContext) {
  ZuAudioBuffer& main = *m_pMainMix;
  const ZuBehavioralPositioningData& b = in_object.positioning.behavioral;
  ZuRamp gain = in_object.cumulativeGain;
  const ZuUInt32 uFrames = in_buffer.uValidFrames < main.uMaxFrames ? in_buffer.uValidFrames : main.uMaxFrames;
  if (uFrames == 0) return;
  if (ZU::ChannelConfig::IsEqual(in_buffer.channelConfig, main.channelConfig) &&
      b.spatMode == ZU_SpatializationMode_None && b.panType == ZU_DirectSpeakerAssignment && gain.fPrev == gain.fNext) {
    for (ZuUInt32 c = 0; c < main.NumChannels(); ++c)
      ZuMixer::MixChannel(in_buffer.GetChannel(c), main.GetChannel(c), gain.fNext, 0.f, uFrames);
    return;
  }
  if (!in_pContext) return;
  const ZuUInt32 uFloats = CZuSpeakerPan::MatrixSize(in_buffer.channelConfig, main.channelConfig);
  if (uFloats == 0) return;
  ZuReal32* pMatrix = static_cast<ZuReal32*>(ZU::TempAlloc::Malign(
      ZU::TempAlloc::Type_AudioRender, ZU::TempAlloc::Lifetime_CurrentTick, uFloats * sizeof(ZuReal32), 16));
  if (!pMatrix) return;
  memset(pMatrix, 0, uFloats * sizeof(ZuReal32));
  if (in_pContext->ComputePositioning(in_object.positioning, in_buffer.channelConfig, main.channelConfig, pMatrix) !=
      ZU_Success)
    return;
  // Without a record of the previous frame's matrix the panning holds over the buffer.
  ZuMixer::MixNinNChannels(&in_buffer, &main, gain, pMatrix, pMatrix, 1.f / (ZuReal32)main.uMaxFrames, uFrames);
}
