// Source plug-ins in the voice jobs of four workers: thirty-two voices started and pulled in
// parallel, each drawing from the engine's random generator and reading the game's custom data for
// its plug-in, while the game thread sends new custom data every frame; the ThreadSanitizer build
// checks it.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZU/SoundEngine/Common/IZuPlugin.h"
#include "ZU/SoundEngine/Common/IZuPluginContext.h"
#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuBankFormat.h"
#include "ZU/SoundEngine/Common/ZuBanks.h"
#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineEvents.h"
#include "ZU/SoundEngine/Common/ZuSoundEngineGameObjects.h"
#include "support/ZuTestBankWriter.h"
#include "support/ZuTestEngine.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestJobWorkers.h"
#include "support/ZuTestToneBanks.h"

namespace {

using namespace ZuTest;
namespace SE = ZU::SoundEngine;

const ZuUInt32 kMasterBus = 900;
const ZuUInt32 kPluginID = 310;
const ZuUInt32 kSourceID = 4100;
const int kVoices = 32;

// Workers bump these counters from Init and Execute while the game thread writes g_uLastSent, so
// each one is atomic. Nothing sets them back to zero, so the exact count of inits at the end holds
// for one run of the test per process.
std::atomic<int> g_nInits{0};
std::atomic<int> g_nExecutes{0};
std::atomic<int> g_nOutOfRange{0};
std::atomic<int> g_nStaleData{0};
std::atomic<int> g_nDataSeen{0};
std::atomic<ZuUInt32> g_uLastSent{0};

// Noise from the engine's generator, and a look at the custom data of every buffer.
class NoiseSource : public IZuSourcePlugin {
 public:
  // CreateNoise builds the object with placement new in the allocator's memory, so the destructor
  // is called by hand and the block then goes back through Free. No member may be touched after
  // that.
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override {
    IZuPlugin* pSelf = this;
    pSelf->~IZuPlugin();
    in_pAllocator->Free(pSelf);
    return ZU_Success;
  }
  ZURESULT Reset() override { return ZU_Success; }
  ZURESULT GetPluginInfo(ZuPluginInfo& out_info) override {
    out_info.eType = ZuPluginTypeSource;
    out_info.uBuildVersion = ZU_PLUGIN_BUILD_VERSION;
    return ZU_Success;
  }
  ZURESULT Init(IZuPluginMemAlloc*, ZU::IZuSourcePluginContext* in_pContext, IZuPluginParam*, ZuAudioFormat&) override {
    m_pContext = in_pContext;
    ++g_nInits;
    return ZU_Success;
  }
  ZuReal32 GetDuration() const override { return 0.f; }
  // Fills the whole buffer and reports data ready on each call, so the source never signals an end
  // of its own and the voices last until StopAll.
  void Execute(ZuAudioBuffer* io_pBuffer) override {
    ++g_nExecutes;
    ZU::IZuGlobalPluginContext* pGlobal = m_pContext->GlobalContext();
    ZuReal32* p = io_pBuffer->GetChannel(0);
    for (ZuUInt32 i = 0; i < io_pBuffer->uMaxFrames; ++i) {
      const ZuUInt32 r = pGlobal->Random();
      if (r > 2147483647u) ++g_nOutOfRange;
      // Maps 0..2147483647 to about -0.005..0.005: a draw of 0 gives -0.005 and 1073741824 gives
      // 0.
      p[i] = ((ZuReal32)r / 2147483648.f - 0.5f) * 0.01f;
    }
    void* pData = nullptr;
    ZuUInt32 uSize = 0;
    m_pContext->GetPluginCustomGameData(pData, uSize);
    // A null pointer or a payload that is not exactly four bytes is skipped, so the cast below
    // reads a whole ZuUInt32.
    if (pData && uSize == sizeof(ZuUInt32)) {
      // Data sent before this frame started: never newer than the last the game sent.
      ++g_nDataSeen;
      const ZuUInt32 u = *static_cast<const ZuUInt32*>(pData);
      // Counts values from ahead of the game, not old ones. The game stores the frame number
      // before it sends it, so with 5 stored a voice may read 5 or 4, but not 6.
      if (u > g_uLastSent.load()) ++g_nStaleData;
    }
    io_pBuffer->uValidFrames = io_pBuffer->uMaxFrames;
    io_pBuffer->eState = ZU_DataReady;
  }

  ZU::IZuSourcePluginContext* m_pContext = nullptr;
};

IZuPlugin* CreateNoise(IZuPluginMemAlloc* in_pAllocator) {
  void* p = in_pAllocator->Malloc(sizeof(NoiseSource), __FILE__, __LINE__);
  return p ? ::new (p) NoiseSource() : nullptr;
}

// Drops the four bytes of a leading 32-bit ID, because Hierarchy takes the ID as a field of its
// own beside the bytes. The body must hold at least four bytes.
std::vector<ZuUInt8> AfterID(const std::vector<ZuUInt8>& in_body) { return {in_body.begin() + 4, in_body.end()}; }

// Chains the objects by ID: event 41 runs action 31, which plays sound 11, whose source 4100 is
// the plug-in. The effect and the sound's source record must carry the same merged plug-in ID.
std::vector<ZuUInt8> NoiseBank() {
  HircFx fx;
  fx.id = kSourceID;
  fx.pluginID = CZuEffectsMgr::GetMergedID(ZuPluginTypeSource, 0, kPluginID);
  HircNodeBase node;
  node.overrideBus = kMasterBus;
  ByteWriter sound;
  sound.Raw(BankWriter::SourceRecord(fx.pluginID, 0, kSourceID, 0, 0));
  WriteNodeBase(sound, node);
  HircAction play;
  play.id = 31;
  play.type = ZuActionType_Play;
  play.target = 11;
  play.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
  BankHeaderSpec h;
  h.uBankID = 2;
  BankWriter bank;
  bank.Header(h).Hierarchy({{ZuBank::HIRCType_FxCustom, kSourceID, AfterID(WriteFxBody(fx))},
                            {ZuBank::HIRCType_Sound, 11, sound.Bytes()},
                            {ZuBank::HIRCType_Action, 31, AfterID(WriteActionBody(play))},
                            {ZuBank::HIRCType_Event, 41, AfterID(WriteEventBody(41, {31}))}});
  return bank.Bytes();
}

}  // namespace

// The order of the setup matters: the effects manager and the engine come up first, the plug-in is
// registered before the bank that names it is loaded, and the device must be ready before voices
// start.
TEST(SourcePluginThreads, VoicesOnFourWorkersDrawRandomsAndReadCustomDataWhileTheGameSendsIt) {
  Engine engine;
  ASSERT_EQ(ZU_Success, engine.StartHost());
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  ASSERT_EQ(ZU_Success, engine.Init(JobWorkers::kThreads, false));
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeSource, 0, kPluginID, CreateNoise, nullptr));
  const std::vector<ZuUInt8> init = ToneInitBank(1, kMasterBus);
  ZuBankID id = 0;
  ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(init.data(), (ZuUInt32)init.size(), id));
  engine.Step(2);
  ASSERT_EQ(CZuOutputMgr::Initialized, CZuOutputMgr::m_mainDeviceState);
  const std::vector<ZuUInt8> bank = NoiseBank();
  ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(bank.data(), (ZuUInt32)bank.size(), id));
  // One event on each of the objects 10 to 41 gives thirty-two voices, hence as many calls to
  // Init.
  for (ZuGameObjectID obj = 10; obj < 10 + kVoices; ++obj) {
    ASSERT_EQ(ZU_Success, SE::RegisterGameObj(obj));
    ASSERT_NE(0u, SE::PostEvent(41, obj));
  }
  for (ZuUInt32 frame = 1; frame <= 24; ++frame) {
    // Must come before the send. Otherwise a worker could read the new number while g_uLastSent
    // still held the old one, and count a false error.
    g_uLastSent.store(frame);
    ASSERT_EQ(ZU_Success, SE::SendPluginCustomGameData(0, ZU_INVALID_GAME_OBJECT, ZuPluginTypeSource, 0, kPluginID,
                                                       &frame, sizeof(frame)));
    engine.Step(1);
  }
  EXPECT_GT(JobWorkers::CallsServed(), 0u) << "the frames ran on the workers";
  EXPECT_EQ(kVoices, g_nInits.load());
  // Asks for 20 of the 24 frames per voice, 640 calls in total, which leaves four frames of slack.
  EXPECT_GE(g_nExecutes.load(), kVoices * 20);
  EXPECT_EQ(0, g_nOutOfRange.load());
  EXPECT_EQ(0, g_nStaleData.load());
  EXPECT_GE(g_nDataSeen.load(), kVoices * 20) << "the data of every frame reached every voice";
  SE::StopAll();
  // Gives the stopped voices frames to finish in before the engine is torn down.
  engine.Step(4);
  engine.Term();
  CZuEffectsMgr::Term();
  EXPECT_TRUE(engine.StopHost());
}
