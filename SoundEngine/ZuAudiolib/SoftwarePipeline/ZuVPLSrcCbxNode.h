// Seam: stands in for the voice of the lower engine until the voice pipeline exists: a mixable with
// its output connections, the voice information plug-ins read, the sound ID of its behavioural
// context, from values a test sets, and the queue of markers its source met.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuMarkers.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBuffer.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL3dMixable.h"

class CZuVPLSrcNode;

class CZuVPLSrcCbxNode : public CZuVPL3dMixable, public ZU::IZuVoicePluginInfo {
 public:
  CZuVPLSrcCbxNode()
      : m_playingID(0), m_priority(50), m_soundID(0), m_eTrySwitchResult(ZU_NoMoreData) {
    m_pSources[0] = m_pSources[1] = nullptr;
  }

  ZuPlayingID GetPlayingID() const override { return m_playingID; }
  ZuPriority GetPriority() const override { return m_priority; }
  // Stand-in: the priority less one per 10 units of distance, never below 0.
  ZuPriority ComputePriorityWithDistance(ZuReal32 in_fDistance) const override {
    const ZuReal32 f = (ZuReal32)m_priority - in_fDistance / 10.f;
    return (ZuPriority)(f > 0.f ? f : 0.f);
  }
  // The sound ID of the voice's behavioural context.
  ZuUniqueID GetSoundID() const { return m_soundID; }
  // The sample-accurate switch to the next source at the end of the current one, into io_buffer.
  // Stand-in: records the call and answers m_eTrySwitchResult.
  ZURESULT TrySwitchToNextSrc(ZuPipelineBuffer& io_buffer) {
    ZuSeamCalls::Record("CZuVPLSrcCbxNode::TrySwitchToNextSrc", io_buffer.uValidFrames);
    return m_eTrySwitchResult;
  }

  CZuVPLSrcNode* m_pSources[2];  // the current source and the next one

  // Stand-in controls.
  ZuPlayingID m_playingID;
  ZuPriority m_priority;
  ZuUniqueID m_soundID;
  CZuMarkersQueue m_PendingMarkers;
  ZURESULT m_eTrySwitchResult;
};
