// A buffer of samples. De-interleaved: one plane of uMaxFrames 32-bit floats per channel, plane c
// starting c * uMaxFrames floats after pData. Interleaved (device output): whole frames at pData.
// Planes need no particular alignment; load them through the SIMD layer or memcpy.
#pragma once

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

struct ZuAudioBuffer {
  void* pData;
  ZuChannelConfig channelConfig;
  ZURESULT eState;
  ZuUInt16 uMaxFrames;
  ZuUInt16 uValidFrames;

  ZuAudioBuffer() { Clear(); }

  // No data, no channels, no frames, waiting for data.
  void Clear() {
    pData = nullptr;
    channelConfig = ZuChannelConfig();
    eState = ZU_DataNeeded;
    uMaxFrames = 0;
    uValidFrames = 0;
  }

  // Forgets the data but keeps the configuration.
  void ClearData() {
    pData = nullptr;
    uMaxFrames = 0;
    uValidFrames = 0;
  }

  ZuUInt32 NumChannels() const { return channelConfig.uNumChannels; }
  ZuUInt16 MaxFrames() const { return uMaxFrames; }
  bool HasData() const { return pData != nullptr; }

  ZuReal32* GetChannel(ZuUInt32 in_uIndex) {
    return static_cast<ZuReal32*>(pData) + static_cast<ZuUIntPtr>(in_uIndex) * uMaxFrames;
  }
  const ZuReal32* GetChannel(ZuUInt32 in_uIndex) const {
    return static_cast<const ZuReal32*>(pData) + static_cast<ZuUIntPtr>(in_uIndex) * uMaxFrames;
  }
  // The low-frequency plane is always the last one of a pipeline buffer.
  ZuReal32* GetLFE() { return GetChannel(NumChannels() - 1); }
  void* GetInterleavedData() { return pData; }

  void AttachContiguousDeinterleavedData(void* in_pData, ZuUInt16 in_uMaxFrames, ZuUInt16 in_uValidFrames,
                                         ZuChannelConfig in_channelConfig) {
    pData = in_pData;
    uMaxFrames = in_uMaxFrames;
    uValidFrames = in_uValidFrames;
    channelConfig = in_channelConfig;
  }
  void* DetachContiguousDeinterleavedData() {
    void* p = pData;
    ClearData();
    return p;
  }

  // Zeroes every plane from uValidFrames to uMaxFrames and makes the whole buffer valid. A whole
  // buffer is only read: parallel bus jobs pad the same source buffer, which its voice padded.
  void ZeroPadToMaxFrames() {
    if (uValidFrames != uMaxFrames) ZeroPadTail();
  }
  // The same for a buffer that is not whole.
  void ZeroPadTail();

  // True when the first uValidFrames samples of every channel are finite and within the process's
  // out-of-range limit; a buffer without channels passes.
  bool CheckValidSamples() const;
};
