// Interleaved float frames to pipeline planes and back, for sources that decode interleaved.
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuResampler.h"

namespace {

// Frames both buffers can hold: a valid count past either buffer's length is never trusted.
ZuUInt32 FramesToConvert(const ZuAudioBuffer* in_pIn, const ZuAudioBuffer* in_pOut) {
  // With 600 valid frames, an input length of 512 and an output length of 256, the result is 256.
  ZuUInt32 uFrames = in_pIn->uValidFrames;
  if (uFrames > in_pIn->uMaxFrames) uFrames = in_pIn->uMaxFrames;
  if (uFrames > in_pOut->uMaxFrames) uFrames = in_pOut->uMaxFrames;
  return uFrames;
}

// One of the two conversions, into a fresh cached buffer that then replaces the old one.
ZURESULT SwapThrough(ZuPipelineBufferBase* io_pBuffer,
                     void (*in_pfConvert)(const ZuAudioBuffer*, ZuAudioBuffer*)) {
  // The conversion needs a second buffer: reordering in place would overwrite samples not yet
  // read.
  ZuPipelineBufferBase converted;
  converted.channelConfig = io_pBuffer->channelConfig;
  converted.uMaxFrames = io_pBuffer->uMaxFrames;
  ZURESULT r = converted.GetCachedBuffer();
  // Leaves before the caller's buffer is touched, so it keeps its old data and layout.
  if (r != ZU_Success) return r;
  in_pfConvert(io_pBuffer, &converted);
  converted.eState = io_pBuffer->eState;
  // The old data has to be released before the assignment overwrites the pointer to it.
  io_pBuffer->ReleaseCachedBuffer();
  *io_pBuffer = converted;
  return ZU_Success;
}

}  // namespace

// Frame 3 of channel 1 in a stereo buffer is read from 3 x 2 + 1 = 7 and lands at index 3 of that
// channel's plane. Input and output must not overlap.
void CZuResampler::Deinterleave_Native_NChan(const ZuAudioBuffer* in_pIn, ZuAudioBuffer* io_pOut) {
  const ZuUInt32 uChannels = in_pIn->NumChannels();
  const ZuUInt32 uFrames = FramesToConvert(in_pIn, io_pOut);
  const ZuReal32* pIn = static_cast<const ZuReal32*>(in_pIn->pData);
  ZuReal32* pOut = static_cast<ZuReal32*>(io_pOut->pData);
  // Planes lie a full buffer length apart, not a valid count apart, so a partly filled buffer
  // keeps its plane positions.
  const ZuUInt32 uStride = io_pOut->uMaxFrames;
  for (ZuUInt32 c = 0; c < uChannels; ++c) {
    // The cast widens the product, so the offset is computed in size_t.
    ZuReal32* pPlane = pOut + (size_t)ZuWaveChannelMappingFunc(in_pIn->channelConfig, (ZuUInt8)c) * uStride;
    for (ZuUInt32 f = 0; f < uFrames; ++f) pPlane[f] = pIn[(size_t)f * uChannels + c];
  }
  io_pOut->uValidFrames = (ZuUInt16)uFrames;
}

// The reverse of Deinterleave_Native_NChan. It uses the same channel mapping, so a round trip puts
// each channel back in its place.
void CZuResampler::Interleave_Native_NChan(const ZuAudioBuffer* in_pIn, ZuAudioBuffer* io_pOut) {
  const ZuUInt32 uChannels = in_pIn->NumChannels();
  const ZuUInt32 uFrames = FramesToConvert(in_pIn, io_pOut);
  const ZuReal32* pIn = static_cast<const ZuReal32*>(in_pIn->pData);
  ZuReal32* pOut = static_cast<ZuReal32*>(io_pOut->pData);
  // The planes are on the input side here, so the stride comes from the input buffer.
  const ZuUInt32 uStride = in_pIn->uMaxFrames;
  for (ZuUInt32 c = 0; c < uChannels; ++c) {
    const ZuReal32* pPlane = pIn + (size_t)ZuWaveChannelMappingFunc(in_pIn->channelConfig, (ZuUInt8)c) * uStride;
    for (ZuUInt32 f = 0; f < uFrames; ++f) pOut[(size_t)f * uChannels + c] = pPlane[f];
  }
  io_pOut->uValidFrames = (ZuUInt16)uFrames;
}

ZURESULT CZuResampler::DeinterleaveAndSwapOutput(ZuPipelineBufferBase* io_pBuffer) {
  return SwapThrough(io_pBuffer, &Deinterleave_Native_NChan);
}

ZURESULT CZuResampler::InterleaveAndSwapOutput(ZuPipelineBufferBase* io_pBuffer) {
  return SwapThrough(io_pBuffer, &Interleave_Native_NChan);
}
