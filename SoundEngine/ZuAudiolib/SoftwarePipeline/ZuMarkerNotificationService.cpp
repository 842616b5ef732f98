/*
 * Queues a source's markers against the buffer being produced, or notifies them directly for a
 * virtual voice. Queued markers form a run in the voice's queue, which the buffer describes by a
 * start index and a length.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMarkerNotificationService.h"

#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"

ZURESULT CZuMarkerNotificationService::SubmitMarkerNotifications(const ZuAudioMarker* in_pMarkers,
                                                                 const ZuUInt32* in_pOffsetsInBuffer,
                                                                 ZuUInt32 in_uNumMarkers) {
  if (!m_pVoice || !m_pVoice->NotifiesMarkers()) return ZU_NotInitialized;
  if (!in_pMarkers || !in_pOffsetsInBuffer || in_uNumMarkers == 0) return ZU_InvalidParameter;
  // Offsets are ignored here, as there is no buffer position to wait for.
  if (m_pVoice->IsVirtual()) {
    if (g_pPlayingMgr)
      for (ZuUInt32 i = 0; i < in_uNumMarkers; ++i) g_pPlayingMgr->NotifyMarker(m_playingId, &in_pMarkers[i]);
    return ZU_Success;
  }
  ZuPipelineBuffer* pBuffer = m_pVoice->Buffer();
  if (!pBuffer || !m_pendingMarkerQueue) return ZU_InvalidParameter;
  // Checking every offset before touching the queue prevents a partly queued submission.
  for (ZuUInt32 i = 0; i < in_uNumMarkers; ++i)
    if (in_pOffsetsInBuffer[i] >= pBuffer->uMaxFrames) return ZU_InvalidParameter;
  CZuMarkersQueue& queue = *m_pendingMarkerQueue;
  if (!queue.Reserve(in_uNumMarkers)) return ZU_InsufficientMemory;
  const ZuUInt32 uFirst = queue.m_Length;
  for (ZuUInt32 i = 0; i < in_uNumMarkers; ++i) {
    ZuMarkerNotification& n = queue.m_pHead[queue.m_Length++];
    n.marker = in_pMarkers[i];
    n.uOffsetInBuffer = in_pOffsetsInBuffer[i];
    n.playingID = m_playingId;
    n.bLabelAllocated = false;
  }
  // Only the first submission sets the start. With 5 markers already queued, submitting 2 and then
  // 3 leaves index 5 and length 5, provided the run stays contiguous.
  if (pBuffer->uPendingMarkerLength == 0) pBuffer->uPendingMarkerIndex = uFirst;
  pBuffer->uPendingMarkerLength += in_uNumMarkers;
  return ZU_Success;
}
