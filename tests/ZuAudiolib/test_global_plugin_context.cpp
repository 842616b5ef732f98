// The global plug-in context as a plug-in library sees it: its own copy of the interface, declared
// apart from the engine's, called slot by slot; the plug-in services reached through it; the
// random generator; the ambisonic decoding and direct-speaker services.
#include <gtest/gtest.h>
#include <math.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuAmbisonics.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSpeakerPan.h"
#include "ZU/SoundEngine/Common/IZuPluginServices.h"
#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuGlobalCallbacks.h"
#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuRayVolumeData.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"
#include "ZU/SoundEngine/Common/ZuVector.h"
#include "ZU/SoundEngine/Common/ZuVirtualAcousticsMgr.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestBuiltInPlugins.h"
#include "support/ZuTestRandom.h"

// What a plug-in library compiles against: the operations in their published order. Outside the
// anonymous namespace: the compiler must not conclude that no object of it exists.
class PluginSideContext {
 public:
  // A virtual destructor takes its own room at the front of the function table, so it has to stay
  // declared ahead of the operations; without it they would all move up and the calls would reach
  // the wrong functions.
  virtual ~PluginSideContext() {}
  // A call through this class finds its target by position, not by name. Adding, dropping or
  // swapping a declaration sends the calls after it to another engine function with no compile
  // error, and the parameter and return types must match as well.
  virtual ZU::IZuStreamMgr* GetStreamMgr() const = 0;
  virtual ZuUInt16 GetMaxBufferLength() const = 0;
  virtual bool IsRenderingOffline() const = 0;
  virtual ZuUInt32 GetSampleRate() const = 0;
  virtual ZURESULT PostMonitorMessage(const char*, ZuUInt32) = 0;
  virtual ZURESULT RegisterPlugin(ZuPluginType, ZuUInt32, ZuUInt32, ZuCreatePluginCallback,
                                  ZuCreateParamCallback) = 0;
  virtual ZURESULT RegisterCodec(ZuUInt32, ZuUInt32, ZuCreateFileSourceCallback, ZuCreateBankSourceCallback) = 0;
  virtual ZURESULT RegisterGlobalCallback(ZuPluginType, ZuUInt32, ZuUInt32, ZuGlobalCallbackFunc, ZuUInt32,
                                          void*) = 0;
  virtual ZURESULT UnregisterGlobalCallback(ZuGlobalCallbackFunc, ZuUInt32) = 0;
  virtual IZuPluginMemAlloc* GetAllocator() = 0;
  virtual ZURESULT SetRTPCValue(ZuRtpcID, ZuRtpcValue, ZuGameObjectID, ZuTimeMs, ZuCurveInterpolation, bool) = 0;
  virtual ZURESULT SendPluginCustomGameData(ZuUniqueID, ZuGameObjectID, ZuPluginType, ZuUInt32, ZuUInt32,
                                            const void*, ZuUInt32) = 0;
  virtual ZURESULT ComputeAmbisonicsEncoding(ZuReal32, ZuReal32, ZuChannelConfig, ZuReal32*) = 0;
  virtual ZURESULT ComputeWeightedAmbisonicsDecodingFromSampledSphere(const ZuVector*, ZuUInt32, ZuChannelConfig,
                                                                      ZuReal32*) = 0;
  virtual const ZuAcousticTexture* GetAcousticTexture(ZuUniqueID) = 0;
  virtual ZURESULT ComputeSphericalCoordinates(const ZuEmitterListenerPair&, ZuReal32&, ZuReal32&) const = 0;
  virtual const ZuPlatformInitSettings* GetPlatformInitSettings() const = 0;
  virtual const ZuInitSettings* GetInitSettings() const = 0;
  virtual ZURESULT GetAudioSettings(ZuAudioSettings&) const = 0;
  virtual ZuUniqueID GetIDFromString(const char*) const = 0;
  virtual ZuPlayingID PostEventSync(ZuUniqueID, ZuGameObjectID, ZuUInt32, ZuCallbackFunc, void*, ZuUInt32,
                                    const ZuExternalSourceInfo*, ZuPlayingID) = 0;
  virtual ZuPlayingID PostMIDIOnEventSync(ZuUniqueID, ZuGameObjectID, ZuMIDIPost*, ZuUInt16, bool, ZuUInt32,
                                          ZuCallbackFunc, void*, ZuPlayingID) = 0;
  virtual ZURESULT StopMIDIOnEventSync(ZuUniqueID, ZuGameObjectID, ZuPlayingID) = 0;
  virtual IZuPlatformContext* GetPlatformContext() const = 0;
  virtual ZU::IZuPluginService* GetPluginService(ZuUInt32) const = 0;
  virtual ZuUInt32 GetBufferTick() const = 0;
  virtual ZuUInt32 Random() = 0;
  virtual ZURESULT PassSampleData(const void*, ZuUInt32, ZuCaptureFile*) = 0;
  virtual ZuCaptureFile* StartCapture(const ZuOSChar*, ZuUInt32, ZuUInt32, ZuFileParser::FormatTag,
                                      ZuChannelConfig) = 0;
  virtual ZURESULT StopCapture(ZuCaptureFile*&) = 0;
  virtual ZuTimeMs GetmsPerBufferTick() const = 0;
  virtual ZuUInt32 GetPipelineCoreFrequency() const = 0;
  virtual ZuUInt16 GetNumOfSamplesPerFrame() const = 0;
  virtual void ComputeSpeakerVolumesDirect(ZuChannelConfig, ZuChannelConfig, ZuReal32, ZuReal32*) = 0;
  virtual void SetRTPCValueSync(ZuRtpcID, ZuRtpcValue, ZuGameObjectID, ZuTimeMs, ZuCurveInterpolation, bool) = 0;
  virtual void* BeginInstrumentHook(const char*) = 0;
  virtual void* EndInstrumentHook(const char*) = 0;
};

namespace {

// Stores the three values as given, with no check that the count fits the type or the mask, so a
// test can build layouts the engine must refuse, such as 6 ambisonic channels.
ZuChannelConfig Config(ZuUInt32 in_uChannels, ZuUInt32 in_eType, ZuUInt32 in_uMask) {
  ZuChannelConfig c;
  c.uNumChannels = in_uChannels;
  c.eConfigType = in_eType;
  c.uChannelMask = in_uMask;
  return c;
}

// Points at a vector local to the running test, and is null when nothing is being recorded. The
// test must clear it before that vector goes away.
std::vector<std::pair<std::string, ZuUInt64>>* g_pSeamCalls = nullptr;
// Installed as the probe in the form of a plain function, which can capture nothing; that is why
// it finds its destination through the global pointer. A call that arrives with no vector set is
// dropped.
void RecordSeam(const char* in_pszName, ZuUInt64 in_uArg) {
  if (g_pSeamCalls) g_pSeamCalls->push_back({in_pszName, in_uArg});
}

// Starts the memory manager but no sound engine, which is why several operations are expected to
// answer that they are not initialized. The three audio settings are process-wide, so they are
// saved before a test changes them and put back afterwards.
class GlobalPluginContext : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, ZuTest::MemHooks::InitMemoryMgr());
    m_savedFrame = ZuAudioLibSettings::g_uNumSamplesPerFrame;
    m_savedRate = ZuAudioLibSettings::g_pipelineCoreFrequency;
    m_savedMs = ZuAudioLibSettings::g_msPerBufferTick;
    // As a library loaded beside the engine would get it: the compiler knows nothing of the object.
    void* p = ZU::SoundEngine::GetGlobalPluginContext();
    // The empty assembly statement claims to read and rewrite the pointer, so the optimizer can no
    // longer tell which object it came from. Otherwise it could resolve the virtual calls from the
    // engine's own type and skip the table that the test means to exercise.
    __asm__ __volatile__("" : "+r"(p));
    // A cast from void* adjusts no address. The two classes are unrelated to the compiler, so the
    // calls work only while both lay out their function table alike and the object keeps its table
    // pointer at this address.
    m_pContext = static_cast<PluginSideContext*>(p);
  }
  void TearDown() override {
    ZuAudioLibSettings::g_uNumSamplesPerFrame = m_savedFrame;
    ZuAudioLibSettings::g_pipelineCoreFrequency = m_savedRate;
    ZuAudioLibSettings::g_msPerBufferTick = m_savedMs;
    // Stays ahead of the memory manager's shutdown, so whatever it gives back still has a manager
    // to go to.
    ZU::SoundEngine::_TermGlobalExtensions();
    ZuTest::MemHooks::TermMemoryMgr();
  }
  // Borrowed from the engine and never deleted here.
  PluginSideContext* m_pContext = nullptr;
  ZuUInt32 m_savedFrame = 0, m_savedRate = 0;
  ZuTimeMs m_savedMs = 0;
};

// Supplies a real function address, so the refusals in the callback checks cannot be put down to a
// null function.
void NeverCalled(ZU::IZuGlobalPluginContext*, ZuGlobalCallbackLocation, void*) {}

// Walks the plug-in side class from top to bottom and looks for answers that tell neighbouring
// operations apart. If the engine's table were out of step by one entry, a call would return its
// neighbour's answer and fail here.
TEST_F(GlobalPluginContext, EverySlotAnswersInThePublishedOrder) {
  // Three unlike values make a mixed-up getter visible. The 333 must come back from both
  // GetMaxBufferLength and GetNumOfSamplesPerFrame, and the 44321 from both GetSampleRate and
  // GetPipelineCoreFrequency.
  ZuAudioLibSettings::g_uNumSamplesPerFrame = 333;
  ZuAudioLibSettings::g_pipelineCoreFrequency = 44321;
  ZuAudioLibSettings::g_msPerBufferTick = 17;
  PluginSideContext& c = *m_pContext;

  ZU::IZuStreamMgr* const pStreamMgr = c.GetStreamMgr();
  EXPECT_EQ(pStreamMgr, ZU::IZuStreamMgr::Get());
  EXPECT_EQ(c.GetMaxBufferLength(), 333u);
  EXPECT_FALSE(c.IsRenderingOffline());
  EXPECT_EQ(c.GetSampleRate(), 44321u);
  EXPECT_EQ(c.PostMonitorMessage("x", 0), ZU_NotImplemented);
  EXPECT_EQ(c.RegisterPlugin(ZuPluginTypeEffect, 0x1000, 1, nullptr, nullptr), ZU_InvalidParameter);  // company too big
  EXPECT_EQ(c.RegisterCodec(1, 77, nullptr, nullptr), ZU_InvalidParameter);                         // no functions
  EXPECT_EQ(c.RegisterGlobalCallback(ZuPluginTypeNone, 0, 0, NeverCalled, ZuGlobalCallbackLocation_Begin, nullptr),
            ZU_InvalidParameter);
  // The registration just above was refused, so this function and location are unknown and
  // removing them is an error, not a silent success.
  EXPECT_EQ(c.UnregisterGlobalCallback(NeverCalled, ZuGlobalCallbackLocation_Begin), ZU_InvalidParameter);
  EXPECT_EQ(c.GetAllocator(), &ZuFXMemAlloc::m_instanceUpper);
  EXPECT_EQ(c.SetRTPCValue(1, 0.5f, ZU_INVALID_GAME_OBJECT, 0, ZuCurveInterpolation_Linear, false), ZU_NotInitialized);
  const char data[3] = {1, 2, 3};
  EXPECT_EQ(c.SendPluginCustomGameData(0, ZU_INVALID_GAME_OBJECT, ZuPluginTypeEffect, 0, 1, data, 3),
            ZU_NotInitialized);
  EXPECT_EQ(c.ComputeAmbisonicsEncoding(0.f, 0.f, Config(4, ZU_ChannelConfigType_Ambisonic, 0), nullptr),
            ZU_InvalidParameter);
  EXPECT_EQ(c.ComputeWeightedAmbisonicsDecodingFromSampledSphere(nullptr, 1,
                                                                 Config(6, ZU_ChannelConfigType_Ambisonic, 0), nullptr),
            ZU_InvalidParameter);
  EXPECT_EQ(c.GetAcousticTexture(0xBADu), nullptr);
  ZuEmitterListenerPair pair;
  pair.m_uListenerID = 0x5151;  // not registered
  ZuReal32 az = 7.f, el = 7.f;
  EXPECT_EQ(c.ComputeSphericalCoordinates(pair, az, el), ZU_Fail);
  // Addresses are compared, not contents: the context must hand out the engine's live settings
  // objects, not copies.
  EXPECT_EQ(c.GetPlatformInitSettings(), &g_PDSettings);
  EXPECT_EQ(c.GetInitSettings(), &g_settings);
  ZuAudioSettings settings;
  EXPECT_EQ(c.GetAudioSettings(settings), ZU_NotInitialized);
  EXPECT_EQ(c.GetIDFromString("Footsteps"), ZU::SoundEngine::GetIDFromString("Footsteps"));
  EXPECT_EQ(c.PostEventSync(1, ZU_INVALID_GAME_OBJECT, 0, nullptr, nullptr, 0, nullptr, 0), 0u);

  std::vector<std::pair<std::string, ZuUInt64>> seams;
  // The vector is set before the probe goes in and detached after the probe is removed. Only two
  // calls are made in between, so the size check also shows that neither reports more than once.
  g_pSeamCalls = &seams;
  ZuSeamCalls::SetProbe(RecordSeam);
  // The event IDs 41 and 42 come back as the recorded arguments, which proves that each call
  // reached its own function with its first argument intact.
  EXPECT_EQ(c.PostMIDIOnEventSync(41, ZU_INVALID_GAME_OBJECT, nullptr, 0, false, 0, nullptr, nullptr, 0), 0u);
  EXPECT_EQ(c.StopMIDIOnEventSync(42, ZU_INVALID_GAME_OBJECT, 0), ZU_NotImplemented);
  ZuSeamCalls::SetProbe(nullptr);
  g_pSeamCalls = nullptr;
  // Stops the test on a wrong count, because the next lines index both entries.
  ASSERT_EQ(seams.size(), 2u);
  EXPECT_EQ(seams[0], (std::pair<std::string, ZuUInt64>("CZuGlobalPluginContext::PostMIDIOnEventSync", 41)));
  EXPECT_EQ(seams[1], (std::pair<std::string, ZuUInt64>("CZuGlobalPluginContext::StopMIDIOnEventSync", 42)));

  EXPECT_EQ(c.GetPlatformContext(), CZuLEngine::m_pPlatformContext);
  // The hash table accessor returns a more derived type; the cast brings it to the base pointer
  // that GetPluginService returns, so the two can be compared.
  EXPECT_EQ(c.GetPluginService(PluginServiceType_HashTable),
            static_cast<ZU::IZuPluginService*>(ZU::GetPluginServiceHashTable()));
  EXPECT_EQ(c.GetBufferTick(), 0u);
  {
    ZuTest::ScopedRandomState state(0);
    // The state steps to state * 6364136223846793005 + 1 and the draw is its top 31 bits. From 0
    // the new state is 1, and 1 >> 33 is 0.
    EXPECT_EQ(c.Random(), (ZuUInt32)((6364136223846793005ull * 0 + 1) >> 33));
    // Starts from 1, the state the first draw left behind. The next state is 6364136223846793006,
    // which shifted right by 33 gives 740882966.
    ZuUInt64 expected = 1;
    const ZuUInt32 second = ZuTest::ExpectedDraw(expected);
    EXPECT_EQ(c.Random(), second);
  }
  EXPECT_EQ(c.PassSampleData(data, 3, nullptr), ZU_InvalidParameter);
  ZuCaptureFile* pFile = nullptr;
  // Stopping with no capture file is accepted as a success, whereas passing data to a null file is
  // refused.
  EXPECT_EQ(c.StopCapture(pFile), ZU_Success);
  EXPECT_EQ(c.GetmsPerBufferTick(), 17u);
  EXPECT_EQ(c.GetPipelineCoreFrequency(), 44321u);
  EXPECT_EQ(c.GetNumOfSamplesPerFrame(), 333u);
  // Both arrays begin with the same fill, so the byte comparison also covers entries that neither
  // call writes.
  ZuReal32 volumes[4] = {-1.f, -1.f, -1.f, -1.f};
  c.ComputeSpeakerVolumesDirect(Config(1, ZU_ChannelConfigType_Standard, 0x4),
                                Config(2, ZU_ChannelConfigType_Standard, 0x3), 0.f, volumes);
  ZuReal32 direct[4] = {-1.f, -1.f, -1.f, -1.f};
  CZuSpeakerPan::GetSpeakerVolumesDirect(Config(1, ZU_ChannelConfigType_Standard, 0x4),
                                         Config(2, ZU_ChannelConfigType_Standard, 0x3), 0.f, direct);
  EXPECT_EQ(0, memcmp(volumes, direct, sizeof(volumes)));
  c.SetRTPCValueSync(1, 0.5f, ZU_INVALID_GAME_OBJECT, 0, ZuCurveInterpolation_Linear, false);  // no manager: nothing
  EXPECT_EQ(c.BeginInstrumentHook("zone"), nullptr);
  EXPECT_EQ(c.EndInstrumentHook("zone"), nullptr);
}

TEST_F(GlobalPluginContext, ServiceTypes) {
  ZU::IZuGlobalPluginContext* c = ZU::SoundEngine::GetGlobalPluginContext();
  // Known types must give the very object their accessor returns. The numbers 6, 65537 and
  // 0xFFFFFFFF belong to no service and must give null, not a neighbouring entry.
  const struct {
    ZuUInt32 type;
    ZU::IZuPluginService* expected;
  } cases[] = {
      {PluginServiceType_Mixer, ZU::GetPluginServiceMixer()},
      {PluginServiceType_RNG, ZU::GetPluginServiceRNG()},
      {PluginServiceType_AudioObjectAttenuation, ZU::GetPluginServiceAudioObjectAttenuation()},
      {PluginServiceType_AudioObjectPriority, ZU::GetPluginServiceAudioObjectPriority()},
      {PluginServiceType_HashTable, ZU::GetPluginServiceHashTable()},
      {PluginServiceType_Markers, ZU::GetPluginServiceMarkers()},
      {PrivatePluginServiceType_3DAudio, ZU::GetPluginService3DAudio()},
      {6, nullptr},
      {65537, nullptr},
      {0xFFFFFFFFu, nullptr},
  };
  for (const auto& tc : cases) EXPECT_EQ(c->GetPluginService(tc.type), tc.expected) << tc.type;
  // One object per type, whoever asks.
  EXPECT_EQ(ZU::GetPluginServiceRNG(), ZU::GetPluginServiceRNG());
}

// Checks that RandomSeed and CreateRNG both draw from the one engine-wide state, so a plug-in's
// use of them changes what later callers get.
TEST_F(GlobalPluginContext, RandomServiceAdvancesTheSharedGenerator) {
  ZU::IZuPluginServiceRNG* rng = ZU::GetPluginServiceRNG();
  {
    ZuTest::ScopedRandomState state(0);
    EXPECT_EQ(rng->RandomSeed(), 1ull);
    EXPECT_EQ(rng->RandomSeed(), 6364136223846793006ull);
    // Creating a generator costs one step of the shared state, and the new value becomes the seed
    // of the new generator.
    CZuRng own = rng->CreateRNG();
    // Unsigned 64-bit multiplication wraps modulo 2^64, exactly as the generator's does, so the
    // expected value needs no masking.
    const ZuUInt64 third = 6364136223846793006ull * 6364136223846793005ull + 1;
    EXPECT_EQ(own.GetSeed(), third);
    EXPECT_EQ(ZuTest::GetRandomState(), third);
    // The plug-in's generator goes on alone.
    own.Random();
    EXPECT_EQ(ZuTest::GetRandomState(), third);
  }
  // The context's draws never exceed ZU_RANDOM_MAX, whatever the state.
  ZU::IZuGlobalPluginContext* c = ZU::SoundEngine::GetGlobalPluginContext();
  // The states are the two extremes and the two values on either side of the top bit. The shift by
  // 33 leaves 31 bits, so the largest possible draw is 2^31 - 1 = 2147483647.
  for (ZuUInt64 s : {0ull, 0xFFFFFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull}) {
    ZuTest::ScopedRandomState state(s);
    for (int i = 0; i < 1000; ++i) ASSERT_LE(c->Random(), 2147483647u);
  }
}

// The back pair is 0x30 and the side pair 0x600. When only the back pair is present the context
// treats it as the side pair: 0x37 becomes 0x607. Both masks have five bits set, so the channel
// count still fits. With both pairs present, 0x637 stays as it is.
TEST_F(GlobalPluginContext, SpeakerVolumesDirectTakesALoneSurroundPairAsTheSidePair) {
  ZU::IZuGlobalPluginContext* c = ZU::SoundEngine::GetGlobalPluginContext();
  const ZuUInt32 kFront = 0x7;  // left, right, centre
  const struct {
    const char* name;
    ZuUInt32 channels, mask, expectedMask;
  } cases[] = {
      {"back only", 5, kFront | 0x30, kFront | 0x600},
      {"side only", 5, kFront | 0x600, kFront | 0x600},
      {"both", 7, kFront | 0x630, kFront | 0x630},
      {"neither", 3, kFront, kFront},
  };
  // Already has the side pair, so it needs no rewriting itself and any difference comes from the
  // layout under test on the other side.
  const ZuChannelConfig out51 = Config(5, ZU_ChannelConfigType_Standard, kFront | 0x600);
  for (const auto& tc : cases) {
    // The rewrite has to apply to the input and to the output layout, so each case runs once in
    // either position.
    for (bool bInputSide : {true, false}) {
      const ZuChannelConfig given = Config(tc.channels, ZU_ChannelConfigType_Standard, tc.mask);
      const ZuChannelConfig taken = Config(tc.channels, ZU_ChannelConfigType_Standard, tc.expectedMask);
      // Equal fills let the whole vectors be compared: entries that neither call touches match,
      // and a stray write by only one of them shows up.
      std::vector<ZuReal32> got(64, -3.f), want(64, -3.f);
      if (bInputSide) {
        c->ComputeSpeakerVolumesDirect(given, out51, 0.f, got.data());
        CZuSpeakerPan::GetSpeakerVolumesDirect(taken, out51, 0.f, want.data());
      } else {
        c->ComputeSpeakerVolumesDirect(out51, given, 0.f, got.data());
        CZuSpeakerPan::GetSpeakerVolumesDirect(out51, taken, 0.f, want.data());
      }
      EXPECT_EQ(got, want) << tc.name << (bInputSide ? " in" : " out");
    }
  }
  // An anonymous layout is not rewritten.
  const ZuChannelConfig anon = Config(2, ZU_ChannelConfigType_Anonymous, 0x30);
  std::vector<ZuReal32> got(16, -3.f), want(16, -3.f);
  c->ComputeSpeakerVolumesDirect(anon, out51, 0.f, got.data());
  CZuSpeakerPan::GetSpeakerVolumesDirect(anon, out51, 0.f, want.data());
  EXPECT_EQ(got, want);
}

TEST_F(GlobalPluginContext, WeightedAmbisonicDecoding) {
  ZU::IZuGlobalPluginContext* c = ZU::SoundEngine::GetGlobalPluginContext();
  // The fixture opens no tick of the temporary allocator and no audio frame runs here, so the test
  // opens the audio render tick itself before asking for a decoding.
  ZU::TempAlloc::BeginTick(ZU::TempAlloc::Type_AudioRender);
  // Gives the diagonal directions unit length, since 3 * s * s = 1; directions of any other length
  // are refused.
  const ZuReal32 s = 1.f / sqrtf(3.f);
  const ZuVector dirs[5] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {s, s, s}, {-s, s, -s}};
  const ZuChannelConfig foa = Config(4, ZU_ChannelConfigType_Ambisonic, 0);
  // Four harmonics by eight floats. The fill of -9 shows later which entries a call has written.
  std::vector<ZuReal32> m(4 * 8, -9.f);

  // Ambisonic channel counts are squares, (order + 1)^2, so 6 fits no order; 49 is a square, yet
  // its order of 6 is still refused. The 4097 case passes an array of only five directions, so the
  // count must be rejected before any direction is read.
  const struct {
    const char* name;
    const ZuVector* dirs;
    ZuUInt32 n;
    ZuChannelConfig cfg;
  } bad[] = {
      {"6 channels", dirs, 5, Config(6, ZU_ChannelConfigType_Ambisonic, 0)},
      {"49 channels", dirs, 5, Config(49, ZU_ChannelConfigType_Ambisonic, 0)},
      {"standard layout", dirs, 5, Config(4, ZU_ChannelConfigType_Standard, 0x33)},
      {"no direction", dirs, 0, foa},
      {"too many directions", dirs, 4097, foa},
  };
  for (const auto& tc : bad) {
    EXPECT_EQ(c->ComputeWeightedAmbisonicsDecodingFromSampledSphere(tc.dirs, tc.n, tc.cfg, m.data()),
              ZU_InvalidParameter)
        << tc.name;
  }
  // The first direction is valid and the second has length 0.9, so a check that looked only at the
  // first would miss it.
  const ZuVector notUnit[2] = {{1, 0, 0}, {0.9f, 0.f, 0.f}};
  EXPECT_EQ(c->ComputeWeightedAmbisonicsDecodingFromSampledSphere(notUnit, 2, foa, m.data()), ZU_InvalidParameter);
  // Holds after six refused calls: arguments are validated before the output is written.
  EXPECT_EQ(m[0], -9.f);  // untouched

  // The checks that follow read the matrix, so they make sense only after a success.
  ASSERT_EQ(c->ComputeWeightedAmbisonicsDecodingFromSampledSphere(dirs, 5, foa, m.data()), ZU_Success);
  // Row 0 (the omnidirectional harmonic, 1 everywhere) is 4 pi x its weight / n in every column;
  // rows are 8 floats long (5 padded to a multiple of 4), the padding 0.
  const ZuReal32 w0 = SpeakerPan::Ambisonics::GetReWeights(0)[0];
  // With a weight of 1 the value would be 4 * 3.14159265 / 5, about 2.513. The tolerance allows
  // for float rounding.
  for (ZuUInt32 j = 0; j < 5; ++j) EXPECT_NEAR(m[j], 4.f * 3.14159265f * w0 / 5.f, 1e-5f) << j;
  // Columns 5 to 7 of the four rows, 12 floats, held -9 before the call, so finding 0 proves that
  // the padding is written and not just skipped.
  for (ZuUInt32 row = 0; row < 4; ++row)
    for (ZuUInt32 j = 5; j < 8; ++j) EXPECT_EQ(m[row * 8 + j], 0.f) << row << "," << j;
  // The first-order rows follow each direction: the one straight ahead (engine z) and the one to the
  // side (engine x) weigh on different rows.
  EXPECT_NE(m[1 * 8 + 0], m[1 * 8 + 2]);
}

// Registration needs a create function, but this test only looks identities up and asks for no
// instance, so returning null is enough.
IZuPlugin* CreateNothing(IZuPluginMemAlloc*) { return nullptr; }
// Has the signature of both codec callbacks, so one function serves as the file source and the
// bank source creator.
CZuVPLSrcNode* CreateNoSource(CZuPBI*) { return nullptr; }

// A plug-in is identified by type, company and plug-in number together; a lookup must match all
// three.
TEST_F(GlobalPluginContext, RegisteredPluginsAndCodecsAreFoundByTheirIdentity) {
  // Declared before Init and destroyed at the end of the scope, so it covers the manager's whole
  // life from Init to Term.
  ZuTest::NoBuiltInPlugins noBuiltIns;
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  ZU::IZuGlobalPluginContext* c = ZU::SoundEngine::GetGlobalPluginContext();
  // A null parameter callback is accepted here, while RegisterCodec refuses a codec that has no
  // functions.
  ASSERT_EQ(ZU_Success, c->RegisterPlugin(ZuPluginTypeEffect, 12, 345, CreateNothing, nullptr));
  ASSERT_EQ(ZU_Success, c->RegisterCodec(12, 346, CreateNoSource, CreateNoSource));
  // The failing rows each differ from a registered identity in one part only: the type, the
  // company 13, or the numbers 344 and 347. The codec is looked up under the codec type although
  // RegisterCodec is given no type.
  const struct {
    ZuPluginType type;
    ZuUInt32 company, plugin;
    bool expected;
  } cases[] = {
      {ZuPluginTypeEffect, 12, 345, true},
      {ZuPluginTypeSource, 12, 345, false},  // another type
      {ZuPluginTypeEffect, 13, 345, false},
      {ZuPluginTypeEffect, 12, 344, false},
      {ZuPluginTypeCodec, 12, 346, true},
      {ZuPluginTypeCodec, 0, 1, true},  // the built-in PCM codec
      {ZuPluginTypeCodec, 12, 347, false},
  };
  for (const auto& tc : cases)
    EXPECT_EQ(ZU::SoundEngine::IsPluginRegistered(tc.type, tc.company, tc.plugin), tc.expected)
        << tc.type << " " << tc.company << " " << tc.plugin;
  // Has to come before TearDown, which shuts down the memory manager.
  CZuEffectsMgr::Term();
}

}  // namespace
