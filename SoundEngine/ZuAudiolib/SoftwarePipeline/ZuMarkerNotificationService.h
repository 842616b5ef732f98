// Sample-accurate markers that a source plug-in submits for the buffer it is producing: they join
// the voice's pending-marker queue and are posted when the buffer is consumed, or are posted at once
// while the voice is virtual.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuMarkers.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBuffer.h"
#include "ZU/SoundEngine/Common/IZuPluginServices.h"
#include "ZU/SoundEngine/Common/ZuAudioMarker.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

class CZuMarkerNotificationService : public ZU::IZuPluginServiceMarkers::IZuMarkerNotificationService {
 public:
  // What the source-plug-in host tells of its voice when markers are submitted.
  class Voice {
   public:
    virtual ~Voice() {}
    // No pipeline runs for the voice.
    virtual bool IsVirtual() const = 0;
    // The playing ID asked for marker callbacks (ZU_Marker).
    virtual bool NotifiesMarkers() const = 0;
    // The buffer being produced; null when there is none.
    virtual ZuPipelineBuffer* Buffer() = 0;
  };

  CZuMarkerNotificationService(ZuPlayingID in_playingID, CZuMarkersQueue* in_pQueue, Voice* in_pVoice)
      : m_playingId(in_playingID), m_pendingMarkerQueue(in_pQueue), m_pVoice(in_pVoice) {}

  // ZU_NotInitialized when the playing ID has no marker callback; ZU_InvalidParameter for null
  // arrays, no markers or an offset at or past the buffer's size (nothing is queued then);
  // ZU_InsufficientMemory when the queue cannot grow (nothing queued).
  ZURESULT SubmitMarkerNotifications(const ZuAudioMarker* in_pMarkers, const ZuUInt32* in_pOffsetsInBuffer,
                                     ZuUInt32 in_uNumMarkers) override;

 private:
  ZuPlayingID m_playingId;
  CZuMarkersQueue* m_pendingMarkerQueue;
  Voice* m_pVoice;
};
