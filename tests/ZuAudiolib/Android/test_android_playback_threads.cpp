// A posted sine played by the engine on its audio thread through the AAudio stream of the virtual
// device, stepped by the test one burst at a time once the engine's refill is in; then the stream is
// lost midway: the device goes to the dummy, a retry opens a new stream and the sine goes on.
#include <gtest/gtest.h>
#include <math.h>
#include <unistd.h>

#include <aaudio/ZuVirtualAudioDevice.h>

#include <atomic>
#include <vector>

#include "SoundEngine/ZuAudiolib/Android/ZuSinkAAudio.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "ZuTestJavaVM.h"
#include "support/ZuTestAndroidHost.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestMediaWriter.h"

namespace {

using namespace ZuTest;

const ZuUInt32 kMasterBus = 900;
const ZuUInt32 kSound = 901;
const ZuUInt32 kMedia = 902;
const ZuUInt32 kAction = 903;
const ZuUInt32 kEvent = 904;
const ZuGameObjectID kObject = 7;
const ZuUInt32 kPcmCodec = 0x00010001;
const double kHz = 1000.0;
const double kLevel = 0.5;
const ZuUInt32 kSineFrames = 3 * 48000;

std::atomic<int> g_removals{0};
std::atomic<int> g_inits{0};
// The AAudio sink each successful initialisation put on the primary device, taken on the audio thread
// that made it, so the test reads its ring without racing the device's fields.
std::atomic<CZuSinkAAudio*> g_pSink{nullptr};
void OnStatus(ZU::IZuGlobalPluginContext*, ZuUniqueID, ZuUInt32, ZuAudioDeviceEvent in_event, ZURESULT in_result) {
  if (in_event == ZuAudioDeviceEvent_SystemRemoval && in_result == ZU_Success) ++g_removals;
  if (in_event != ZuAudioDeviceEvent_Initialization || in_result != ZU_Success) return;
  const ZuDevice* pDevice = CZuOutputMgr::GetPrimaryDevice();
  if (pDevice && pDevice->m_uSinkPluginID == ZuDevice::kDefaultSinkID)
    g_pSink.store(static_cast<CZuSinkAAudio*>(pDevice->Sink()), std::memory_order_release);
  ++g_inits;
}

std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

// Stereo 16-bit, starting at its peak so the first played frame of the sound is not silent.
std::vector<ZuUInt8> SineMedia() {
  std::vector<ZuUInt8> pcm;
  for (ZuUInt32 i = 0; i < kSineFrames; ++i) {
    const ZuInt16 s = (ZuInt16)lrint(kLevel * 32767.0 * cos(2.0 * M_PI * kHz * i / 48000.0));
    for (int c = 0; c < 2; ++c) {
      pcm.push_back((ZuUInt8)(s & 0xFF));
      pcm.push_back((ZuUInt8)((ZuUInt16)s >> 8));
    }
  }
  return Media::File({Media::FmtChunk(Media::Format::Pcm16(2, 48000)), Media::DataChunk(pcm)});
}

ZURESULT LoadBanks() {
  HircBus master;
  master.id = kMasterBus;
  master.deviceShareset = ZuDevice::kSystemShareSet;
  BankWriter init;
  init.Header().Hierarchy({{ZuBank::HIRCType_Bus, master.id, AfterID(WriteBusBody(master))}});
  ZuBankID id = 0;
  ZURESULT e = ZU::SoundEngine::LoadBankMemoryCopy(init.Bytes().data(), (ZuUInt32)init.Bytes().size(), id);
  if (e != ZU_Success) return e;

  const std::vector<ZuUInt8> file = SineMedia();
  HircNodeBase node;
  node.overrideBus = kMasterBus;
  ByteWriter sound;
  sound.Raw(BankWriter::SourceRecord(kPcmCodec, ZuBank::SourceType_Data, kMedia, (ZuUInt32)file.size(), 0));
  WriteNodeBase(sound, node);
  HircAction play;
  play.id = kAction;
  play.type = ZuActionType_Play;
  play.target = kSound;
  play.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
  BankHeaderSpec h;
  h.uBankID = 2;
  BankWriter demo;
  demo.Header(h).Media({{kMedia, file, 0}});
  demo.Hierarchy({{ZuBank::HIRCType_Sound, kSound, sound.Bytes()},
                  {ZuBank::HIRCType_Action, kAction, AfterID(WriteActionBody(play))},
                  {ZuBank::HIRCType_Event, kEvent, AfterID(WriteEventBody(kEvent, {kAction}))}});
  return ZU::SoundEngine::LoadBankMemoryCopy(demo.Bytes().data(), (ZuUInt32)demo.Bytes().size(), id);
}

ZuUInt64 FramesRendered() { return (ZuUInt64)g_pAudioMgr->GetBufferTick() * ZuAudioLibSettings::g_uNumSamplesPerFrame; }

// Waits for the in_iInits-th successful initialisation to put an AAudio sink on the device.
CZuSinkAAudio* AwaitSink(int in_iInits, bool in_bRender = true) {
  for (int i = 0; i < 3000 && g_inits.load() < in_iInits; ++i) {
    if (in_bRender) ZU::SoundEngine::RenderAudio(false);
    usleep(1000);
  }
  return g_inits.load() >= in_iInits ? g_pSink.load(std::memory_order_acquire) : nullptr;
}

// Asks the stream for in_iBursts bursts, each once the audio thread has put a burst into the sink's
// ring, so a slow build never starves it.
void Play(ZuVirtualAudio::Device* in_pDevice, int in_stream, const CZuSinkAAudio* in_pSink, int in_iBursts) {
  const ZuUInt32 uBurst = (ZuUInt32)in_pDevice->Info(in_stream).framesPerBurst;
  const CZuAAudioBuffer& ring = in_pSink->MainStream()->Ring();
  for (int b = 0; b < in_iBursts; ++b) {
    for (int i = 0; i < 2000 && ring.FramesReady() < uBurst; ++i) usleep(500);
    ASSERT_GE(ring.FramesReady(), uBurst) << "the engine keeps the ring filled, burst " << b;
    ASSERT_EQ(1, in_pDevice->Step(in_stream, 1));
  }
}

// The first frame of in_played louder than half the sine's level, or -1.
long FirstSounding(const std::vector<float>& in_played, size_t in_from = 0) {
  for (size_t i = in_from; i + 1 < in_played.size(); i += 2)
    if (fabs(in_played[i]) > kLevel / 2) return (long)(i / 2);
  return -1;
}

// Left and right equal, the peak the sine's level and a zero crossing every half period from in_from.
void ExpectSine(const std::vector<float>& in_played, long in_from, long in_frames) {
  ASSERT_LE((size_t)(in_from + in_frames) * 2, in_played.size());
  float peak = 0.f;
  int crossings = 0;
  for (long i = in_from; i < in_from + in_frames; ++i) {
    const float l = in_played[2 * i], r = in_played[2 * i + 1];
    ASSERT_EQ(l, r) << "frame " << i;
    peak = fmaxf(peak, fabsf(l));
    if (i > in_from && (in_played[2 * (i - 1)] < 0.f) != (l < 0.f)) ++crossings;
  }
  EXPECT_NEAR(peak, kLevel, 2.0 / 32768);
  const double expected = 2.0 * kHz * in_frames / 48000.0;
  EXPECT_NEAR(crossings, expected, 2.0);
}

TEST(AndroidPlaybackThreads, APostedSinePlaysOnTheStreamAndGoesOnAfterADisconnect) {
  ZuVirtualAudio::Device* pDevice = ZuVirtualAudio::GetDevice();
  ASSERT_NE(pDevice, nullptr);
  ZuVirtualAudio::DeviceConfig stepped;
  stepped.framesPerBurst = 192;
  pDevice->Reset(stepped);
  ZuTestJava::VM vm;
  ZuTest::Engine engine;
  ASSERT_EQ(ZU_Success, engine.StartHost());
  ZuInitSettings settings;
  ASSERT_EQ(ZU_Success, ZuTest::InitAndroidEngine(engine, vm, settings));
  g_removals = 0;
  g_inits = 0;
  g_pSink = nullptr;
  CZuOutputMgr::SetSinkCallback(OnStatus);
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterGameObj(kObject));
  ASSERT_EQ(ZU_Success, LoadBanks());
  const CZuSinkAAudio* pSink = AwaitSink(1);
  ASSERT_NE(nullptr, pSink);
  ASSERT_EQ(pDevice->NumStreams(), 1);
  ASSERT_NE(0u, ZU::SoundEngine::PostEvent(kEvent, kObject));
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RenderAudio(false));

  // About 0.2 s: the sine starts, at its level and pitch, on both channels.
  Play(pDevice, 0, pSink, 50);
  const std::vector<float> first = pDevice->Played(0);
  const long start = FirstSounding(first);
  ASSERT_GE(start, 0) << "the sine reached the stream";
  ExpectSine(first, start, 4800);

  // A refill's room taken just before the loss, and no game thread rendering: the error callback's wake
  // alone brings the audio thread to find the stream gone.
  ASSERT_EQ(3, pDevice->Step(0, 3));
  pDevice->Disconnect(0);
  const ZuUInt64 uAtDisconnect = FramesRendered();
  const CZuSinkAAudio* pSink2 = AwaitSink(2, false);
  const ZuUInt64 uReopened = FramesRendered();
  EXPECT_EQ(1, g_removals.load()) << "the disconnect woke the audio thread and its budget failed";
  ASSERT_EQ(2, pDevice->NumStreams()) << "a retry window opened a new stream";
  ASSERT_NE(nullptr, pSink2);
  EXPECT_LE(uReopened - uAtDisconnect, 2u * 48000) << "within about a second of engine time";
  EXPECT_EQ(AAUDIO_STREAM_STATE_CLOSED, pDevice->Info(0).state);
  EXPECT_EQ(AAUDIO_STREAM_STATE_STARTED, pDevice->Info(1).state);

  // The voice was not lost: the new stream plays the sine on.
  Play(pDevice, 1, pSink2, 50);
  const std::vector<float> second = pDevice->Played(1);
  const long resumed = FirstSounding(second);
  ASSERT_GE(resumed, 0) << "the sound goes on";
  ExpectSine(second, resumed, 4800);

  ZU::SoundEngine::StopAll();
  ZU::SoundEngine::RenderAudio(false);
  Play(pDevice, 1, pSink2, 20);
  ZU::SoundEngine::ClearBanks();
  engine.Term();
  EXPECT_EQ(0, engine.LiveBlocks());
  CZuOutputMgr::SetSinkCallback(nullptr);
  CZuEffectsMgr::Term();
  EXPECT_EQ(AAUDIO_STREAM_STATE_CLOSED, pDevice->Info(1).state);
  EXPECT_EQ(vm.Attaches(), vm.Detaches());
  EXPECT_TRUE(engine.StopHost());
}

}  // namespace
