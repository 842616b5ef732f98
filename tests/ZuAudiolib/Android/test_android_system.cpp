// The Android system's JNI queries and the choices made from them.
#include <gtest/gtest.h>

#include <string.h>

#include "SoundEngine/ZuAudiolib/Android/ZuAndroidEngine.h"
#include "SoundEngine/ZuAudiolib/Android/ZuAndroidSystem.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "ZuTestJavaHost.h"
#include "support/ZuTestAndroidHost.h"

namespace {

using ZuTest::AndroidSettings;

// The asked frame count goes to the nearest multiple of the device buffer, and to at least one
// buffer. 512 on 192 is 2.67 buffers and gives 3 x 192 = 576; 512 on 240 is 2.13 and gives 480;
// 100 on 240 still gives one full 240.
TEST(AndroidSystem, FrameSizeRoundsToTheDeviceBuffer) {
  struct Case {
    ZuUInt32 asked;
    const char* device;
    ZuUInt32 expect;
  };
  // A device value of 100 is not taken as a buffer size: rounding would turn 512 into 500, but 512
  // is expected. Asking for 0 means one device buffer, 192 here, or 512 when the device value is
  // not taken.
  const Case cases[] = {{512, "192", 576}, {512, "240", 480}, {1024, "240", 960}, {100, "240", 240},
                        {512, "256", 512}, {512, "100", 512}, {0, "192", 192},    {0, "100", 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.asked) + " " + c.device);
    ZuTestJava::VM vm;
    vm.Update([&](ZuTestJava::World& w) { w.audioProperties["PROPERTY_OUTPUT_FRAMES_PER_BUFFER"] = c.device; });
    ZuPlatformInitSettings pd = AndroidSettings(vm);
    CZuAndroidSystem sys;
    ASSERT_EQ(sys.Init(pd), ZU_Success);
    ZuInitSettings init{};
    init.uNumSamplesPerFrame = c.asked;
    EXPECT_EQ(sys.FillSettingsWithDeviceDefaults(init, pd), ZU_Success);
    EXPECT_EQ(init.uNumSamplesPerFrame, c.expect);
    EXPECT_EQ(pd.uSampleRate, 48000u);
    sys.Term();
    // Checked after Term, when the attaches made by Init and by the queries must all be paired and
    // the global references given back.
    EXPECT_EQ(vm.Attaches(), vm.Detaches());
    EXPECT_EQ(vm.LiveGlobalRefs(), 0);
  }
}

// With the default API the level decides, 26 giving OpenSL ES and 27 AAudio, except for one maker
// whose name is compared with its case: "nubia" is refused at 33 while "Nubia" is not. An API
// named in the settings wins over both, so AAudio can be had at 26 and OpenSL ES at 33.
TEST(AndroidSystem, ApiLevelAndMakerChooseTheOutput) {
  struct Case {
    jint sdk;
    const char* maker;
    ZuAudioAPI api;
    bool expectAAudio;
  };
  const Case cases[] = {{26, "Google", ZuAudioAPI_Default, false}, {27, "Google", ZuAudioAPI_Default, true},
                        {33, "nubia", ZuAudioAPI_Default, false},  {33, "Nubia", ZuAudioAPI_Default, true},
                        {33, "Google", ZuAudioAPI_OpenSL_ES, false}, {26, "Google", ZuAudioAPI_AAudio, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sdk) + " " + c.maker + " " + std::to_string(c.api));
    ZuTestJava::VM vm;
    vm.Update([&](ZuTestJava::World& w) {
      w.sdkInt = c.sdk;
      w.manufacturer = c.maker;
    });
    ZuPlatformInitSettings pd = AndroidSettings(vm, c.api);
    CZuAndroidSystem sys;
    ASSERT_EQ(sys.Init(pd), ZU_Success);
    EXPECT_EQ(sys.ShouldAAudioBeUsed(), c.expectAAudio);
    ZuInitSettings init{};
    ASSERT_EQ(sys.FillSettingsWithDeviceDefaults(init, pd), ZU_Success);
    // The choice is also written back into the platform settings, so a default request leaves here
    // as a concrete API.
    EXPECT_EQ(pd.eAudioAPI, c.expectAAudio ? ZuAudioAPI_AAudio : ZuAudioAPI_OpenSL_ES);
    sys.Term();
  }
}

// Java failures differ in weight. An unreadable SDK_INT leaves the level at -1 and Init goes on;
// an unreadable maker or Build class fails Init. Either way the exception has to be cleared,
// because most JNI calls are not allowed while one is pending.
TEST(AndroidSystem, MissingOrThrowingJavaPartsGiveCodesAndLeaveNoException) {
  {
    ZuTestJava::VM vm;
    vm.Update([](ZuTestJava::World& w) { w.missing.insert("SDK_INT"); });
    CZuAndroidSystem sys;
    EXPECT_EQ(sys.Init(AndroidSettings(vm)), ZU_Success);
    EXPECT_EQ(sys.GetApiVersion(), -1);
    EXPECT_EQ(vm.ExceptionsPending(), 0);
    sys.Term();
  }
  for (const char* name : {"MANUFACTURER", "android/os/Build"}) {
    SCOPED_TRACE(name);
    ZuTestJava::VM vm;
    vm.Update([&](ZuTestJava::World& w) { w.throwing.insert(name), w.missing.insert(name); });
    CZuAndroidSystem sys;
    EXPECT_EQ(sys.Init(AndroidSettings(vm)), ZU_Fail);
    EXPECT_EQ(vm.ExceptionsPending(), 0);
    // Proves that an exception really was raised; without it, none pending would also hold if the
    // lookup had not been tried.
    EXPECT_GT(vm.ExceptionsRaised(), 0);
    sys.Term();
  }
  {
    ZuTestJava::VM vm;
    CZuAndroidSystem sys;
    ASSERT_EQ(sys.Init(AndroidSettings(vm)), ZU_Success);
    // The parts break only after a good Init, so what fails below is the single query and not the
    // set-up.
    vm.Update([](ZuTestJava::World& w) {
      w.throwing.insert("getSystemService");
      w.missing.insert("isMusicActive");
    });
    bool b = true;
    // A throwing getSystemService is reported as ZU_NoJavaVM, although the VM itself is there.
    EXPECT_EQ(sys.ReadBluetoothState(b), ZU_NoJavaVM);
    vm.Update([](ZuTestJava::World& w) { w.throwing.clear(); });
    // isMusicActive is still missing, since only the throwing set was cleared. That counts as no
    // music: the call succeeds and turns the preset true into false.
    EXPECT_EQ(sys.ReadUserMusicState(b), ZU_Success);
    EXPECT_FALSE(b);
    SpatializerSettings sp{};
    vm.Update([](ZuTestJava::World& w) { w.hasSpatializer = false; });
    EXPECT_EQ(sys.ReadSpatialAudioState(sp), ZU_Fail);
    EXPECT_EQ(vm.ExceptionsPending(), 0);
    sys.Term();
    EXPECT_EQ(vm.Attaches(), vm.Detaches());
  }
  ZuPlatformInitSettings noVM{};
  CZuAndroidSystem sys;
  EXPECT_EQ(sys.Init(noVM), ZU_NoJavaVM);
}

// At level 31 the answer is "not available" without a Java call. The host claims a spatializer and
// would throw if asked, so both a true result and a raised exception would give a wrong call away.
TEST(AndroidSystem, SpatializerIsNotAskedBelowApi32) {
  ZuTestJava::VM vm;
  vm.Update([](ZuTestJava::World& w) {
    w.sdkInt = 31;
    w.throwing.insert("getSpatializer");
    w.spatializerAvailable = true;
  });
  CZuAndroidSystem sys;
  ASSERT_EQ(sys.Init(AndroidSettings(vm)), ZU_Success);
  SpatializerSettings sp{};
  // Preset to true so that the test sees the query overwrite it, not just leave it alone.
  sp.isAvailable = true;
  EXPECT_EQ(sys.ReadSpatialAudioState(sp), ZU_Success);
  EXPECT_FALSE(sp.isAvailable);
  EXPECT_EQ(vm.ExceptionsRaised(), 0);
  vm.Update([](ZuTestJava::World& w) {
    w.sdkInt = 33;
    w.throwing.clear();
    w.spatializerEnabled = true;
    w.immersiveAudioLevel = 2;
  });
  sys.Term();
  // A fresh Init is needed after the host moves to level 33, for the system to work with the new
  // level.
  ASSERT_EQ(sys.Init(AndroidSettings(vm)), ZU_Success);
  EXPECT_EQ(sys.ReadSpatialAudioState(sp), ZU_Success);
  EXPECT_TRUE(sp.isAvailable && sp.isEnabled);
  // The host's level 2 is reported as 1, so this field is not a plain copy of the Java value.
  EXPECT_EQ(sp.immersiveLevel, 1);
  sys.Term();
}

// The last part of the native folder selects the split: "arm" skips the x86 APK listed first and
// takes split_config.arm.apk, whose inner folder is armeabi-v7a. For arm64 the APK name has an
// underscore, arm64_v8a, but the inner folder a hyphen, arm64-v8a.
TEST(AndroidSystem, LibraryFoldersNativeFirstThenTheSplitApk) {
  struct Case {
    const char* nativeDir;
    std::vector<std::string> splits;
    jint sdk;
    const char* expectLegacy;
    const char* expectSplit;
  };
  const Case cases[] = {
      {"/data/app/x/lib/arm", {"/data/app/x/split_config.x86.apk", "/data/app/x/split_config.arm.apk"}, 33,
       "/data/app/x/lib/arm/", "/data/app/x/split_config.arm.apk!/lib/armeabi-v7a/"},
      {"/data/app/x/lib/arm64/", {"/data/app/x/split_config.arm64_v8a.apk"}, 33, "/data/app/x/lib/arm64/",
       "/data/app/x/split_config.arm64_v8a.apk!/lib/arm64-v8a/"},
      {"/data/app/x/lib/arm", {"/data/app/x/split_config.arm.apk"}, 20, "/data/app/x/lib/arm/", ""},
      {"/data/app/x/lib/arm", {}, 33, "/data/app/x/lib/arm/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nativeDir);
    ZuTestJava::VM vm;
    vm.Update([&](ZuTestJava::World& w) {
      w.nativeLibraryDir = c.nativeDir;
      w.splitSourceDirs = c.splits;
      w.sdkInt = c.sdk;
    });
    CZuAndroidSystem sys;
    ASSERT_EQ(sys.Init(AndroidSettings(vm)), ZU_Success);
    // Left uninitialised on purpose of the checks below: with no split, or at level 20, the call
    // must itself write an empty string into the second buffer. The first one ends in exactly one
    // slash, whether or not the host's folder had it.
    char legacy[1024], split[1024];
    EXPECT_TRUE(sys.FindAllDllPaths(legacy, split));
    EXPECT_STREQ(legacy, c.expectLegacy);
    EXPECT_STREQ(split, c.expectSplit);
    sys.Term();
  }
  ZuTestJava::VM vm;
  vm.Update([](ZuTestJava::World& w) { w.missing.insert("nativeLibraryDir"); });
  CZuAndroidSystem sys;
  ASSERT_EQ(sys.Init(AndroidSettings(vm)), ZU_Success);
  char legacy[1024], split[1024];
  // Without the native folder there is nothing to derive the platform from, and the result is
  // false.
  EXPECT_FALSE(sys.FindAllDllPaths(legacy, split));
  EXPECT_EQ(vm.ExceptionsPending(), 0);
  sys.Term();
}

// Nested scopes on one thread: only the scope that attached detaches, each pops the frame it pushed.
TEST(AndroidSystem, JNIScopeAttachesOnlyAThreadThatIsNotAttached) {
  ZuTestJava::VM vm;
  {
    ZUPLATFORM::CZuJNIThread outer(vm.Get(), 20);
    ASSERT_NE(outer.Env(), nullptr);
    EXPECT_EQ(vm.Attaches(), 1);
    EXPECT_EQ(vm.LocalFrameDepth(), 1);
    {
      // No frame size is given here, so no local frame is pushed and the depth stays at the outer
      // scope's 1.
      ZUPLATFORM::CZuJNIThread inner(vm.Get());
      EXPECT_EQ(inner.Env(), outer.Env());
      EXPECT_EQ(vm.LocalFrameDepth(), 1);
    }
    // The inner scope has ended by now. Had it detached the thread, the outer scope's Env would be
    // invalid for the rest of its life.
    EXPECT_EQ(vm.Detaches(), 0);
  }
  EXPECT_EQ(vm.Detaches(), 1);
  EXPECT_EQ(vm.LocalFrameDepth(), 0);
  // A Java thread of the host's: used as it is, never detached.
  vm.MarkThreadAttached(true);
  { ZUPLATFORM::CZuJNIThread java(vm.Get()); }
  // Both counts still stand at 1 from the first block, so the scope on the already attached thread
  // added nothing.
  EXPECT_EQ(vm.Attaches(), 1);
  EXPECT_EQ(vm.Detaches(), 1);
  vm.MarkThreadAttached(false);
  // A null VM gives a null Env even when a frame of 5 is asked for, so callers have to test Env
  // before using it.
  ZUPLATFORM::CZuJNIThread none(nullptr, 5);
  EXPECT_EQ(none.Env(), nullptr);
}

// The program's own VM stays while tests make theirs: each system reads the VM it was given.
TEST(AndroidSystem, SeveralVMsAnswerEachFromItsOwnValues) {
  ZuTestJava::VM& host = ZuTestJava::HostVM();
  ZuTestJava::VM old;
  old.Update([](ZuTestJava::World& w) {
    w.sdkInt = 26;
    w.manufacturer = "nubia";
  });
  CZuAndroidSystem a, b;
  ASSERT_EQ(a.Init(AndroidSettings(old)), ZU_Success);
  ASSERT_EQ(b.Init(AndroidSettings(host)), ZU_Success);
  ZuInitSettings init{};
  ZuPlatformInitSettings pd = AndroidSettings(host);
  ASSERT_EQ(b.FillSettingsWithDeviceDefaults(init, pd), ZU_Success);
  // Read after the second system has been set up and queried: a value shared between the two would
  // show 33 here instead of 26.
  EXPECT_EQ(a.GetApiVersion(), 26);
  EXPECT_STREQ(a.GetDeviceManufacturer(), "nubia");
  EXPECT_EQ(b.GetApiVersion(), 33);
  EXPECT_STREQ(b.GetDeviceManufacturer(), "Google");
  EXPECT_EQ(b.GetDeviceFramesPerBuffer(), 512u);
  EXPECT_EQ(b.GetDeviceSampleRate(), 48000u);
  // An initialised system holds one global reference in its own VM until Term.
  EXPECT_EQ(old.LiveGlobalRefs(), 1);
  a.Term();
  b.Term();
  EXPECT_EQ(old.LiveGlobalRefs(), 0);
  EXPECT_EQ(host.LiveGlobalRefs(), 0);
}

TEST(AndroidSystem, EngineInterfaceAnswers) {
  ZuInitSettings init{};
  ZuPlatformInitSettings pd{};
  init.uNumSamplesPerFrame = 1024;
  pd.uSampleRate = 44100;
  EXPECT_EQ(ZU::SoundEngine::GetFastPathSettings(init, pd), ZU_Success);
  // The values asked for, 1024 and 44100, are replaced by 0 although the call reports success, so
  // a caller can't count on its input being kept.
  EXPECT_EQ(init.uNumSamplesPerFrame, 0u);
  EXPECT_EQ(pd.uSampleRate, 0u);
  EXPECT_EQ(ZU::SoundEngine::GetDeviceSpatialAudioSupport(0), ZU_NotCompatible);
  EXPECT_EQ(ZU::SoundEngine::GetFenvoOpenSLInterface(), nullptr);
  char sz[8];
  ZUPLATFORM::SafeStrCpy(sz, "abcdefghij", sizeof(sz));
  // Eight bytes hold seven characters and the terminator, so the ten letters are cut after "g".
  EXPECT_STREQ(sz, "abcdefg");
}

}  // namespace
