// The environment of voice-node tests, and a source for them.
//
// PipelineTest: the memory manager over the counting hooks, 48 kHz with 512-frame buffers and the
// pipeline buffer cache; at the end no block may be left beyond those that lived before.
//
// A source for node tests: a float ramp (sample k of channel c = k + 1000 c) in planes, handed out
// in buffers of up to the requested frames, with its position, ending with ZU_NoMoreData. It counts
// the buffers given back and the calls that reach it from the chain.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPipelineBufferBase.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestSeamCalls.h"

namespace ZuTest {

class PipelineTest : public ::testing::Test {
 protected:
  static const ZuUInt16 kFrameSize = 512;

  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, kFrameSize));
    ZuPipelineBufferBase::InitFreeListBuckets();
    m_baseline = MemHooks::LiveCount();
    ZuTestSeamCalls::Reset();
  }
  void TearDown() override {
    ZuPipelineBufferBase::TermFreeListBuckets();
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
    ZuAudioLibSettings::SetAudioBufferSettings(48000, 1024);
  }

  long m_baseline = 0;
};

class RampPlanesSource : public CZuVPLSrcNode {
 public:
  RampPlanesSource(CZuPBI* in_pCtx, ZuUInt32 in_uTotal, ZuUInt32 in_uChannels)
      : CZuVPLSrcNode(in_pCtx), m_uTotal(in_uTotal), m_uChannels(in_uChannels) {}

  static ZuReal32 Value(ZuUInt32 in_uFrame, ZuUInt32 in_uChannel) { return (ZuReal32)(in_uFrame + 1000 * in_uChannel); }

  ZURESULT StartStream(ZuUInt8*, ZuUInt32) override { return ZU_Success; }
  void StopStream() override {}
  void GetBuffer(ZuVPLState& io_state) override {
    ++m_nGets;
    ZuUInt32 n = m_uTotal - m_uPos;
    if (n > io_state.uMaxFrames) n = io_state.uMaxFrames;
    if (m_uChunk && n > m_uChunk) n = m_uChunk;
    m_planes.assign((size_t)n * m_uChannels + 1, 0.f);
    for (ZuUInt32 c = 0; c < m_uChannels; ++c)
      for (ZuUInt32 i = 0; i < n; ++i) m_planes[(size_t)c * n + i] = Value(m_uPos + i, c);
    io_state.pData = m_planes.data();
    io_state.channelConfig = m_uChannels == 1 ? ZU::ChannelConfig::Standard(0x4) : ZU::ChannelConfig::Standard(0x3);
    io_state.uMaxFrames = (ZuUInt16)n;
    io_state.uValidFrames = (ZuUInt16)n;
    io_state.posInfo.uStartPos = m_uPos;
    io_state.posInfo.uFileEnd = m_uTotal;
    io_state.posInfo.uSampleRate = 48000;
    m_uPos += n;
    io_state.result = m_uPos >= m_uTotal ? ZU_NoMoreData : ZU_DataReady;
    ++m_nHeld;
  }
  void ReleaseBuffer() override {
    ++m_nReleased;
    if (m_nHeld > 0) --m_nHeld;
  }
  ZuReal32 GetDuration() const override { return 0.f; }
  ZURESULT StopLooping() override { return ZU_Success; }
  ZURESULT ChangeSourcePosition() override { return ZU_Success; }
  ZURESULT Seek() override {
    ++m_nSeeks;
    return ZU_Success;
  }
  void VirtualOn(ZuVirtualQueueBehavior) override { ++m_nVirtualOn; }

  ZuUInt32 m_uTotal;
  ZuUInt32 m_uChannels;
  ZuUInt32 m_uPos = 0;
  ZuUInt32 m_uChunk = 0;  // at most this many frames a buffer; 0 = as asked
  int m_nGets = 0;
  int m_nHeld = 0;
  int m_nReleased = 0;
  int m_nSeeks = 0;
  int m_nVirtualOn = 0;
  std::vector<ZuReal32> m_planes;
};

}  // namespace ZuTest
