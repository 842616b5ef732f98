// Runs an out-of-place processor (a phase vocoder or a rate-changing effect) over whole planes: input
// handed over in chunks of the given lengths in turn, the output collected buffer by buffer until it
// reports ZU_NoMoreData, the way the pipeline's out-of-place node calls it.
#pragma once

#include <algorithm>
#include <vector>

#include "ZU/SoundEngine/Common/ZuAudioBuffer.h"

namespace ZuTest {

// in_exec(ZuAudioBuffer* in, ZuUInt32 inOffset, ZuAudioBuffer* out) consumes from in and fills out.
template <class Exec>
std::vector<std::vector<float>> RunOutOfPlace(const std::vector<std::vector<float>>& in_planes,
                                              const std::vector<ZuUInt32>& in_chunks, ZuUInt16 in_uOutFrames,
                                              Exec in_exec, int in_iMaxCalls = 200000) {
  const ZuUInt32 uChannels = (ZuUInt32)in_planes.size();
  const size_t uLen = in_planes.empty() ? 0 : in_planes[0].size();
  const ZuUInt16 kInMax = 4096;
  std::vector<float> inData(uChannels * kInMax), outData(uChannels * in_uOutFrames);
  std::vector<std::vector<float>> result(uChannels);
  ZuChannelConfig config;
  config.uNumChannels = uChannels;
  ZuAudioBuffer inBuf, outBuf;
  outBuf.AttachContiguousDeinterleavedData(outData.data(), in_uOutFrames, 0, config);
  size_t pos = 0, chunk = 0;
  ZuUInt32 left = 0, offset = 0;
  for (int call = 0; call < in_iMaxCalls; ++call) {
    if (left == 0) {
      ZuUInt32 n = pos < uLen ? in_chunks[chunk++ % in_chunks.size()] : 0;
      n = std::min<ZuUInt32>({n, (ZuUInt32)(uLen - pos), kInMax});
      for (ZuUInt32 c = 0; c < uChannels; ++c)
        std::copy(in_planes[c].begin() + pos, in_planes[c].begin() + pos + n, inData.begin() + c * kInMax);
      pos += n;
      inBuf.AttachContiguousDeinterleavedData(inData.data(), kInMax, (ZuUInt16)n, config);
      inBuf.eState = pos >= uLen ? ZU_NoMoreData : ZU_DataReady;
      left = n;
      offset = 0;
    }
    inBuf.uValidFrames = (ZuUInt16)left;
    in_exec(&inBuf, offset, &outBuf);
    offset += left - inBuf.uValidFrames;
    left = inBuf.uValidFrames;
    if (outBuf.eState == ZU_DataReady || outBuf.eState == ZU_NoMoreData) {
      for (ZuUInt32 c = 0; c < uChannels; ++c)
        result[c].insert(result[c].end(), outData.begin() + c * in_uOutFrames,
                         outData.begin() + c * in_uOutFrames + outBuf.uValidFrames);
      outBuf.uValidFrames = 0;
      if (outBuf.eState == ZU_NoMoreData) break;
    }
  }
  return result;
}

}  // namespace ZuTest
