// The sample format of a stream of frames.
#pragma once

#include "ZU/SoundEngine/Common/ZuCommonDefs.h"

#define ZU_INT 0             // uTypeID: integer samples
#define ZU_FLOAT 1           // uTypeID: 32-bit float samples
#define ZU_INTERLEAVED 0     // uInterleaveID: whole frames one after the other
#define ZU_NONINTERLEAVED 1  // uInterleaveID: one plane per channel

struct ZuAudioFormat {
  ZuUInt32 uSampleRate;
  ZuChannelConfig channelConfig;
  ZuUInt32 uBitsPerSample : 6;
  ZuUInt32 uBlockAlign : 10;  // bytes per frame
  ZuUInt32 uTypeID : 2;
  ZuUInt32 uInterleaveID : 1;

  void SetAll(ZuUInt32 in_uSampleRate, ZuChannelConfig in_channelConfig, ZuUInt32 in_uBitsPerSample,
              ZuUInt32 in_uBlockAlign, ZuUInt32 in_uTypeID, ZuUInt32 in_uInterleaveID) {
    uSampleRate = in_uSampleRate;
    channelConfig = in_channelConfig;
    uBitsPerSample = in_uBitsPerSample;
    uBlockAlign = in_uBlockAlign;
    uTypeID = in_uTypeID;
    uInterleaveID = in_uInterleaveID;
  }

  ZuUInt32 GetNumChannels() const { return channelConfig.uNumChannels; }
  ZuUInt32 GetBitsPerSample() const { return uBitsPerSample; }
  ZuUInt32 GetBlockAlign() const { return uBlockAlign; }
  ZuUInt32 GetTypeID() const { return uTypeID; }
  ZuUInt32 GetInterleaveID() const { return uInterleaveID; }
};
