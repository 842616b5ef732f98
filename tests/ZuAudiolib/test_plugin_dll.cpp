// Plug-in libraries: file names of libraries, loading the test library through RegisterPluginDLL and
// running its plug-ins through each interface, and the names and files that must be refused.
#include <gtest/gtest.h>

#include "support/ZuTestBuiltInPlugins.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectContext.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuPluginDLL.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

namespace {

// The buffer is filled with X and is 8 bytes longer than the length passed on, so a missing
// terminator is not hidden by zeros and shows as a string that is too long. in_uMax must be at
// least 1, the room for the terminator.
std::string FullPath(size_t in_uMax, const char* in_pszName, const char* in_pszFolder) {
  std::vector<char> buf(in_uMax + 8, 'X');
  CZuLEngine::GetPluginDLLFullPath(buf.data(), in_uMax, in_pszName, in_pszFolder);
  EXPECT_LT(strlen(buf.data()), in_uMax) << "terminated within the length";
  return buf.data();
}

// Falls back to the working directory when the environment variable is not set.
const char* PluginDir() {
  const char* p = getenv("FENVO_TEST_PLUGIN_DIR");
  return p ? p : ".";
}

// Each test is also a leak check: the live allocations after the effects manager has ended must
// equal those counted before the test body.
class PluginDLL : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_baseline = MemHooks::LiveCount();
  }
  void TearDown() override {
    // The effects manager must end before the count, since what it holds for registered plug-ins
    // would otherwise look leaked, and the count must be read before the memory manager ends.
    CZuEffectsMgr::Term();
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  long m_baseline = 0;
  ZuTest::NoBuiltInPlugins m_noBuiltIns;  // counts and lists here are the tests' own
};

TEST_F(PluginDLL, FileNamesOfLibrariesAreCutToTheBufferAndAlwaysTerminated) {
  EXPECT_EQ("plugins/libFoo.so", FullPath(1024, "Foo", "plugins"));
  EXPECT_EQ("plugins/libFoo.so", FullPath(1024, "Foo", "plugins/"));
  EXPECT_EQ("libFoo.so", FullPath(1024, "Foo", nullptr)) << "no folder at all";
  EXPECT_EQ("libFoo.so", FullPath(1024, "Foo", "")) << "an empty folder is none, not the root";
  // From here on a null folder means the one given to Init, while the checks above ran without
  // any.
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init("reg"));
  EXPECT_EQ("reg/libFoo.so", FullPath(1024, "Foo", nullptr));
  EXPECT_EQ("plugins/libFoo.so", FullPath(1024, "Foo", "plugins")) << "a given folder goes first";
  const std::string full = "plugins/libFoo.so";
  // The full name has 17 characters, so n runs from 1 to 18. A length of 1 leaves only the
  // terminator, 8 gives "plugins", and 18 is the first that holds the whole name.
  for (size_t n = 1; n <= full.size() + 1; ++n) {
    const std::string cut = FullPath(n, "Foo", "plugins");
    EXPECT_EQ(full.substr(0, n - 1), cut) << n;
  }
}

TEST_F(PluginDLL, TheTestLibraryRegistersItsListAndRunsThroughEachInterface) {
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::RegisterPluginDLL("ZuTestPlugin", PluginDir()));
  EXPECT_EQ(nullptr, g_pZUPluginList) << "the library's records went on its own list";
  // The plug-in type is part of a merged ID, and these values must match what the test library
  // registers.
  const ZuUInt32 kInPlace = CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 64, 1);
  const ZuUInt32 kOutOfPlace = CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 64, 2);
  const ZuUInt32 kSource = CZuEffectsMgr::GetMergedID(ZuPluginTypeSource, 64, 3);
  const ZuUInt32 kCodec = CZuEffectsMgr::GetMergedID(ZuPluginTypeCodec, 64, 4);
  EXPECT_NE(nullptr, CZuEffectsMgr::GetEffectTypeRecord(CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 64, 5)))
      << "registered by the library's callback through the context";

  CZuVPLSrcCbxNode voice;
  // The sound and playing IDs are arbitrary but distinct, and the in-place effect writes them into
  // its first two samples, which shows that the context reached the library.
  voice.m_soundID = 1234;
  voice.m_playingID = 77;
  voice.m_fDownstreamGainDB = 0.f;
  CZuInsertFXContext context;
  context.Init(&voice, 0);
  ZuAudioFormat format;
  format.SetAll(48000, ZuChannelConfig{2, 1, 3}, 32, 8, ZU_FLOAT, ZU_NONINTERLEAVED);

  float in[2 * 8], out[2 * 8] = {};
  // The input is 1 to 16, with the first channel in elements 0 to 7 and the second in 8 to 15.
  for (int i = 0; i < 16; ++i) in[i] = (float)(i + 1);
  ZuAudioBuffer bufIn, bufOut;
  bufIn.AttachContiguousDeinterleavedData(in, 8, 8, format.channelConfig);
  // The output starts with no valid frames, so the count checked later comes from the effect
  // alone.
  bufOut.AttachContiguousDeinterleavedData(out, 8, 0, format.channelConfig);

  {
    IZuPlugin* p = nullptr;
    ZuPluginInfo info;
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::Alloc(kInPlace, p, info));
    EXPECT_EQ(ZU::Monitor::ErrorCode_NoError, CZuEffectsMgr::ValidatePluginInfo(kInPlace, ZuPluginTypeEffect, info));
    ASSERT_TRUE(info.bIsInPlace);
    IZuInPlaceEffectPlugin* pFx = static_cast<IZuInPlaceEffectPlugin*>(p);
    // Each effect gets its own copy, so nothing an Init does to the format carries over to the
    // next.
    ZuAudioFormat f = format;
    ASSERT_EQ(ZU_Success, pFx->Init(&ZuFXMemAlloc::m_instanceLower, &context, nullptr, f));
    pFx->Execute(&bufIn);
    EXPECT_EQ(1234.f, in[0]) << "the node ID came through the context";
    EXPECT_EQ(77.f, in[1]) << "the playing ID came through the voice information";
    // The effect halves its input: element 2 held 3 and becomes 1.5, and element 8 held 9 and
    // becomes 4.5.
    EXPECT_EQ(1.5f, in[2]);
    EXPECT_EQ(4.5f, in[8]) << "second channel halved";
    EXPECT_EQ(ZU_DataReady, pFx->TimeSkip(8));
    EXPECT_EQ(ZU_Success, p->Term(&ZuFXMemAlloc::m_instanceLower));
  }
  {
    IZuPlugin* p = nullptr;
    ZuPluginInfo info;
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::Alloc(kOutOfPlace, p, info));
    ASSERT_FALSE(info.bIsInPlace);
    IZuOutOfPlaceEffectPlugin* pFx = static_cast<IZuOutOfPlaceEffectPlugin*>(p);
    ZuAudioFormat f = format;
    ASSERT_EQ(ZU_Success, pFx->Init(&ZuFXMemAlloc::m_instanceLower, &context, nullptr, f));
    // The input offset is 6 of 8 valid frames, so two frames remain. The input is what the
    // in-place effect left: element 6 is 3.5 and comes out as 7, and element 15 is 8 and comes out
    // as 16 at index 9, the second frame of the second channel.
    pFx->Execute(&bufIn, 6, &bufOut);
    EXPECT_EQ(2u, bufOut.uValidFrames);
    EXPECT_EQ(2.f * in[6], out[0]);
    EXPECT_EQ(2.f * in[15], out[9]);
    // TimeSkip takes the count by reference and rewrites it, here from 10 to 5.
    ZuUInt32 frames = 10;
    EXPECT_EQ(ZU_DataReady, pFx->TimeSkip(frames));
    EXPECT_EQ(5u, frames);
    p->Term(&ZuFXMemAlloc::m_instanceLower);
  }
  {
    IZuPlugin* p = nullptr;
    ZuPluginInfo info;
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::Alloc(kSource, p, info));
    EXPECT_EQ(ZU::Monitor::ErrorCode_NoError, CZuEffectsMgr::ValidatePluginInfo(kSource, ZuPluginTypeSource, info));
    // The same information is checked against a wrong type: a source must not pass as an effect.
    EXPECT_EQ(ZU::Monitor::ErrorCode_PluginExecutionInvalid,
              CZuEffectsMgr::ValidatePluginInfo(kSource, ZuPluginTypeEffect, info));
    EXPECT_FALSE(p->SupportMediaRelocation());
    EXPECT_EQ(ZU_NotImplemented, p->RelocateMedia(nullptr, nullptr));
    p->Term(&ZuFXMemAlloc::m_instanceLower);
  }
  // One codec ID serves both files and banks, and the source type picks which of the two is made.
  CZuVPLSrcNode* pFile = CZuEffectsMgr::AllocCodecSrc(nullptr, SrcTypeFile, kCodec);
  CZuVPLSrcNode* pBank = CZuEffectsMgr::AllocCodecSrc(nullptr, SrcTypeMemory, kCodec);
  EXPECT_NE(nullptr, pFile);
  EXPECT_NE(nullptr, pBank);
  EXPECT_NE(pFile, pBank);
  // The three instances ended above must have given back all plug-in memory, including the source,
  // which was never initialised.
  EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_ProcessingPlugin));
}

TEST_F(PluginDLL, TheFolderComesFromTheCallOrTheSettingsElseNoneIsFound) {
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  // With no folder in the settings, a null and an empty folder are both answered as a missing
  // path, not as a missing file.
  EXPECT_EQ(ZU_DLLPathNotFound, ZU::SoundEngine::RegisterPluginDLL("ZuTestPlugin", nullptr));
  EXPECT_EQ(ZU_DLLPathNotFound, ZU::SoundEngine::RegisterPluginDLL("ZuTestPlugin", ""));
  // A second Init replaces the folder without a Term in between, and the calls below leave the
  // folder out to rely on it.
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(PluginDir()));
  EXPECT_EQ(ZU_Success, ZU::SoundEngine::RegisterPluginDLL("ZuTestPlugin"));
  EXPECT_EQ(ZU_FileNotFound, ZU::SoundEngine::RegisterPluginDLL("ZuNoSuchPlugin"));
  // This differs from the line above in its result: the file is there but is refused as a plug-in
  // library.
  EXPECT_EQ(ZU_InvalidFile, ZU::SoundEngine::RegisterPluginDLL("ZuTestNoList"));
}

TEST_F(PluginDLL, NamesThatAreNotPlainFileNamesAreRefusedBeforeAnyOpen) {
  // Each bad name, were it turned into a path, would reach a working copy of the test library.
  char dirTemplate[] = "/tmp/fenvo_plugin_dll_XXXXXX";
  // mkdtemp writes the final name over the X characters, so the template has to be a writable
  // array.
  ASSERT_NE(nullptr, mkdtemp(dirTemplate));
  const std::string dir = dirTemplate;
  char real[4096];
  // The links need an absolute target, because a relative one would be resolved from the link's
  // own folder.
  ASSERT_NE(nullptr, realpath((std::string(PluginDir()) + "/libZuTestPlugin.so").c_str(), real));
  ASSERT_EQ(0, mkdir((dir + "/lib..").c_str(), 0700));
  ASSERT_EQ(0, mkdir((dir + "/liba").c_str(), 0700));
  // With "lib" in front and ".so" behind, the name "../x" leads to this link and "a/b" to the next
  // one, so a missing name check would load a real library.
  ASSERT_EQ(0, symlink(real, (dir + "/lib../x.so").c_str()));
  ASSERT_EQ(0, symlink(real, (dir + "/liba/b.so").c_str()));
  ASSERT_EQ(0, symlink(real, (dir + "/libok.so").c_str()));

  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  const std::string tooLong(1100, 'n');
  // The 7 characters are "/lib" and ".so". The name is shorter than 1024, but the whole path comes
  // to exactly 1024 characters and leaves no room for a terminator in a buffer of that size.
  const std::string fitsButPathDoesNot(1024 - dir.size() - 7, 'n');
  for (const std::string& name : {std::string("../x"), std::string("a/b"), std::string(""), std::string(".."),
                                  std::string("."), std::string("ok\\x"), std::string("o k"), tooLong,
                                  fitsButPathDoesNot}) {
    EXPECT_EQ(ZU_InvalidParameter, ZU::SoundEngine::RegisterPluginDLL(name.c_str(), dir.c_str())) << name;
  }
  EXPECT_EQ(ZU_InvalidParameter, ZU::SoundEngine::RegisterPluginDLL(nullptr, dir.c_str()));
  EXPECT_EQ(0u, CZuEffectsMgr::NumRegisteredFX()) << "nothing was opened and registered";
  // This is the control: the folder and the links work, so the refusals above were due to the
  // names.
  EXPECT_EQ(ZU_Success, ZU::SoundEngine::RegisterPluginDLL("ok", dir.c_str())) << "the same file by a plain name";
  EXPECT_EQ(4u, CZuEffectsMgr::NumRegisteredFX()) << "two effects, the source and the effect its callback adds";

  // The links go first, because rmdir removes only empty folders.
  unlink((dir + "/lib../x.so").c_str());
  unlink((dir + "/liba/b.so").c_str());
  unlink((dir + "/libok.so").c_str());
  rmdir((dir + "/lib..").c_str());
  rmdir((dir + "/liba").c_str());
  rmdir(dir.c_str());
}

}  // namespace
