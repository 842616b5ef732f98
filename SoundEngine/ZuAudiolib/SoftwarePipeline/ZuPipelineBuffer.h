// The buffer that travels down a voice's chain: samples, the slice of the voice's marker queue that
// belongs to them, and where in the media they start. ZuVPLState adds the pull's result.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBufferBase.h"
#include "ZU/SoundEngine/Common/ZuPositionRepository.h"

struct ZuPipelineBuffer : public ZuPipelineBufferBase {
  ZuUInt32 uPendingMarkerIndex;
  ZuUInt32 uPendingMarkerLength;
  ZuBufferPosInformation posInfo;

  ZuPipelineBuffer() { ResetPipelineBuffer(); }

  // No data, waiting for data, no markers, position unknown.
  void ResetPipelineBuffer() {
    Clear();
    ClearMarkers();
    ResetPosInfo();
  }
  void ClearMarkers() {
    uPendingMarkerIndex = 0;
    uPendingMarkerLength = 0;
  }
  // A node's finished output becomes the pull's buffer: samples, frames, marker slice and position.
  // The slice then belongs to the pull alone.
  void HandOverTo(ZuPipelineBuffer& io_state) {
    io_state.pData = pData;
    io_state.channelConfig = channelConfig;
    io_state.uMaxFrames = uMaxFrames;
    io_state.uValidFrames = uValidFrames;
    io_state.uPendingMarkerIndex = uPendingMarkerIndex;
    io_state.uPendingMarkerLength = uPendingMarkerLength;
    io_state.posInfo = posInfo;
    ClearMarkers();
  }
  // The voice's queue lost its first in_uCount entries: a slice that holds markers moves down.
  void LowerMarkerIndex(ZuUInt32 in_uCount) {
    if (uPendingMarkerLength == 0) return;
    uPendingMarkerIndex = uPendingMarkerIndex >= in_uCount ? uPendingMarkerIndex - in_uCount : 0;
  }
  void ResetPosInfo() {
    posInfo.uStartPos = 0xFFFFFFFFu;
    posInfo.fLastRate = 1.0f;
    posInfo.uFileEnd = 0xFFFFFFFFu;
    posInfo.uSampleRate = 1;
  }
};

struct ZuVPLState : public ZuPipelineBuffer {
  ZURESULT result;

  ZuVPLState() : result(ZU_DataNeeded) {}

  void Reset() {
    ResetPipelineBuffer();
    result = ZU_DataNeeded;
  }
};
