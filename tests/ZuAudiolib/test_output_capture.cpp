// Output capture: the WAV layout with and without markers, the 32-bit size limit, writer failures,
// names of secondary devices' files, the device records (FuMa, silent frames, memory callbacks) and
// a capture written through the stream manager and the POSIX hook.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuCaptureFile.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDeviceCapture.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixer.h"
#include "StreamManager/ZuStmTestFixture.h"
#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestPipelineHost.h"

namespace {

using ZuTest::MemHooks;

// Reads little-endian. The top byte is cast to unsigned before the shift, because a byte of 0x80
// or more shifted by 24 would not fit a signed int.
ZuUInt32 U32(const std::vector<ZuUInt8>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | ((ZuUInt32)b[at + 3] << 24);
}
ZuUInt32 U16(const std::vector<ZuUInt8>& b, size_t at) { return b[at] | (b[at + 1] << 8); }
std::string Tag(const std::vector<ZuUInt8>& b, size_t at) { return std::string((const char*)&b[at], 4); }

// Keeps the file in memory, as a stream positioned at 0 for the header would; or counts only.
struct MemoryFile {
  std::vector<ZuUInt8> bytes;
  ZuUInt64 uCounted = 0;
  // Drops sample data but still counts it. The header and the marker bytes are stored either way,
  // so with this set they lie next to each other in bytes.
  bool bDiscard = false;
  // Results forced on StartCapture and PassAudioData. A forced failure returns before anything is
  // stored or counted.
  ZURESULT eStart = ZU_Success, ePass = ZU_Success;
  int nWriters = 0, nDestroyed = 0;
};

// Stands in for a file on disk. The header is appended first, samples and marker chunks follow in
// call order, and StopCapture writes the final header over the first one. The state lives in the
// MemoryFile, which outlasts the writer, so tests can still inspect it after Destroy.
class MemoryWriter : public IZuCaptureWriter {
 public:
  explicit MemoryWriter(MemoryFile& io_file) : m_file(io_file) { ++m_file.nWriters; }
  ZURESULT StartCapture(const ZuOSChar*, const void* in_pHeader, ZuUInt32 in_uSize) override {
    if (m_file.eStart != ZU_Success) return m_file.eStart;
    Append(in_pHeader, in_uSize);
    return ZU_Success;
  }
  ZURESULT StopCapture(const void* in_pHeader, ZuUInt32 in_uSize) override {
    // Overwrites in place without growing the vector, so it relies on StartCapture having stored a
    // header of at least this size.
    memcpy(m_file.bytes.data(), in_pHeader, in_uSize);
    return ZU_Success;
  }
  ZURESULT PassAudioData(const void* in_pData, ZuUInt32 in_uSize) override {
    if (m_file.ePass != ZU_Success) return m_file.ePass;
    m_file.uCounted += in_uSize;
    if (!m_file.bDiscard) Append(in_pData, in_uSize);
    return ZU_Success;
  }
  ZURESULT WriteGenericData(const void* in_pData, ZuUInt32 in_uSize) override {
    Append(in_pData, in_uSize);
    return ZU_Success;
  }
  void Destroy() override {
    ++m_file.nDestroyed;
    // The factory creates writers with new and hands them over, so Destroy is what ends their
    // life; nothing may use the writer afterwards.
    delete this;
  }

 private:
  void Append(const void* in_p, ZuUInt32 in_u) {
    const ZuUInt8* p = static_cast<const ZuUInt8*>(in_p);
    m_file.bytes.insert(m_file.bytes.end(), p, p + in_u);
  }
  MemoryFile& m_file;
};

class MemoryWriterFactory : public IZuCaptureWriterFactory {
 public:
  explicit MemoryWriterFactory(MemoryFile& io_file) : m_file(io_file) {}
  IZuCaptureWriter* CreateWriter() override { return m_bNone ? nullptr : new MemoryWriter(m_file); }
  bool m_bNone = false;

 private:
  MemoryFile& m_file;
};

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_host.Start(16));
    ZuCaptureMgr::Instance().SetWriter(&m_factory);
  }
  void TearDown() override {
    // The factory is a member of this fixture and dies with it, so the capture manager must let go
    // of it first. Stop then reports whether any memory of the captures is left.
    ZuCaptureMgr::Instance().SetWriter(nullptr);
    EXPECT_TRUE(m_host.Stop()) << "capture blocks left behind";
  }

  ZuCaptureFile* Start(ZuFileParser::FormatTag in_eFormat = ZuFileParser::Int16, ZuUInt32 in_uConfig = 0x3102) {
    return ZuCaptureMgr::Instance().StartCapture("cap.wav", 48000, 16, in_eFormat, ZU::ChannelConfig::Deserialize(in_uConfig));
  }

  ZuTest::PipelineHost m_host;
  MemoryFile m_file;
  MemoryWriterFactory m_factory{m_file};
};

// The 68 bytes are 12 for RIFF and WAVE, 8 + 40 for the fmt chunk and 8 for the data chunk's head.
// The RIFF size leaves out its own first 8 bytes, so 12 bytes of samples give 60 + 12 = 72. Two
// channels of 16 bits make 4 bytes a frame and 48000 * 4 = 192000 bytes a second.
TEST_F(CaptureTest, WithoutMarkersTheHeaderIs68BytesAndRiffIs60PlusData) {
  ZuCaptureFile* pFile = Start();
  ASSERT_NE(nullptr, pFile);
  ASSERT_EQ(68u, m_file.bytes.size());
  EXPECT_EQ(0xFFFFFFFFu, U32(m_file.bytes, 4));  // while capturing
  EXPECT_EQ(0u, U32(m_file.bytes, 64));
  const ZuInt16 frames[6] = {1, -1, 2, -2, 3, -3};
  EXPECT_EQ(ZU_Success, pFile->PassSampleData(frames, sizeof(frames)));
  // A null pointer is refused without ending the capture or adding to its size: the file still
  // closes with 12 data bytes.
  EXPECT_EQ(ZU_Fail, pFile->PassSampleData(nullptr, 4));
  EXPECT_EQ(ZU_Success, pFile->StopCapture());
  const std::vector<ZuUInt8>& b = m_file.bytes;
  ASSERT_EQ(68u + 12u, b.size());
  EXPECT_EQ("RIFF", Tag(b, 0));
  EXPECT_EQ(60u + 12u, U32(b, 4));
  EXPECT_EQ("WAVE", Tag(b, 8));
  EXPECT_EQ("fmt ", Tag(b, 12));
  EXPECT_EQ(40u, U32(b, 16));
  // 0xFFFE marks the extensible wave format, whose 22 extra bytes bring the fmt chunk from 18 to
  // 40. They hold the channel mask, here 3 for front left and front right, and the format's GUID.
  EXPECT_EQ(0xFFFEu, U16(b, 20));
  EXPECT_EQ(2u, U16(b, 22));
  EXPECT_EQ(48000u, U32(b, 24));
  EXPECT_EQ(192000u, U32(b, 28));
  EXPECT_EQ(4u, U16(b, 32));
  EXPECT_EQ(16u, U16(b, 34));
  EXPECT_EQ(22u, U16(b, 36));
  EXPECT_EQ(0u, U16(b, 38));
  EXPECT_EQ(3u, U32(b, 40));
  const std::vector<ZuUInt8> pcmGuid = {1, 0, 0, 0, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  EXPECT_EQ(pcmGuid, std::vector<ZuUInt8>(b.begin() + 44, b.begin() + 60));
  EXPECT_EQ("data", Tag(b, 60));
  EXPECT_EQ(12u, U32(b, 64));
  EXPECT_EQ(1, m_file.nDestroyed);
}

// Start passes 16 as the sample size, yet a float header states 32 bits, so four channels make a
// 16-byte frame. An ambisonic layout has no speaker positions, hence the channel mask 0.
TEST_F(CaptureTest, FloatAmbisonicHeader) {
  ZuCaptureFile* pFile = Start(ZuFileParser::Float, ZU::ChannelConfig::Serialize(ZU::ChannelConfig::Make(4, 2, 0)));
  ASSERT_NE(nullptr, pFile);
  const std::vector<ZuUInt8>& b = m_file.bytes;
  EXPECT_EQ(4u, U16(b, 22));
  EXPECT_EQ(16u, U16(b, 32));
  EXPECT_EQ(32u, U16(b, 34));
  EXPECT_EQ(0u, U32(b, 40));
  const std::vector<ZuUInt8> ambiGuid = {3, 0, 0, 0, 0x21, 0x07, 0xD3, 0x11, 0x86, 0x44, 0xC8, 0xC1, 0xCA, 0, 0, 0};
  EXPECT_EQ(ambiGuid, std::vector<ZuUInt8>(b.begin() + 44, b.begin() + 60));
  EXPECT_EQ(ZU_Success, pFile->StopCapture());
}

TEST_F(CaptureTest, MarkersBecomeCuePointsAndPaddedLabels) {
  ZuCaptureFile* pFile = Start();
  ASSERT_NE(nullptr, pFile);
  // Marker lengths include the terminating zero: "intro" counts 6 and the empty label 1.
  EXPECT_EQ(ZU_Success, pFile->AddOutputCaptureMarker("intro", 6));  // before any data
  const ZuInt16 frames[8] = {};
  EXPECT_EQ(ZU_Success, pFile->PassSampleData(frames, sizeof(frames)));  // 4 frames
  EXPECT_EQ(ZU_Success, pFile->AddOutputCaptureMarker("beat", 5));
  EXPECT_EQ(ZU_Success, pFile->PassSampleData(frames, 8));  // 2 more
  EXPECT_EQ(ZU_Success, pFile->AddOutputCaptureMarker("", 1));
  EXPECT_EQ(ZU_Success, pFile->StopCapture());
  const std::vector<ZuUInt8>& b = m_file.bytes;
  const ZuUInt32 data = 24;
  // The marker bytes are a cue chunk of 8 + 4 + 3 * 24 = 84 and a LIST chunk of 12 plus labels of
  // 18, 18 and 14, which is 62. Together that is 146. The RIFF size includes them, while the data
  // chunk's size covers the samples only.
  ASSERT_EQ(68u + data + 146u, b.size());
  EXPECT_EQ(60u + data + 146u, U32(b, 4));
  EXPECT_EQ(data, U32(b, 64));
  size_t at = 68 + data;
  EXPECT_EQ("cue ", Tag(b, at));
  EXPECT_EQ(76u, U32(b, at + 4));
  EXPECT_EQ(3u, U32(b, at + 8));
  // Positions are in frames, not bytes: 16 bytes of 4-byte frames put the second marker at 4, and
  // 8 more bytes put the third at 6.
  const ZuUInt32 positions[3] = {0, 4, 6};
  for (ZuUInt32 i = 0; i < 3; ++i) {
    const size_t p = at + 12 + 24 * i;
    EXPECT_EQ(i + 1, U32(b, p));
    EXPECT_EQ(positions[i], U32(b, p + 4));
    EXPECT_EQ("data", Tag(b, p + 8));
    EXPECT_EQ(0u, U32(b, p + 12));
    EXPECT_EQ(0u, U32(b, p + 16));
    EXPECT_EQ(positions[i], U32(b, p + 20));
  }
  at += 84;
  EXPECT_EQ("LIST", Tag(b, at));
  EXPECT_EQ(54u, U32(b, at + 4));
  EXPECT_EQ("adtl", Tag(b, at + 8));
  at += 12;
  const char* texts[3] = {"intro", "beat", ""};
  const ZuUInt32 lengths[3] = {6, 5, 1};
  for (ZuUInt32 i = 0; i < 3; ++i) {
    EXPECT_EQ("labl", Tag(b, at));
    EXPECT_EQ(lengths[i] + 4, U32(b, at + 4));
    EXPECT_EQ(i + 1, U32(b, at + 8));
    EXPECT_EQ(0, memcmp(texts[i], &b[at + 12], lengths[i])) << i;
    // Chunks are aligned to two bytes, so a label of odd length gets one zero byte that its own
    // size field leaves out. "beat" with its zero is 5 bytes: the size field says 9, and the chunk
    // takes 8 + 9 + 1 = 18.
    const ZuUInt32 pad = lengths[i] & 1;
    if (pad) {
      EXPECT_EQ(0, b[at + 12 + lengths[i]]);
    }
    at += 12 + lengths[i] + pad;
  }
  EXPECT_EQ(b.size(), at);
}

TEST_F(CaptureTest, SampleDataStopsBeforeTheRiffSizePasses32Bits) {
  m_file.bDiscard = true;  // the data pointer is never read
  ZuCaptureFile* pFile = Start();
  ASSERT_NE(nullptr, pFile);
  const ZuUInt8 unused = 0;
  ASSERT_EQ(ZU_Success, pFile->AddOutputCaptureMarker("m", 1));  // 24 + 24 + 14 marker bytes
  // The RIFF size must fit 32 bits, and it is 60 plus the data plus the marker bytes. The one
  // marker takes 24 for the fixed chunk heads, 24 for its cue point and 14 for its padded label,
  // so 62 bytes are lost to the samples.
  const ZuUInt32 uMax = 0xFFFFFFFFu - 60u - 62u;
  EXPECT_EQ(ZU_Success, pFile->PassSampleData(&unused, 0x80000000u));
  // One byte too many refuses the whole call. Nothing is written in part, so DataSize stays at
  // 0x80000000 and the exact remainder still fits afterwards.
  EXPECT_EQ(ZU_InvalidFileSize, pFile->PassSampleData(&unused, uMax - 0x80000000u + 1));
  EXPECT_EQ(0x80000000u, pFile->DataSize());
  EXPECT_EQ(ZU_Success, pFile->PassSampleData(&unused, uMax - 0x80000000u));
  EXPECT_EQ(uMax, pFile->DataSize());
  EXPECT_EQ(ZU_InvalidFileSize, pFile->PassSampleData(&unused, 1));
  EXPECT_EQ(ZU_InvalidFileSize, pFile->AddOutputCaptureMarker("", 0));  // a marker's bytes count too
  EXPECT_EQ(1u, pFile->MarkerCount());
  EXPECT_EQ(ZU_Success, pFile->StopCapture());
  const std::vector<ZuUInt8>& b = m_file.bytes;
  // 60 + uMax + 62 is exactly 0xFFFFFFFF, the largest size the field can hold.
  EXPECT_EQ(0xFFFFFFFFu, U32(b, 4));
  EXPECT_EQ(uMax, U32(b, 64));
  EXPECT_EQ((ZuUInt64)uMax, m_file.uCounted);
}

TEST_F(CaptureTest, WriterFailures) {
  m_factory.m_bNone = true;
  EXPECT_EQ(nullptr, Start());
  m_factory.m_bNone = false;
  m_file.eStart = ZU_FilePermissionError;
  EXPECT_EQ(nullptr, Start());
  // The first Start got no writer at all, so one was created so far. The capture that failed to
  // start must have destroyed it, since the caller receives no file to stop.
  EXPECT_EQ(1, m_file.nWriters);
  EXPECT_EQ(1, m_file.nDestroyed);
  m_file.eStart = ZU_Success;
  m_file.bytes.clear();

  ZuCaptureFile* pFile = Start();
  ASSERT_NE(nullptr, pFile);
  m_file.ePass = ZU_Fail;
  const ZuInt16 frame[2] = {5, 5};
  EXPECT_EQ(ZU_Fail, pFile->PassSampleData(frame, 4));
  // Data the writer refused is not counted, so the header will not promise samples that are
  // missing. The next good write starts from 0.
  EXPECT_EQ(0u, pFile->DataSize());
  m_file.ePass = ZU_Success;
  EXPECT_EQ(ZU_Success, pFile->PassSampleData(frame, 4));
  EXPECT_EQ(4u, pFile->DataSize());

  // A marker whose copy or array growth fails is dropped, the file goes on.
  long nFailures = 0;
  // Each round makes a later allocation of one marker fail. Rounds whose failure point lies beyond
  // the last allocation succeed, so the markers kept are 4 minus the failures.
  for (long n = 1; n <= 4; ++n) {
    MemHooks::FailAt(n);
    const ZURESULT e = pFile->AddOutputCaptureMarker("label", 6);
    if (MemHooks::FailureHappened()) {
      EXPECT_EQ(ZU_InsufficientMemory, e);
      ++nFailures;
    }
    MemHooks::FailAt(0);
  }
  // Guards against a loop in which no allocation ever failed, which would prove nothing.
  EXPECT_GE(nFailures, 1);
  EXPECT_EQ(4u - (ZuUInt32)nFailures, pFile->MarkerCount());
  EXPECT_EQ(ZU_Success, pFile->StopCapture());
}

TEST(CaptureNames, DecimalCounterBeforeTheExtension) {
  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  {
    // The template lives in an inner block so that it is destroyed before the memory manager is
    // shut down.
    ZuDeviceCapture::NameTemplate t;
    ASSERT_EQ(ZU_Success, t.Init("out.wav"));
    EXPECT_STREQ("out0.wav", t.Current());
    std::vector<std::string> names;
    // Next counts up first and then returns the name, so the first call gives 1; the 0 is seen
    // through Current only.
    for (int i = 0; i < 10; ++i) names.push_back(t.Next());
    EXPECT_EQ("out1.wav", names[0]);
    EXPECT_EQ("out9.wav", names[8]);
    EXPECT_EQ("out10.wav", names[9]);
    // Init may be called again and restarts the counter at 0. A name without a dot gets the
    // counter in front; with several dots it goes before the last one.
    ASSERT_EQ(ZU_Success, t.Init("cap"));
    EXPECT_STREQ("0cap", t.Current());
    EXPECT_STREQ("1cap", t.Next());
    ASSERT_EQ(ZU_Success, t.Init("a.b.wav"));
    EXPECT_STREQ("a.b1.wav", t.Next());
    // A failed Init also forgets the earlier name, so Next has nothing to return.
    EXPECT_EQ(ZU_InvalidParameter, t.Init(""));
    EXPECT_FALSE(t.IsSet());
    EXPECT_EQ(nullptr, t.Next());
  }
  MemHooks::TermMemoryMgr();
}

// What memory captures receive.
struct Received {
  std::vector<float> samples;
  int calls = 0;
  ZuOutputDeviceID id = 0;
  static void Callback(ZuAudioBuffer& in_buffer, ZuOutputDeviceID in_id, void* in_pCookie) {
    // The cookie is the Received itself, so it must live as long as the record that calls back.
    Received* r = static_cast<Received*>(in_pCookie);
    ++r->calls;
    r->id = in_id;
    const float* p = static_cast<const float*>(in_buffer.pData);
    // Replaces the previous frame, so samples holds the latest call only. The buffer is
    // interleaved, hence channels times frames values.
    r->samples.assign(p, p + in_buffer.NumChannels() * in_buffer.uValidFrames);
  }
};

TEST_F(CaptureTest, AmbisonicFramesAreCapturedInFuMaOrderAndWeights) {
  const ZuChannelConfig ambi = ZU::ChannelConfig::Make(16, ZU_ChannelConfigType_Ambisonic, 0);
  Received got;
  ZuMemoryCaptureCallbackStruct* pRec =
      ZuDeviceCapture::AllocMemoryRecord(Received::Callback, &got, 0x1234, ZU::ChannelConfig::Standard(3));
  ASSERT_NE(nullptr, pRec);
  ZuPipelineBuffer in;
  in.channelConfig = ambi;
  in.uMaxFrames = 16;
  ASSERT_EQ(ZU_Success, in.GetCachedBuffer());
  // Each channel holds its own constant, channel c the value c + 1, so an output sample shows
  // which input channel it came from.
  for (ZuUInt32 c = 0; c < 16; ++c)
    for (ZuUInt32 k = 0; k < 16; ++k) in.GetChannel(c)[k] = (float)(c + 1);
  in.uValidFrames = 16;
  pRec->ConvertForCapture(in, ZuRamp(1.f, 1.f));
  pRec->FrameEnd();
  ASSERT_EQ(1, got.calls);
  EXPECT_EQ(0x1234u, got.id);
  ASSERT_EQ(16u * 16u, got.samples.size());
  for (ZuUInt32 i = 0; i < 16; ++i) {
    // Input channel i moves to output position o and is rescaled. Channel 4 carries 5, so frame 3
    // must hold 5 * 0.70710677 / s_fToSN3D[4] at index 48 + s_uAcnToFumaIndices[4].
    const ZuUInt32 o = ZuDeviceCapture::s_uAcnToFumaIndices[i];
    const float want = (i + 1) * 0.70710677f / ZuDeviceCapture::s_fToSN3D[i];
    EXPECT_NEAR(want, got.samples[3 * 16 + o], 1e-4f) << "ACN " << i;  // frame 3, interleaved
  }
  // Nothing captured in the next frame: a silent frame of the same shape.
  pRec->FrameEnd();
  ASSERT_EQ(2, got.calls);
  ASSERT_EQ(16u * 16u, got.samples.size());
  for (float s : got.samples) EXPECT_EQ(0.f, s);
  in.ReleaseCachedBuffer();
  ZuDeviceCapture::DeallocRecord(pRec);
}

TEST_F(CaptureTest, PassthroughIsMixedIntoTheCapturedFrame) {
  CZuSpeakerPan::Init();
  {
    CZuSpeakerPan::SpeakerInfo info;
    const ZuChannelConfig stereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
    Received got;
    ZuMemoryCaptureCallbackStruct* pRec = ZuDeviceCapture::AllocMemoryRecord(Received::Callback, &got, 0, stereo);
    ASSERT_NE(nullptr, pRec);
    ZuPipelineBuffer main, pass;
    for (ZuPipelineBuffer* p : {&main, &pass}) {
      p->channelConfig = stereo;
      p->uMaxFrames = 16;
      ASSERT_EQ(ZU_Success, p->GetCachedBuffer());
      p->uValidFrames = 16;
    }
    for (ZuUInt32 k = 0; k < 16; ++k) {
      main.GetChannel(0)[k] = 0.25f;
      main.GetChannel(1)[k] = 0.f;
      pass.GetChannel(0)[k] = 0.f;
      pass.GetChannel(1)[k] = 0.5f;
    }
    const ZuAudioObjects none = {0, nullptr, nullptr};
    // The signals sit on opposite sides, main on the left and passthrough on the right, so each
    // one's share of the mix can be read separately.
    ZuDeviceCapture::CaptureSinkData(pRec, &main, &pass, none, ZuRamp(1.f, 1.f), true, &info);
    pRec->FrameEnd();
    ASSERT_EQ(32u, got.samples.size());
    // Stereo is interleaved, so indices 20 and 21 are the left and right samples of frame 10.
    EXPECT_NEAR(0.25f, got.samples[20], 1e-5f);  // main's left kept
    EXPECT_NEAR(0.5f, got.samples[21], 1e-5f);   // passthrough's right on the right
    // Without passthrough or objects the main mix alone is captured.
    ZuDeviceCapture::CaptureSinkData(pRec, &main, &pass, none, ZuRamp(1.f, 1.f), false, &info);
    pRec->FrameEnd();
    // A right side back at 0 also shows that the first capture did not mix the passthrough into
    // main itself.
    EXPECT_NEAR(0.f, got.samples[21], 1e-6f);
    main.ReleaseCachedBuffer();
    pass.ReleaseCachedBuffer();
    ZuDeviceCapture::DeallocRecord(pRec);
  }
  CZuSpeakerPan::Term();
}

// A capture through the stream manager and the POSIX hook, read back; also left for scipy to read
// when FENVO_CAPTURE_OUT names a folder.
class FileCaptureTest : public ZuTest::PosixDeviceTest<ZuTest::StreamMgrThreadTest> {
 protected:
  void SetUp() override {
    ZuTest::PosixDeviceTest<ZuTest::StreamMgrThreadTest>::SetUp();
    ZuMixer::InitMixerFunctTable();
    ZuPipelineBufferBase::InitFreeListBuckets();
    // This setting is global and outlives the test, so the old value is put back in TearDown. The
    // tests here use 64 to match their 64-frame buffers.
    m_savedFrames = ZuAudioLibSettings::g_uNumSamplesPerFrame;
    ZuAudioLibSettings::g_uNumSamplesPerFrame = 64;
  }
  void TearDown() override {
    ZuPipelineBufferBase::TermFreeListBuckets();
    ZuAudioLibSettings::g_uNumSamplesPerFrame = m_savedFrames;
    ZuTest::PosixDeviceTest<ZuTest::StreamMgrThreadTest>::TearDown();
  }
  ZuUInt32 m_savedFrames = 0;
};

TEST_F(FileCaptureTest, DeviceRecordWritesAValidWaveFile) {
  const ZuChannelConfig stereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
  ZuFileCaptureCallbackStruct* pRec = ZuDeviceCapture::AllocFileRecord("capture.wav", stereo);
  ASSERT_NE(nullptr, pRec);
  ASSERT_TRUE(pRec->IsValid());
  ZuPipelineBuffer in;
  in.channelConfig = stereo;
  in.uMaxFrames = 64;
  ASSERT_EQ(ZU_Success, in.GetCachedBuffer());
  for (ZuUInt32 k = 0; k < 64; ++k) {
    in.GetChannel(0)[k] = 0.5f;
    in.GetChannel(1)[k] = -0.25f;
  }
  in.uValidFrames = 64;
  for (int frame = 0; frame < 3; ++frame) {
    // FrameEnd still runs for the skipped frame and must write 64 frames of silence, or the audio
    // after it would move forward in the file.
    if (frame != 1) pRec->ConvertForCapture(in, ZuRamp(1.f, 1.f));  // frame 1 is silent
    if (frame == 2) {
      EXPECT_EQ(ZU_Success, pRec->m_pCapture->AddOutputCaptureMarker("two", 4));
    }
    pRec->FrameEnd();
  }
  in.ReleaseCachedBuffer();
  // The final sizes are written to the header when the file stops, so the record has to go before
  // the file is read back.
  ZuDeviceCapture::DeallocRecord(pRec);  // stops the file

  const std::vector<ZuUInt8> b = m_dir.ReadFile("capture.wav");
  // Three device frames of 64 * 4 bytes are 768 bytes of samples. The marker adds 24 + 24 + 16, as
  // "two" with its zero is 4 bytes and needs no padding. The file is 900 bytes long.
  ASSERT_EQ(68u + 3 * 64 * 4 + 24 + 24 + 16, b.size());
  EXPECT_EQ(b.size() - 8, U32(b, 4));
  EXPECT_EQ(3u * 64 * 4, U32(b, 64));
  // The cast to a signed 16-bit value restores the sign: 0xE000 reads as -8192, which is -0.25 of
  // full scale.
  auto sample = [&](ZuUInt32 frame, ZuUInt32 ch) { return (ZuInt16)U16(b, 68 + frame * 4 + ch * 2); };
  EXPECT_NEAR(16384, sample(0, 0), 2);
  EXPECT_NEAR(-8192, sample(63, 1), 2);
  EXPECT_EQ(0, sample(64, 0));
  EXPECT_EQ(0, sample(127, 1));
  EXPECT_NEAR(16384, sample(128, 0), 2);
  if (const char* out = getenv("FENVO_CAPTURE_OUT")) {
    FILE* f = fopen((std::string(out) + "/capture.wav").c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(b.data(), 1, b.size(), f);
    fclose(f);
  }
}

TEST_F(FileCaptureTest, UnwritablePathsLeaveAnInvalidRecord) {
  const ZuChannelConfig stereo = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
  m_hook.SetBanksPath((m_dir.Prefix() + "missing-folder/").c_str());  // the hook cannot create it
  for (const char* name : {"out.wav", "sub/out.wav", "../out.wav", "..", ""}) {
    // A file that cannot be opened still yields a record. Callers have to ask IsValid, may keep
    // calling FrameEnd, and must free the record like any other.
    ZuFileCaptureCallbackStruct* pRec = ZuDeviceCapture::AllocFileRecord(name, stereo);
    ASSERT_NE(nullptr, pRec) << name;
    EXPECT_FALSE(pRec->IsValid()) << name;
    pRec->FrameEnd();  // nothing delivered, nothing crashes
    ZuDeviceCapture::DeallocRecord(pRec);
  }
  // Spaces are allowed in a plain name, while separators and control characters such as a newline
  // are not.
  EXPECT_TRUE(FileCaptureWriter::IsPlainFileName("out 1.wav"));
  EXPECT_FALSE(FileCaptureWriter::IsPlainFileName("a\\b.wav"));
  EXPECT_FALSE(FileCaptureWriter::IsPlainFileName("a\nb"));
}

// A plug-in's own capture through the global context: the bytes it passes, framed as a WAV file.
TEST_F(FileCaptureTest, PluginCaptureThroughTheGlobalContext) {
  ZU::IZuGlobalPluginContext* pContext = ZU::SoundEngine::GetGlobalPluginContext();
  const ZuChannelConfig mono = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO);
  ZuCaptureFile* pFile = pContext->StartCapture("plugin.wav", 24000, 16, ZuFileParser::Int16, mono);
  ASSERT_NE(nullptr, pFile);
  // The samples include both ends of the 16-bit range, so any scaling or clipping on the way to
  // the file would show.
  const ZuInt16 samples[5] = {1, -2, 300, -32768, 32767};
  EXPECT_EQ(ZU_Success, pContext->PassSampleData(samples, sizeof(samples), pFile));
  // Passes 4 bytes, the first two samples again. With the 10 bytes before, the data is 14 bytes
  // long, and this part starts at 68 + 10 = 78.
  EXPECT_EQ(ZU_Success, pContext->PassSampleData(samples, 4, pFile));
  EXPECT_EQ(ZU_Fail, pContext->PassSampleData(nullptr, 4, pFile)) << "no data";
  EXPECT_EQ(ZU_InvalidParameter, pContext->PassSampleData(samples, 4, nullptr)) << "no file";
  EXPECT_EQ(ZU_Success, pContext->StopCapture(pFile));
  EXPECT_EQ(nullptr, pFile) << "the caller's pointer is cleared";
  EXPECT_EQ(ZU_Success, pContext->StopCapture(pFile)) << "stopping nothing is harmless";

  const std::vector<ZuUInt8> b = m_dir.ReadFile("plugin.wav");
  ASSERT_EQ(68u + 14, b.size());
  EXPECT_EQ("RIFF", Tag(b, 0));
  EXPECT_EQ(b.size() - 8, U32(b, 4));
  EXPECT_EQ("WAVE", Tag(b, 8));
  EXPECT_EQ(1u, U16(b, 22)) << "channels";
  EXPECT_EQ(24000u, U32(b, 24));
  EXPECT_EQ(16u, U16(b, 34));
  EXPECT_EQ("data", Tag(b, 60));
  EXPECT_EQ(14u, U32(b, 64));
  EXPECT_EQ(0, memcmp(samples, &b[68], sizeof(samples)));
  EXPECT_EQ(0, memcmp(samples, &b[78], 4));

  // A name the writer refuses starts nothing.
  EXPECT_EQ(nullptr, pContext->StartCapture("../up.wav", 24000, 16, ZuFileParser::Int16, mono));
  EXPECT_EQ(nullptr, pContext->StartCapture(nullptr, 24000, 16, ZuFileParser::Float, mono));
}

}  // namespace
