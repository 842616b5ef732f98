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
