// Cue markers of a medium, and the voice's queue of markers waiting for the buffer that plays them.
// A source keeps its media's markers sorted by position. As it produces a buffer it either notifies
// the markers it passed at once, or queues them with the buffer (offset inside it) so that they are
// posted when the buffer is mixed. Only instances registered for marker callbacks get either.
#pragma once

#include "ZU/SoundEngine/Common/ZuAudioMarker.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuPBI;
struct ZuPipelineBuffer;

struct ZuMarkerNotificationRange {
  ZuMarkerNotification* pMarkers;
  ZuUInt32 uLength;
};

// The voice's pending markers, in the order their buffers were made (ZuMemID_Processing).
class CZuMarkersQueue {
 public:
  CZuMarkersQueue() : m_pHead(nullptr), m_Length(0), m_Reserve(0) {}
  ~CZuMarkersQueue() { Term(); }

  void Term();
  // Room for in_uMore entries beyond the current length; false when it cannot grow.
  bool Reserve(ZuUInt32 in_uMore);
  void Clear() { m_Length = 0; }
  ZuMarkerNotificationRange Range(ZuUInt32 in_uIndex, ZuUInt32 in_uLength) const;

  ZuMarkerNotification* m_pHead;
  ZuUInt32 m_Length;
  ZuUInt32 m_Reserve;

 private:
  CZuMarkersQueue(const CZuMarkersQueue&) = delete;
  CZuMarkersQueue& operator=(const CZuMarkersQueue&) = delete;
};

class CZuMarkers {
 public:
  struct Header {
    ZuUInt32 uNumMarkers;
  };

  CZuMarkers() : m_pMarkers(nullptr) { m_hdrMarkers.uNumMarkers = 0; }
  ~CZuMarkers() { Free(); }

  // An array of in_uCount markers, zeroed (any previous one freed). On failure the count is 0 and
  // the result ZU_InsufficientMemory.
  ZURESULT Allocate(ZuUInt32 in_uCount);
  // Stores a copy of in_uLength bytes with a terminating zero; dwLabelSize = length + 1.
  ZURESULT SetLabel(ZuUInt32 in_uIndex, const char* in_pText, ZuUInt32 in_uLength);
  // By position, ascending; equal positions keep their order.
  void Sort();
  // Every label, then the array; the count becomes 0.
  void Free();

  ZuUInt32 Count() const { return m_hdrMarkers.uNumMarkers; }
  const ZuAudioMarker* Get(ZuUInt32 in_uIndex) const {
    return in_uIndex < m_hdrMarkers.uNumMarkers ? &m_pMarkers[in_uIndex] : nullptr;
  }

  // The marker nearest to in_uPosition; the earlier one on a tie; null without markers.
  const ZuAudioMarker* GetClosestMarker(ZuUInt32 in_uPosition) const;

  // Notifies at once every marker with start <= position < stop, when the instance registered for
  // marker callbacks.
  void NotifyRelevantMarkers(CZuPBI* in_pCtx, ZuUInt32 in_uStartSample, ZuUInt32 in_uStopSample) const;

  // Queues the markers of [start, start + frames) with the buffer, their offsets scaled to the
  // buffer's valid frames. Nothing when the queue cannot grow.
  void SaveMarkersForBuffer(CZuMarkersQueue& io_queue, CZuPBI* in_pCtx, ZuPipelineBuffer& io_buffer,
                            ZuUInt32 in_uBufferStartPosition, ZuUInt32 in_uFrames) const;

  // A node that makes a new buffer from an input buffer moves the input's pending markers whose
  // offset lies in [startOffset, startOffset + frames) to the output, at offset 0.
  static void TransferRelevantMarkers(ZuMarkerNotificationRange in_range, ZuPipelineBuffer& io_input,
                                      ZuPipelineBuffer& io_output, ZuUInt32 in_uStartOffset, ZuUInt32 in_uFrames);

  Header m_hdrMarkers;
  ZuAudioMarker* m_pMarkers;

 private:
  CZuMarkers(const CZuMarkers&) = delete;
  CZuMarkers& operator=(const CZuMarkers&) = delete;
};
