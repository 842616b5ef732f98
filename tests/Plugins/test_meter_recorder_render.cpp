// The meter and the recorder on the whole engine, each as the master bus's effect while a sound
// plays, rendered offline: the meter's game parameter follows the peak of every frame the device
// receives; the recorder's file, complete once the engine has terminated, holds those frames in 16
// bits. With FENVO_RECORDER_OUT naming a folder the file is also left there for scipy to read.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <math.h>

#include "SoundEngine/Plugins/Effects/ZuMeter/ZuMeterManager.h"
#include "SoundEngine/Plugins/Effects/ZuRecorder/ZuRecorderManager.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineQuery.h"
#include "ZU/SoundEngine/Common/ZuSoundParams.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMediaWriter.h"
#include "support/ZuTestOfflineRender.h"
#include "support/ZuTestPluginParamWriter.h"

namespace {

using namespace ZuTest;

const ZuUInt32 kMasterBus = 900;
const ZuGameObjectID kObject = 7;
const ZuUInt32 kFrames = 1024;
const ZuUInt32 kSoundFrames = 8 * kFrames;
const ZuUInt32 kShareSet = 81;  // the master bus's effect
const ZuUInt32 kMeterRtpc = 601;
const char* const kFileName = "takes/master.wav";

std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }
ZuUInt32 U32At(const std::vector<ZuUInt8>& in_b, size_t in_at) {
  return in_b[in_at] | (in_b[in_at + 1] << 8) | (in_b[in_at + 2] << 16) | ((ZuUInt32)in_b[in_at + 3] << 24);
}
ZuUInt32 U16At(const std::vector<ZuUInt8>& in_b, size_t in_at) { return in_b[in_at] | (in_b[in_at + 1] << 8); }

std::vector<ZuUInt8> ReadFile(const std::string& in_path) {
  std::vector<ZuUInt8> bytes;
  FILE* f = fopen(in_path.c_str(), "rb");
  if (!f) return bytes;
  ZuUInt8 buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  fclose(f);
  return bytes;
}

class BusEffectRender : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, m_engine.StartHost());
    m_folder = m_engine.BanksPath() + "/takes";
    ASSERT_EQ(0, mkdir(m_folder.c_str(), 0755));
    ASSERT_TRUE(InitOffline(m_engine, kFrames));
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(kObject));
  }
  void TearDown() override {
    if (m_bEngineUp) TermEngine();
    remove((m_folder + "/master.wav").c_str());
    rmdir(m_folder.c_str());
    EXPECT_TRUE(m_engine.StopHost());
  }
  void TermEngine() {
    ZU::SoundEngine::UnregisterCaptureCallback(AppendCapturedFrame, 0, &m_out);
    ZU::SoundEngine::ClearBanks();
    m_engine.Term();
    CZuEffectsMgr::Term();
    EXPECT_EQ(0, m_engine.LiveBlocks());
    EXPECT_EQ(nullptr, CZuRecorderManager::pInstance);
    EXPECT_EQ(nullptr, CZuMeterManager::pInstance);
    m_bEngineUp = false;
  }

  // Stereo 16-bit noise at a third of full scale, sound 11 to the master bus, whose slot 0 holds
  // the effect in_uPluginID with its block; event 41 plays it.
  void LoadBanks(ZuUInt32 in_uPluginID, const std::vector<ZuUInt8>& in_block) {
    ZuUInt32 x = 7;
    std::vector<ZuUInt8> noise;
    for (ZuUInt32 i = 0; i < 2 * kSoundFrames; ++i) {
      x = x * 1664525u + 1013904223u;
      const ZuInt16 s = (ZuInt16)(((ZuInt32)(x >> 16) - 32768) / 3);
      noise.push_back((ZuUInt8)(s & 0xFF));
      noise.push_back((ZuUInt8)((ZuUInt16)s >> 8));
    }
    m_media = Media::File({Media::FmtChunk(Media::Format::Pcm16(2, 48000)), Media::DataChunk(noise)});
    HircBus master;
    master.id = kMasterBus;
    master.deviceShareset = ZuDevice::kSystemShareSet;
    master.node.effects = {{0, kShareSet, 0x02}};
    HircFx fx;
    fx.id = kShareSet;
    fx.pluginID = CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 0, in_uPluginID);
    fx.params = in_block;
    BankWriter init;
    init.Header().Hierarchy({{ZuBank::HIRCType_FxShareSet, kShareSet, AfterID(WriteFxBody(fx))},
                             {ZuBank::HIRCType_Bus, master.id, AfterID(WriteBusBody(master))}});
    ZuBankID id = 0;
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(init.Bytes().data(), (ZuUInt32)init.Bytes().size(), id));

    HircNodeBase node;
    node.overrideBus = kMasterBus;
    ByteWriter body;
    body.Raw(BankWriter::SourceRecord(0x00010001, ZuBank::SourceType_Data, 21, (ZuUInt32)m_media.size(), 0));
    WriteNodeBase(body, node);
    HircAction a;
    a.id = 31;
    a.type = ZuActionType_Play;
    a.target = 11;
    a.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
    BankHeaderSpec h;
    h.uBankID = 2;
    BankWriter demo;
    demo.Header(h).Media({{21, m_media, 0}});
    demo.Hierarchy({{ZuBank::HIRCType_Sound, 11, body.Bytes()},
                    {ZuBank::HIRCType_Action, 31, AfterID(WriteActionBody(a))},
                    {ZuBank::HIRCType_Event, 41, AfterID(WriteEventBody(41, {31}))}});
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::LoadBankMemoryCopy(demo.Bytes().data(), (ZuUInt32)demo.Bytes().size(), id));
    ZU::SoundEngine::RenderAudio(false);
    ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterCaptureCallback(AppendCapturedFrame, 0, &m_out));
  }

  Engine m_engine;
  std::string m_folder;
  std::vector<ZuUInt8> m_media;
  std::vector<float> m_out;  // interleaved stereo frames the device received
  bool m_bEngineUp = true;

  // Renders in_uBuffers buffers, terminates the engine and checks the file against the capture;
  // the file's frames.
  ZuUInt32 RenderAndCheck(ZuUInt32 in_uBuffers);
  float GameParameter() const {
    ZuReal32 f = 0.0f;
    ZU::SoundEngine::Query::RTPCValue_type eType = ZU::SoundEngine::Query::RTPCValue_Global;
    EXPECT_EQ(ZU_Success, ZU::SoundEngine::Query::GetRTPCValue(kMeterRtpc, ZU_INVALID_GAME_OBJECT, 0, f, eType));
    return f;
  }
};

ZuUInt32 BusEffectRender::RenderAndCheck(ZuUInt32 in_uBuffers) {
  RecorderBlock block;
  block.path = kFileName;
  block.bDownmixToStereo = false;
  LoadBanks(132, block.Bytes());
  EXPECT_NE(0u, ZU::SoundEngine::PostEvent(41, kObject));
  EXPECT_TRUE(RenderBuffers(in_uBuffers));
  TermEngine();
  const std::vector<ZuUInt8> file = ReadFile(m_folder + "/master.wav");
  if (file.size() < 68u) {
    ADD_FAILURE() << "no file";
    return 0;
  }
  const ZuUInt32 uData = U32At(file, 64);
  EXPECT_EQ(file.size(), 68u + uData);
  EXPECT_EQ(uData + 60, U32At(file, 4));
  EXPECT_EQ(2u, U16At(file, 22));
  EXPECT_EQ(48000u, U32At(file, 24));
  EXPECT_EQ(0u, uData % 4);
  const ZuUInt32 uFrames = uData / 4;
  EXPECT_EQ(0u, uFrames % kFrames);

  // The recording starts with the bus's first buffer; the capture runs from before it. Both are
  // whole buffers, so the file sits at a buffer boundary of the capture.
  const size_t uCaptured = m_out.size() / 2;
  EXPECT_GE(uCaptured, uFrames);
  auto Sample = [&](ZuUInt32 in_uIndex) { return (int)(ZuInt16)U16At(file, 68 + 2 * (size_t)in_uIndex); };
  bool bFound = false;
  double fEnergy = 0.0;
  for (size_t start = 0; start + uFrames <= uCaptured && !bFound; start += kFrames) {
    int worst = 0;
    for (ZuUInt32 i = 0; i < 2 * uFrames && worst <= 1; ++i) {
      const float f = m_out[2 * start + i];
      const int want = (int)(ZuInt16)((f > 1.f ? 1.f : (f < -1.f ? -1.f : f)) * 32767.0f);
      worst = std::max(worst, abs(Sample(i) - want));
    }
    bFound = worst <= 1;
  }
  EXPECT_TRUE(bFound) << "no buffer boundary of the capture matches the file";
  for (ZuUInt32 i = 0; i < 2 * uFrames; ++i) fEnergy += (double)Sample(i) * Sample(i);
  EXPECT_GT(fEnergy / (2.0 * uFrames), 1000.0 * 1000.0);  // not a silent file

  if (const char* out = getenv("FENVO_RECORDER_OUT")) {
    FILE* f = fopen((std::string(out) + "/recorder.wav").c_str(), "wb");
    FILE* t = fopen((std::string(out) + "/recorder.txt").c_str(), "w");
    EXPECT_TRUE(f && t);
    if (f) fwrite(file.data(), 1, file.size(), f);
    if (t) fprintf(t, "2 48000 %u\n", uFrames);
    if (f) fclose(f);
    if (t) fclose(t);
  }
  return uFrames;
}

// The sound ends first: its bus goes, the recorder is released and the manager finishes the file at
// a later render.
TEST_F(BusEffectRender, RecorderTheFileHoldsTheFramesTheDeviceReceived) {
  EXPECT_EQ(kSoundFrames, RenderAndCheck(kSoundFrames / kFrames + 4));
}

// The engine terminates while the recorder still runs: its termination callback finishes the file,
// and the recorder's Term afterwards takes the manager with it.
TEST_F(BusEffectRender, RecorderTerminationMidSoundFinishesTheFile) {
  const ZuUInt32 uFrames = RenderAndCheck(3);
  EXPECT_GT(uFrames, 0u);
  EXPECT_LE(uFrames, 3 * kFrames);
}

// A peak meter with neither attack nor release sets the game parameter to the peak of each frame,
// in dB, at the frame's end; when the bus goes the parameter gets the meter's minimum.
TEST_F(BusEffectRender, MeterDrivesItsGameParameterEveryFrame) {
  MeterBlock block;
  block.fRelease = 0.0f;
  block.uGameParamID = kMeterRtpc;
  LoadBanks(129, block.Bytes());
  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(41, kObject));
  int iChecked = 0;
  for (ZuUInt32 b = 0; b < kSoundFrames / kFrames + 4; ++b) {
    const size_t uBefore = m_out.size();
    ASSERT_TRUE(RenderBuffers(1));
    float fPeak = 0.0f;
    for (size_t i = uBefore; i < m_out.size(); ++i) fPeak = std::max(fPeak, fabsf(m_out[i]));
    if (fPeak == 0.0f) continue;  // before the voice starts or after the bus went
    const float fWant = std::max(-48.0f, std::min(6.0f, 20.0f * log10f(fPeak)));
    EXPECT_NEAR(fWant, GameParameter(), 0.01f) << "buffer " << b;
    ++iChecked;
  }
  EXPECT_GE(iChecked, (int)(kSoundFrames / kFrames) - 1);
  EXPECT_NEAR(-48.0f, GameParameter(), 1e-4f);
  EXPECT_EQ(nullptr, CZuMeterManager::pInstance);  // freed after its last meter's last frame
}

}  // namespace
