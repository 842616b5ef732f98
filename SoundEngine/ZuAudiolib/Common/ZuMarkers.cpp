/*
 * Keeps a medium's cue markers and hands them to the playing manager at once or to a voice's queue
 * along with a buffer. CZuMarkers owns the marker array and its label texts; Allocate, SetLabel
 * and Sort prepare it before playback. SaveMarkersForBuffer appends copies to the queue, and the
 * buffer remembers them as an index and a length. TransferRelevantMarkers later passes such
 * entries from buffer to buffer without moving them in the queue.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuMarkers.h"

#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBuffer.h"
#include "ZU/SoundEngine/Common/ZuCallback.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"

namespace {

bool WantsMarkers(const CZuPBI* in_pCtx) { return in_pCtx && (in_pCtx->GetRegisteredNotif() & ZU_Marker); }

}  // namespace

// Leaves the queue as newly constructed, so it may be called again, as the destructor does.
void CZuMarkersQueue::Term() {
  if (m_pHead) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pHead);
  m_pHead = nullptr;
  m_Length = 0;
  m_Reserve = 0;
}

bool CZuMarkersQueue::Reserve(ZuUInt32 in_uMore) {
  if ((ZuUInt64)m_Length + in_uMore <= m_Reserve) return true;
  // The spare five entries save some reallocations: an empty queue asked for 3 gets room for 8.
  // The sum is in 64 bits so that it cannot wrap before the size test.
  const ZuUInt64 uWanted = (ZuUInt64)m_Reserve + in_uMore + 5;
  if (uWanted > 0xFFFFFFFFull / sizeof(ZuMarkerNotification)) return false;
  void* pNew = ZU::MemoryMgr::Realloc(ZuMemID_Processing, m_pHead, (size_t)uWanted * sizeof(ZuMarkerNotification));
  if (!pNew) return false;  // the old block stays valid
  // The block may have moved, so pointers and ranges taken earlier are no longer valid.
  m_pHead = static_cast<ZuMarkerNotification*>(pNew);
  m_Reserve = (ZuUInt32)uWanted;
  return true;
}

ZuMarkerNotificationRange CZuMarkersQueue::Range(ZuUInt32 in_uIndex, ZuUInt32 in_uLength) const {
  ZuMarkerNotificationRange range = {nullptr, 0};
  // Written as a subtraction so that index plus length cannot overflow. With 4 entries, index 3
  // and length 2 fail because 2 > 1, and the result is a null, empty range.
  if (in_uIndex > m_Length || in_uLength > m_Length - in_uIndex) return range;
  range.pMarkers = m_pHead + in_uIndex;
  range.uLength = in_uLength;
  return range;
}

ZURESULT CZuMarkers::Allocate(ZuUInt32 in_uCount) {
  // The old markers go first, so they are lost even when the new allocation fails.
  Free();
  if (in_uCount == 0) return ZU_Success;
  if ((ZuUInt64)in_uCount * sizeof(ZuAudioMarker) > 0xFFFFFFFFull) return ZU_InsufficientMemory;
  const size_t uBytes = (size_t)in_uCount * sizeof(ZuAudioMarker);
  m_pMarkers = static_cast<ZuAudioMarker*>(ZU::MemoryMgr::Malloc(ZuMemID_Processing, uBytes));
  if (!m_pMarkers) return ZU_InsufficientMemory;
  // Null labels are what SetLabel and Free rely on to tell that there is nothing to release.
  memset(m_pMarkers, 0, uBytes);
  m_hdrMarkers.uNumMarkers = in_uCount;
  return ZU_Success;
}

ZURESULT CZuMarkers::SetLabel(ZuUInt32 in_uIndex, const char* in_pText, ZuUInt32 in_uLength) {
  // A length of 0xFFFFFFFF is refused because the stored size, length + 1, would wrap to 0.
  if (in_uIndex >= m_hdrMarkers.uNumMarkers || in_uLength == 0xFFFFFFFFu) return ZU_InvalidParameter;
  char* pLabel = static_cast<char*>(ZU::MemoryMgr::Malloc(ZuMemID_Processing, (size_t)in_uLength + 1));
  if (!pLabel) return ZU_InsufficientMemory;
  if (in_uLength) memcpy(pLabel, in_pText, in_uLength);
  pLabel[in_uLength] = 0;
  ZuAudioMarker& marker = m_pMarkers[in_uIndex];
  // The old label is freed only after the new copy is complete, so a failed allocation keeps it,
  // and the text may even come from it.
  if (marker.strLabel) ZU::MemoryMgr::Free(ZuMemID_Processing, marker.strLabel);
  marker.strLabel = pLabel;
  marker.dwLabelSize = in_uLength + 1;
  return ZU_Success;
}

void CZuMarkers::Sort() {
  // Exchange sort: cue lists are short and usually in order already, so one pass ends it.
  const ZuUInt32 uCount = m_hdrMarkers.uNumMarkers;
  for (bool bSwapped = true; bSwapped && uCount > 1;) {
    bSwapped = false;
    for (ZuUInt32 i = 0; i + 1 < uCount; ++i) {
      // Strictly greater, so equal positions are never swapped; with >= they would swap forever
      // and the loop would not end.
      if (m_pMarkers[i].dwPosition > m_pMarkers[i + 1].dwPosition) {
        // The whole struct is exchanged, so each label pointer travels with its marker and keeps a
        // single owner.
        const ZuAudioMarker tmp = m_pMarkers[i];
        m_pMarkers[i] = m_pMarkers[i + 1];
        m_pMarkers[i + 1] = tmp;
        bSwapped = true;
      }
    }
  }
}

void CZuMarkers::Free() {
  if (m_pMarkers) {
    // Labels are separate blocks and must be released while the array that points to them is still
    // there.
    for (ZuUInt32 i = 0; i < m_hdrMarkers.uNumMarkers; ++i) {
      if (m_pMarkers[i].strLabel) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pMarkers[i].strLabel);
    }
    ZU::MemoryMgr::Free(ZuMemID_Processing, m_pMarkers);
  }
  m_pMarkers = nullptr;
  m_hdrMarkers.uNumMarkers = 0;
}

const ZuAudioMarker* CZuMarkers::GetClosestMarker(ZuUInt32 in_uPosition) const {
  const ZuAudioMarker* pClosest = nullptr;
  ZuUInt32 uBest = 0;
  for (ZuUInt32 i = 0; i < m_hdrMarkers.uNumMarkers; ++i) {
    const ZuUInt32 uPos = m_pMarkers[i].dwPosition;
    // Subtracts the smaller from the larger, as the positions are unsigned and a negative
    // difference would wrap.
    const ZuUInt32 uDistance = uPos > in_uPosition ? uPos - in_uPosition : in_uPosition - uPos;
    // Strictly less, so the first of two equally near markers stays: for position 100, a marker at
    // 90 wins over a later one at 110.
    if (!pClosest || uDistance < uBest) {
      pClosest = &m_pMarkers[i];
      uBest = uDistance;
    }
  }
  return pClosest;
}

void CZuMarkers::NotifyRelevantMarkers(CZuPBI* in_pCtx, ZuUInt32 in_uStartSample, ZuUInt32 in_uStopSample) const {
  if (!m_hdrMarkers.uNumMarkers || !WantsMarkers(in_pCtx) || !g_pPlayingMgr) return;
  for (ZuUInt32 i = 0; i < m_hdrMarkers.uNumMarkers; ++i) {
    const ZuAudioMarker& marker = m_pMarkers[i];
    // The stop sample is excluded, so back-to-back ranges do not notify a marker twice.
    if (marker.dwPosition >= in_uStartSample && marker.dwPosition < in_uStopSample)
      g_pPlayingMgr->NotifyMarker(in_pCtx->GetPlayingID(), &marker);
  }
}

void CZuMarkers::SaveMarkersForBuffer(CZuMarkersQueue& io_queue, CZuPBI* in_pCtx, ZuPipelineBuffer& io_buffer,
                                      ZuUInt32 in_uBufferStartPosition, ZuUInt32 in_uFrames) const {
  if (!m_hdrMarkers.uNumMarkers || !WantsMarkers(in_pCtx) || in_uFrames == 0) return;
  // The range in 64 bits: a buffer that reaches the last frames of a 4 GiB medium must not wrap.
  const ZuUInt64 uEnd = (ZuUInt64)in_uBufferStartPosition + in_uFrames;
  ZuUInt32 uFirst = 0;
  ZuUInt32 uCount = 0;
  for (ZuUInt32 i = 0; i < m_hdrMarkers.uNumMarkers; ++i) {
    const ZuUInt32 uPos = m_pMarkers[i].dwPosition;
    if (uPos < in_uBufferStartPosition || uPos >= uEnd) continue;
    // Only the first hit and a count are kept, which needs the markers sorted by position so that
    // the hits are neighbours.
    if (uCount == 0) uFirst = i;
    ++uCount;
  }
  // Room for all hits is secured before the buffer or queue changes, so a failure leaves both as
  // they were.
  if (uCount == 0 || !io_queue.Reserve(uCount)) return;

  // A buffer that already has markers keeps its start index and only grows in length, so its
  // entries must be adjacent in the queue.
  if (io_buffer.uPendingMarkerLength == 0) io_buffer.uPendingMarkerIndex = io_queue.m_Length;
  for (ZuUInt32 i = uFirst; i < uFirst + uCount; ++i) {
    ZuMarkerNotification& entry = io_queue.m_pHead[io_queue.m_Length++];
    entry.marker = m_pMarkers[i];
    entry.playingID = in_pCtx->GetPlayingID();
    // The copy holds the label pointer, not the text, which still belongs to this marker list.
    entry.bLabelAllocated = false;
    // Scaled to the valid frames, so that the offset follows the buffer through resampling.
    entry.uOffsetInBuffer =
        (ZuUInt32)(((ZuUInt64)(m_pMarkers[i].dwPosition - in_uBufferStartPosition) * io_buffer.uValidFrames) /
                   in_uFrames);
  }
  io_buffer.uPendingMarkerLength += uCount;
}

void CZuMarkers::TransferRelevantMarkers(ZuMarkerNotificationRange in_range, ZuPipelineBuffer& io_input,
                                         ZuPipelineBuffer& io_output, ZuUInt32 in_uStartOffset,
                                         ZuUInt32 in_uFrames) {
  // The input's pending index counts from the start of in_range, so the range has to begin at the
  // queue's first entry.
  if (io_input.uPendingMarkerLength == 0 || !in_range.pMarkers) return;
  const ZuUInt64 uEnd = (ZuUInt64)in_uStartOffset + in_uFrames;
  ZuUInt32 uMoved = 0;
  for (ZuUInt32 i = 0; i < io_input.uPendingMarkerLength; ++i) {
    const ZuUInt64 uIndex = (ZuUInt64)io_input.uPendingMarkerIndex + i;
    if (uIndex >= in_range.uLength) break;
    ZuMarkerNotification& entry = in_range.pMarkers[uIndex];
    if (entry.uOffsetInBuffer >= in_uStartOffset && entry.uOffsetInBuffer < uEnd) {
      // The markers fall due at the start of the output buffer.
      entry.uOffsetInBuffer = 0;
      ++uMoved;
    }
  }
  if (uMoved == 0) return;
  // Both buffers refer to the same queue, so only indices and lengths change. With offsets 50 and
  // 300 and a window of 0 to 256, the output gets the first entry and the input keeps the second.
  if (io_output.uPendingMarkerLength == 0) io_output.uPendingMarkerIndex = io_input.uPendingMarkerIndex;
  io_input.uPendingMarkerIndex += uMoved;
  io_input.uPendingMarkerLength -= uMoved;
  io_output.uPendingMarkerLength += uMoved;
}
