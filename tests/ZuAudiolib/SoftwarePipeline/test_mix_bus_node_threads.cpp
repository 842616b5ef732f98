// Four buses with effects, each fed by its own voices, mixed and processed by four bus jobs at once on
// host workers, frame after frame: the output of every bus is bit for bit what the same frames give
// on one thread. Object and instance creation take the parallel-processing lock meanwhile; the
// ThreadSanitizer build checks that nothing else is shared.
#include <gtest/gtest.h>

#include "ZuTestBehavioralCtx.h"
#include <math.h>
#include <string.h>

#include <memory>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"
#include "support/ZuTestBusEffects.h"
#include "support/ZuTestJobWorkers.h"
#include "support/ZuTestFxSettings.h"

namespace {

using namespace ZuTestBusFx;

// This length is also the audio buffer setting the test applies, so voices and engine agree on the
// frame size. A stereo voice holds 64 * 2 = 128 samples.
const ZuUInt16 kFrames = 64;
const int kBuses = 4;
const int kVoicesPerBus = 3;
const int kRenderFrames = 4;

// The mix points at ctx and the buffer at samples, so a Voice must not move once wired; the lanes
// hold voices by unique_ptr for that. Members are destroyed in reverse order, so ctx outlives the
// mix that refers to it.
struct Voice {
  ZuTest::BehavioralCtx ctx;
  CZuVPL3dMixable mix;
  std::vector<ZuReal32> samples = std::vector<ZuReal32>((size_t)kFrames * 2);
  ZuAudioBuffer buffer;
};

// One bus and its voices; what leaves the bus each frame is kept.
struct Lane {
  std::vector<std::unique_ptr<Voice>> voices;
  std::unique_ptr<ZuVPL> bus;
  std::vector<ZuReal32> heard;

  Lane(CZuBus* in_pBus, int in_lane) : bus(new ZuVPL()) {
    bus->m_BusContext = ZU::CZuBusCtx(in_pBus, 1);
    bus->m_cfg = kStereo;
    bus->m_fDownstreamGainDB = 0.f;
    EXPECT_EQ(ZU_Success, bus->SetupProcessors());
    bus->SetState(NodeStateIdle);
    for (int v = 0; v < kVoicesPerBus; ++v) {
      voices.emplace_back(new Voice);
      Voice& voice = *voices.back();
      voice.mix.m_pContext = &voice.ctx;
      voice.mix.m_fBehavioralVolume = 0.2f + 0.1f * (ZuReal32)v;
      voice.buffer.AttachContiguousDeinterleavedData(voice.samples.data(), kFrames, kFrames, kStereo);
      voice.buffer.eState = ZU_DataReady;
      ZuMixConnection* p = CZuMixConnections::Create(&voice.mix, bus.get(), nullptr, ConnectionType_Direct, false);
      // ASSERT macros return from the enclosing function and do not compile in a constructor,
      // hence EXPECT followed by a skip.
      EXPECT_NE(nullptr, p);
      if (!p) continue;
      // Create lists the connection with its owner only; the bus mixes it once it is in the input
      // list too.
      bus->m_inputs.AddLast(p);
      p->m_objects[0].m_desiredInputCfg = kStereo;
      p->m_objects[0].m_skipNewMxDirectRamp = true;
      // The step factor is unique within a set of lanes: 1 to 3 for lane 0, 10 to 12 for lane 3.
      // Swapped buses would therefore differ, while both lanes built with the same index get
      // identical input.
      for (ZuUInt32 i = 0; i < voice.samples.size(); ++i)
        voice.samples[i] = sinf(0.01f * (ZuReal32)(i + 1) * (ZuReal32)(in_lane * kVoicesPerBus + v + 1));
    }
  }
  ~Lane() { bus.reset(); }  // the bus takes its inputs out of the voices

  void Frame() {
    for (auto& v : voices) {
      v->mix.UpdateConnections(true);
      v->mix.GetVolumes(&v->ctx, 1.f, false, nullptr);
      v->mix.SetMixableBuffer(&v->buffer);
      v->mix.m_bFirstBufferProcessed = true;
    }
    bus->ConsumeInputConnectionsWithNoFeedbackAsync();
    bus->ProcessInputAndPushToConnections();
    // The samples are copied out before the release calls below, because they are read straight
    // from the bus's buffers.
    for (CZuBusFX::Object* o : bus->GetFinalObjects()) {
      const ZuReal32* p = static_cast<const ZuReal32*>(o->buffer.pData);
      heard.insert(heard.end(), p, p + (size_t)o->buffer.uMaxFrames * o->buffer.NumChannels());
    }
    for (auto& v : voices) v->mix.ReleaseBuffer();
    bus->ReleaseMixBuffer();
  }
};

// Runs on the test's thread at the top of each frame, when the previous frame's jobs have been
// waited for.
void BeginTick() {
  ZU::TempAlloc::ReleaseBlocksForThread(ZU::TempAlloc::Type_AudioRender);
  ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
}

TEST(MixBusNodeThreads, FourBusJobsAtOnceGiveWhatOneThreadGives) {
  const ZuUInt32 uEnv = ZuTest::JobWorkers::CountFromEnvironment();
  ASSERT_EQ(ZU_Success, ZuTest::StartJobMgr(uEnv > 1 ? uEnv : ZuTest::JobWorkers::kThreads));
  // With a single worker the comparison could pass without two buses ever overlapping.
  ASSERT_GT(ZU::JobMgr::GetMaximumWorkers(ZuJobType_AudioProcessing), 1u);
  ASSERT_EQ(ZU_Success, ZuAudioLibSettings::SetAudioBufferSettings(48000, kFrames));
  CZuAudioLibIndex index;
  ASSERT_TRUE(index.Init());
  g_pIndex = &index;
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  std::vector<CZuFxBase*> fx;
  for (const auto& p : AllPlugins()) {
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeEffect, 0, p.first, p.second, nullptr));
    fx.push_back(ZuTest::MakeEffect(100 + p.first, true, Key(p.first)));
    ASSERT_NE(nullptr, fx.back());
  }
  CZuBus* pBus = CZuBus::Create(0);
  ASSERT_NE(nullptr, pBus);
  // The slots are filled before a Lane exists, since its constructor sets up the processors from
  // this shared bus.
  ASSERT_EQ(ZU_Success, pBus->m_effectSlots.SetFX(0, 100 + kGain, true, SharedSetOverride_SDK));
  ASSERT_EQ(ZU_Success, pBus->m_effectSlots.SetFX(1, 100 + kDelay, true, SharedSetOverride_SDK));
  {
    // The inner scope destroys the lanes before the effects and the index they use are torn down.
    std::vector<std::unique_ptr<Lane>> parallel, serial;
    for (int b = 0; b < kBuses; ++b) {
      parallel.emplace_back(new Lane(pBus, b));
      serial.emplace_back(new Lane(pBus, b));
    }
    for (int f = 0; f < kRenderFrames; ++f) {
      BeginTick();
      std::vector<ZU::JobMgr::Job> jobs;
      // b is captured by value because the loop changes it; each job then touches one lane of its
      // own.
      for (int b = 0; b < kBuses; ++b) jobs.push_back(ZuTest::SpawnJob([&, b] { parallel[b]->Frame(); }));
      for (ZU::JobMgr::Job& j : jobs) ZU::JobMgr::WorkUntilDone(std::move(j));
      // The serial lanes run after the four jobs are done, in the same tick.
      for (int b = 0; b < kBuses; ++b) serial[b]->Frame();
    }
    for (int b = 0; b < kBuses; ++b) {
      SCOPED_TRACE(b);
      ASSERT_EQ((size_t)kRenderFrames * kFrames, serial[b]->heard.size()) << "the delay's mono output each frame";
      ASSERT_EQ(serial[b]->heard.size(), parallel[b]->heard.size());
      // Comparing bytes is stricter than comparing floats: 0 and -0 would count as different.
      EXPECT_EQ(0, memcmp(serial[b]->heard.data(), parallel[b]->heard.data(), serial[b]->heard.size() * sizeof(ZuReal32)));
      // Rules out a pass on two silent outputs.
      EXPECT_NE(0.f, serial[b]->heard.back());
    }
  }
  pBus->m_effectSlots.Term();
  pBus->Release();
  for (CZuFxBase* p : fx) p->Release();
  CZuEffectsMgr::Term();
  g_pIndex = nullptr;
  index.Term();
  ZuAudioLibSettings::SetAudioBufferSettings(48000, 1024);
  ZuTest::StopJobMgr();
}

}  // namespace
