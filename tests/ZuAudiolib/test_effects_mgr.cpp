// Plug-in registry: keys, first registration wins, registration callbacks, creation through the
// allocators, plug-in checks, refused keys, and allocation failures while registering.
#include <gtest/gtest.h>

#include "support/ZuTestBuiltInPlugins.h"

#include <string.h>

#include <vector>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcNode.h"
#include "ZU/SoundEngine/Common/ZuGlobalCallbacks.h"
#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"
#include "support/ZuTestMemHooks.h"

using ZuTest::MemHooks;

namespace {

// Set by CreateTagged, so that a test can see which allocator the registry handed to the creation
// function.
IZuPluginMemAlloc* g_pLastAllocator = nullptr;
// The numbers of the OnRegister callbacks in the order they ran.
std::vector<int> g_callbacks;

// A plug-in reporting what the test sets.
class TestPlugin : public IZuPlugin {
 public:
  // The tag names the creation function that made the object, which shows which of several records
  // with one key was kept.
  explicit TestPlugin(int in_tag) : m_tag(in_tag) {}
  // The object was built with placement new in allocator memory, so it is destroyed by hand and
  // its block goes back to the allocator. The caller must pass the allocator it was created with.
  ZURESULT Term(IZuPluginMemAlloc* in_pAllocator) override {
    this->~TestPlugin();
    in_pAllocator->Free(this);
    return ZU_Success;
  }
  ZURESULT Reset() override { return ZU_Success; }
  // Fills in three fields and leaves the others as the caller set them, which a later test relies
  // on. It reports an effect even when registered as a source.
  ZURESULT GetPluginInfo(ZuPluginInfo& out_info) override {
    out_info.eType = ZuPluginTypeEffect;
    out_info.uBuildVersion = ZU_PLUGIN_BUILD_VERSION;
    out_info.bIsInPlace = false;
    return ZU_Success;
  }
  int m_tag;
};

// Creation callbacks are plain function pointers without user data, so the tag is a template
// argument and each tag yields a function of its own. A failed allocation gives null.
template <int TAG>
IZuPlugin* CreateTagged(IZuPluginMemAlloc* in_pAllocator) {
  g_pLastAllocator = in_pAllocator;
  void* p = in_pAllocator->Malloc(sizeof(TestPlugin), __FILE__, __LINE__);
  return p ? new (p) TestPlugin(TAG) : nullptr;
}

// A creation function that exists but returns null, as opposed to a record whose function pointer
// is null.
IZuPlugin* CreateNothing(IZuPluginMemAlloc*) { return nullptr; }
IZuPluginParam* CreateNoParam(IZuPluginMemAlloc*) { return nullptr; }

// The cookie has to equal N, so a record using OnRegister<4> must also pass 4 as its cookie.
template <int N>
void OnRegister(ZU::IZuGlobalPluginContext* in_pContext, ZuGlobalCallbackLocation in_eLocation, void* in_pCookie) {
  EXPECT_NE(nullptr, in_pContext);
  EXPECT_EQ(ZuGlobalCallbackLocation_Register, in_eLocation);
  EXPECT_EQ((void*)(ZuUIntPtr)N, in_pCookie);
  g_callbacks.push_back(N);
}

// Registers another plug-in through the context it is handed.
void RegisterThroughContext(ZU::IZuGlobalPluginContext* in_pContext, ZuGlobalCallbackLocation, void*) {
  // Runs while RegisterPluginList is still walking its list, so the registry must accept a new
  // plug-in in the middle of that walk.
  EXPECT_EQ(ZU_Success, in_pContext->RegisterPlugin(ZuPluginTypeEffect, 7, 77, CreateTagged<77>, nullptr));
}

// AtFrame is hooked by the register callback and AtOtherFrame by the test itself; the address
// tells which of the two records remains.
void AtFrame(ZU::IZuGlobalPluginContext*, ZuGlobalCallbackLocation, void*) {}
void AtOtherFrame(ZU::IZuGlobalPluginContext*, ZuGlobalCallbackLocation, void*) {}
// Hooks two locations, as the meter and recorder records do.
void HookFrames(ZU::IZuGlobalPluginContext* in_pContext, ZuGlobalCallbackLocation in_eLocation, void*) {
  if (in_eLocation != ZuGlobalCallbackLocation_Register) return;
  // One call with two location bits puts a record into two lists, and both must be emptied when
  // the registry ends.
  EXPECT_EQ(ZU_Success, in_pContext->RegisterGlobalCallback(ZuPluginTypeEffect, 0, 9, AtFrame,
                                                            ZuGlobalCallbackLocation_BeginRender |
                                                                ZuGlobalCallbackLocation_Term,
                                                            nullptr));
}

// Counts constructed minus destroyed codecs, which shows a missing destructor call that the memory
// count alone would not.
int g_codecsAlive = 0;
// The codecs decode nothing; their tests look at creation and destruction.
class TestFileCodec : public IZuFileCodec {
 public:
  TestFileCodec() { ++g_codecsAlive; }
  ~TestFileCodec() override { --g_codecsAlive; }
  ZURESULT DecodeFile(ZuUInt8*, ZuUInt32, const ZuUInt8*, ZuUInt32, ZuUInt32& out_uSizeWritten) override {
    out_uSizeWritten = 0;
    return ZU_Fail;
  }
};
class TestGrainCodec : public IZuGrainCodec {
 public:
  TestGrainCodec() { ++g_codecsAlive; }
  ~TestGrainCodec() override { --g_codecsAlive; }
  ZURESULT Init(ZuUInt8*, ZuUInt32) override { return ZU_Fail; }
  void GetBuffer(ZuAudioBuffer&) override {}
  void ReleaseBuffer() override {}
  ZURESULT SeekTo(ZuUInt32) override { return ZU_Fail; }
  void Term() override {}
};
// Allocates in the Processing category because FreeFileCodec and FreeGrainCodec give the memory
// back there.
template <class T>
T* NewCodec() {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(T));
  return p ? new (p) T() : nullptr;
}
IZuFileCodec* CreateFileCodec() { return NewCodec<TestFileCodec>(); }
IZuGrainCodec* CreateGrainCodec() { return NewCodec<TestGrainCodec>(); }

// Two made-up addresses that are compared and never dereferenced. They differ, so the result shows
// which creation function was called.
CZuVPLSrcNode* FileSrc(CZuPBI*) { return reinterpret_cast<CZuVPLSrcNode*>(0x1000); }
CZuVPLSrcNode* BankSrc(CZuPBI*) { return reinterpret_cast<CZuVPLSrcNode*>(0x2000); }

// Fills one record and leaves the link to the next to Chain. The cookie is passed as a number and
// stored as a pointer.
ZU::PluginRegistration Record(ZuPluginType in_eType, ZuUInt32 in_company, ZuUInt32 in_plugin,
                              ZuCreatePluginCallback in_create, ZuGlobalCallbackFunc in_cb = nullptr,
                              ZuUIntPtr in_cookie = 0) {
  ZU::PluginRegistration r;
  r.m_eType = in_eType;
  r.m_ulCompanyID = in_company;
  r.m_ulPluginID = in_plugin;
  r.m_pCreateFunc = in_create;
  r.m_pRegisterCallback = in_cb;
  r.m_pRegisterCallbackCookie = (void*)in_cookie;
  return r;
}

// A codec record has no plug-in creation function. Its descriptor holds the file source and bank
// source functions, and the file codec and grain codec functions stay null.
ZU::PluginRegistration CodecRecord(ZuUInt32 in_company, ZuUInt32 in_plugin, ZuCreateFileSourceCallback in_file,
                                   ZuCreateBankSourceCallback in_bank, ZuGlobalCallbackFunc in_cb = nullptr,
                                   ZuUIntPtr in_cookie = 0) {
  ZU::PluginRegistration r = Record(ZuPluginTypeCodec, in_company, in_plugin, nullptr, in_cb, in_cookie);
  r.m_CodecDescriptor = ZuCodecDescriptor{in_file, in_bank, nullptr, nullptr};
  return r;
}

// Links the records in order into a list.
ZU::PluginRegistration* Chain(std::vector<ZU::PluginRegistration>& io_records) {
  // The links point into the vector's own storage, so the vector must not grow or go away while
  // the list is in use. The last record ends the list with null, and an empty vector gives a null
  // list.
  for (size_t i = 0; i + 1 < io_records.size(); ++i) io_records[i].pNext = &io_records[i + 1];
  if (!io_records.empty()) io_records.back().pNext = nullptr;
  return io_records.empty() ? nullptr : &io_records[0];
}

// Creates the plug-in for a key, reads its tag and destroys it again; -1 means that creation
// failed. The cast holds only for keys registered with a CreateTagged function.
int TagOf(ZuUInt32 in_key) {
  IZuPlugin* p = nullptr;
  ZuPluginInfo info;
  if (CZuEffectsMgr::Alloc(in_key, p, info) != ZU_Success) return -1;
  const int tag = static_cast<TestPlugin*>(p)->m_tag;
  p->Term(&ZuFXMemAlloc::m_instanceLower);
  return tag;
}

class EffectsMgr : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_baseline = MemHooks::LiveCount();
    g_callbacks.clear();
    g_pLastAllocator = nullptr;
  }
  void TearDown() override {
    // Some tests have already ended the registry themselves, so Term must also work when nothing
    // is left to release.
    CZuEffectsMgr::Term();
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  long m_baseline = 0;
  ZuTest::NoBuiltInPlugins m_noBuiltIns;  // counts and lists here are the tests' own
};

TEST_F(EffectsMgr, KeysMergeTypeCompanyAndPluginAndThePCMCodecIsThereAfterInitWithAnEmptyList) {
  // The type takes the low 4 bits, the company the next 12 and the plug-in the upper 16. For
  // effect type 3, company 0xFF and plug-in 0xAB that is 0xAB0000 + 0xFF0 + 3 = 0xAB0FF3.
  EXPECT_EQ(0x10001u, CZuEffectsMgr::GetMergedID(ZuPluginTypeCodec, 0, 1));
  EXPECT_EQ(0x00AB0FF3u, CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 0xFF, 0xAB));
  // The counts below hold only if no record is linked into the global list before Init.
  ASSERT_EQ(nullptr, g_pZUPluginList);
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  const ZuCodecDescriptor* pPCM = CZuEffectsMgr::GetCodecDescriptor(0x10001);
  ASSERT_NE(nullptr, pPCM);
  EXPECT_EQ(&CreateSrcMediaNodePCM, pPCM->pFileSrcCreateFunc);
  EXPECT_EQ(&CreateSrcMediaNodePCM, pPCM->pBankSrcCreateFunc);
  // A media source of the processing category, bound to its instance.
  CZuPBI pbi;
  CZuVPLSrcNode* pSrc = CZuEffectsMgr::AllocCodecSrc(&pbi, SrcTypeMemory, 0x10001);
  ASSERT_NE(nullptr, pSrc);
  EXPECT_EQ(&pbi, pSrc->GetContext());
  EXPECT_EQ(1, MemHooks::LiveCount(ZuMemID_Processing));
  // The source was built inside registry memory, so it is destroyed by hand and then freed in the
  // Processing category.
  pSrc->~CZuVPLSrcNode();
  ZU::MemoryMgr::Free(ZuMemID_Processing, pSrc);
  // The PCM entry can create sources but has no file or grain codec, so both requests give null.
  EXPECT_EQ(nullptr, CZuEffectsMgr::AllocFileCodec(0x10001));
  EXPECT_EQ(nullptr, CZuEffectsMgr::AllocGrainCodec(0x10001));
  EXPECT_EQ(nullptr, CZuEffectsMgr::GetPluginDLLPath());
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr)) << "a second Init registers the codec once";
  EXPECT_EQ(1u, CZuEffectsMgr::NumRegisteredCodecs());
}

// A folder with or without its slash gives the same path. Term must clear the path, or the second
// round would start with the one from the first.
TEST_F(EffectsMgr, TheFolderGetsOneFinalSlash) {
  for (const char* folder : {"plugins", "plugins/"}) {
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(folder));
    EXPECT_STREQ("plugins/", CZuEffectsMgr::GetPluginDLLPath());
    CZuEffectsMgr::Term();
    EXPECT_EQ(nullptr, CZuEffectsMgr::GetPluginDLLPath());
  }
}

TEST_F(EffectsMgr, TheFirstRecordOfAKeyWinsAndBothCallbacksRun) {
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  // Effect and source share their IDs but differ in type, so both are kept. The second effect and
  // the second codec repeat a key and lose.
  std::vector<ZU::PluginRegistration> list = {
      Record(ZuPluginTypeEffect, 5, 9, CreateTagged<1>, OnRegister<1>, 1),
      Record(ZuPluginTypeEffect, 5, 9, CreateTagged<2>, OnRegister<2>, 2),
      Record(ZuPluginTypeSource, 5, 9, CreateTagged<3>, nullptr),  // same IDs, other type: its own key
      CodecRecord(5, 9, FileSrc, BankSrc, OnRegister<4>, 4),
      CodecRecord(5, 9, BankSrc, FileSrc, OnRegister<5>, 5),
  };
  EXPECT_EQ(ZU_Success, CZuEffectsMgr::RegisterPluginList(Chain(list)));
  // Numbers 2 and 5 belong to the losing duplicates: their callbacks run even though their records
  // are not stored. The source has no callback.
  EXPECT_EQ((std::vector<int>{1, 2, 4, 5}), g_callbacks);
  EXPECT_EQ(1, TagOf(CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 5, 9)));
  EXPECT_EQ(3, TagOf(CZuEffectsMgr::GetMergedID(ZuPluginTypeSource, 5, 9)));
  EXPECT_EQ(&ZuFXMemAlloc::m_instanceLower, g_pLastAllocator);
  const ZuUInt32 codecKey = CZuEffectsMgr::GetMergedID(ZuPluginTypeCodec, 5, 9);
  EXPECT_EQ(FileSrc(nullptr), CZuEffectsMgr::AllocCodecSrc(nullptr, SrcTypeFile, codecKey));
  EXPECT_EQ(BankSrc(nullptr), CZuEffectsMgr::AllocCodecSrc(nullptr, SrcTypeMemory, codecKey));
  // Adding 16 raises the company field by one, from 5 to 6, which is not registered.
  EXPECT_EQ(nullptr, CZuEffectsMgr::AllocCodecSrc(nullptr, SrcTypeFile, codecKey + 16));
  EXPECT_EQ(2u, CZuEffectsMgr::NumRegisteredFX());
  // The codec of this test and the PCM codec that Init adds.
  EXPECT_EQ(2u, CZuEffectsMgr::NumRegisteredCodecs());
}

TEST_F(EffectsMgr, KeysThatDoNotFitTheirFieldsAreRefused) {
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  // Unchecked, company 0x1000 of plug-in 0 would take the key of plug-in 1, company 0.
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeEffect, 0, 1, CreateTagged<1>, nullptr));
  EXPECT_EQ(ZU_InvalidParameter, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeEffect, 0x1000, 0, CreateTagged<2>, nullptr));
  // Shifted into the upper 16 bits, 0x10000 would fall out of a 32-bit key, leaving the key of
  // plug-in 0.
  EXPECT_EQ(ZU_InvalidParameter, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeEffect, 0, 0x10000, CreateTagged<2>, nullptr));
  const ZuCodecDescriptor d = {FileSrc, BankSrc, nullptr, nullptr};
  EXPECT_EQ(ZU_InvalidParameter, CZuEffectsMgr::RegisterCodec(0x1000, 0, d));
  EXPECT_EQ(ZU_InvalidParameter, CZuEffectsMgr::RegisterCodec(0, 0x10000, d));
  // The largest company and plug-in that still fit, giving key 0xFFFFFFF3; the limits themselves
  // are accepted.
  EXPECT_EQ(ZU_Success, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeEffect, 0xFFF, 0xFFFF, CreateTagged<3>, nullptr));

  std::vector<ZU::PluginRegistration> list = {
      Record(ZuPluginTypeEffect, 0x1000, 0, CreateTagged<4>, OnRegister<1>, 1),
      CodecRecord(0, 0x10000, FileSrc, BankSrc, OnRegister<2>, 2),
      CodecRecord(1, 2, nullptr, BankSrc, OnRegister<3>, 3),  // no file source
      CodecRecord(1, 3, FileSrc, nullptr, OnRegister<4>, 4),  // no bank source
      Record(ZuPluginTypeEffect, 0, 1, CreateTagged<6>, OnRegister<6>, 6),  // type 0x13 spills into the company
      Record(ZuPluginTypeEffect, 1, 1, CreateTagged<5>, OnRegister<5>, 5),
  };
  const ZuUInt32 uBadType = 0x13;
  // The type field is overwritten as raw bytes with a value too large for its 4 bits. Merged
  // unchecked with company 0 and plug-in 1, 0x13 gives 0x10013, the key of company 1, plug-in 1.
  // Since this record comes first, it would take that key from the last one.
  memcpy(&list[4].m_eType, &uBadType, sizeof(uBadType));
  CZuEffectsMgr::RegisterPluginList(Chain(list));
  EXPECT_EQ(std::vector<int>{5}, g_callbacks) << "skipped records get no callback";
  // Key 0x10003 is effect plug-in 1 of company 0, and it still creates what was registered first.
  EXPECT_EQ(1, TagOf(0x10003));
  EXPECT_EQ(3, TagOf(CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 0xFFF, 0xFFFF)));
  // Kept are company 0 plug-in 1, company 0xFFF plug-in 0xFFFF and company 1 plug-in 1; the single
  // codec is PCM.
  EXPECT_EQ(3u, CZuEffectsMgr::NumRegisteredFX());
  EXPECT_EQ(1u, CZuEffectsMgr::NumRegisteredCodecs());
  EXPECT_EQ(ZU_InvalidParameter, CZuEffectsMgr::RegisterCodec(1, 2, ZuCodecDescriptor{nullptr, BankSrc, nullptr, nullptr}));
}

TEST_F(EffectsMgr, AllocAndAllocParamsAnswers) {
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeEffect, 1, 1, nullptr, nullptr));
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeEffect, 1, 2, CreateNothing, CreateNoParam));
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeEffect, 1, 3, CreateTagged<3>, nullptr));
  // The literal 3 is the effect type, the low digit of each key.
  const ZuUInt32 kNull = CZuEffectsMgr::GetMergedID(3, 1, 1), kNothing = CZuEffectsMgr::GetMergedID(3, 1, 2),
                 kGood = CZuEffectsMgr::GetMergedID(3, 1, 3);
  // Starts as a non-null value, so the null check after the failed call proves that Alloc writes
  // its output on failure too.
  IZuPlugin* p = reinterpret_cast<IZuPlugin*>(1);
  ZuPluginInfo info;
  EXPECT_EQ(ZU_PluginNotRegistered, CZuEffectsMgr::Alloc(0x12340003, p, info));
  EXPECT_EQ(nullptr, p);
  EXPECT_EQ(ZU_Fail, CZuEffectsMgr::Alloc(kNull, p, info)) << "a null creation function creates nothing";
  EXPECT_EQ(ZU_Fail, CZuEffectsMgr::Alloc(kNothing, p, info));
  // Plug-ins made through the lower allocator are counted in the ProcessingPlugin category, so one
  // more block must be live until Term.
  const long before = MemHooks::LiveCount(ZuMemID_ProcessingPlugin);
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Alloc(kGood, p, info));
  EXPECT_EQ(before + 1, MemHooks::LiveCount(ZuMemID_ProcessingPlugin));
  EXPECT_EQ(0u, (ZuUIntPtr)p % 16);
  EXPECT_EQ(ZuPluginTypeEffect, info.eType);
  EXPECT_FALSE(info.bIsInPlace);
  EXPECT_TRUE(info.bCanRunOnObjectConfig) << "defaults the plug-in does not change stay";
  p->Term(&ZuFXMemAlloc::m_instanceLower);

  IZuPluginParam* pParam = reinterpret_cast<IZuPluginParam*>(1);
  EXPECT_EQ(ZU_PluginNotRegistered, CZuEffectsMgr::AllocParams(&ZuFXMemAlloc::m_instanceUpper, 0x12340003, pParam));
  // A plug-in without a parameter function is valid: the call succeeds with a null object. A
  // function that is present and returns null, as for kNothing, is a failure.
  EXPECT_EQ(ZU_Success, CZuEffectsMgr::AllocParams(&ZuFXMemAlloc::m_instanceUpper, kGood, pParam));
  EXPECT_EQ(nullptr, pParam);
  EXPECT_EQ(ZU_Fail, CZuEffectsMgr::AllocParams(&ZuFXMemAlloc::m_instanceUpper, kNothing, pParam));

  const CZuEffectsMgr::EffectTypeRecord* pRec = CZuEffectsMgr::GetEffectTypeRecord(kNothing);
  ASSERT_NE(nullptr, pRec);
  EXPECT_EQ(&CreateNothing, pRec->pCreateFunc);
  EXPECT_EQ(&CreateNoParam, pRec->pCreateParamFunc);
  EXPECT_EQ(nullptr, CZuEffectsMgr::GetEffectTypeRecord(0x12340003));
}

TEST_F(EffectsMgr, FileAndGrainCodecsAreCreatedAndFreedInTheProcessingCategory) {
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  // The descriptor's order is file source, bank source, file codec, grain codec.
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::RegisterCodec(2, 7, ZuCodecDescriptor{FileSrc, BankSrc, CreateFileCodec,
                                                                            CreateGrainCodec}));
  const ZuUInt32 key = CZuEffectsMgr::GetMergedID(ZuPluginTypeCodec, 2, 7);
  IZuFileCodec* pFile = CZuEffectsMgr::AllocFileCodec(key);
  IZuGrainCodec* pGrain = CZuEffectsMgr::AllocGrainCodec(key);
  ASSERT_NE(nullptr, pFile);
  ASSERT_NE(nullptr, pGrain);
  EXPECT_EQ(2, g_codecsAlive);
  EXPECT_EQ(2, MemHooks::LiveCount(ZuMemID_Processing));
  CZuEffectsMgr::FreeFileCodec(key, pFile);
  CZuEffectsMgr::FreeGrainCodec(pGrain);
  // Freeing null must be accepted and leave both counts alone.
  CZuEffectsMgr::FreeFileCodec(key, nullptr);
  CZuEffectsMgr::FreeGrainCodec(nullptr);
  EXPECT_EQ(0, g_codecsAlive) << "destroyed, not only freed";
  EXPECT_EQ(0, MemHooks::LiveCount(ZuMemID_Processing));
  EXPECT_EQ(nullptr, CZuEffectsMgr::AllocFileCodec(key + 16)) << "unknown key";
}

// Both ends of the accepted range are tried: 517633 and 517889 pass, while 517632 and 517890 fail.
// With version 0 and the wrong type together the version error is reported; the type error appears
// only once the version fits. No registry is needed, so there is no Init.
TEST_F(EffectsMgr, PluginInfoChecksTheVersionBeforeTheType) {
  struct Case {
    ZuUInt32 version;
    ZuPluginType type;
    ZU::Monitor::ErrorCode expected;
  } cases[] = {
      {517632, ZuPluginTypeEffect, ZU::Monitor::ErrorCode_PluginVersionMismatch},
      {517633, ZuPluginTypeEffect, ZU::Monitor::ErrorCode_NoError},
      {517889, ZuPluginTypeEffect, ZU::Monitor::ErrorCode_NoError},
      {517890, ZuPluginTypeEffect, ZU::Monitor::ErrorCode_PluginVersionMismatch},
      {0, ZuPluginTypeSource, ZU::Monitor::ErrorCode_PluginVersionMismatch},
      {517889, ZuPluginTypeSource, ZU::Monitor::ErrorCode_PluginExecutionInvalid},
  };
  for (const Case& c : cases) {
    ZuPluginInfo info;
    info.uBuildVersion = c.version;
    info.eType = c.type;
    EXPECT_EQ(c.expected, CZuEffectsMgr::ValidatePluginInfo(0x10003, ZuPluginTypeEffect, info)) << c.version;
  }
}

TEST_F(EffectsMgr, TheGlobalContextRegistersAndHandsOutTheUpperAllocator) {
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  ZU::IZuGlobalPluginContext* pContext = ZU::SoundEngine::GetGlobalPluginContext();
  IZuPluginMemAlloc* pUpper = pContext->GetAllocator();
  EXPECT_EQ(&ZuFXMemAlloc::m_instanceUpper, pUpper);
  void* p = pUpper->Malloc(10, __FILE__, __LINE__);
  // Memory from the upper allocator is counted under Structure, whereas the lower one, used for
  // creating plug-ins, counts under ProcessingPlugin.
  EXPECT_EQ(1, MemHooks::LiveCount(ZuMemID_Structure));
  EXPECT_EQ(0u, (ZuUIntPtr)p % 16);
  // Growing a block must keep the 16-byte alignment that Malloc gave it. The block may move, so p
  // is replaced by the result.
  p = pUpper->Realloc(p, 100, __FILE__, __LINE__);
  EXPECT_EQ(0u, (ZuUIntPtr)p % 16);
  void* q = pUpper->Malign(8, 64, __FILE__, __LINE__);
  EXPECT_EQ(0u, (ZuUIntPtr)q % 64);
  // The alignment may rise along with the size, here from 64 to 128 bytes. Free then takes plain
  // and aligned blocks alike.
  q = pUpper->ReallocAligned(q, 200, 128, __FILE__, __LINE__);
  EXPECT_EQ(0u, (ZuUIntPtr)q % 128);
  pUpper->Free(p);
  pUpper->Free(q);

  EXPECT_EQ(ZU_Success, pContext->RegisterCodec(3, 3, FileSrc, BankSrc));
  EXPECT_EQ(ZU_InvalidParameter, pContext->RegisterCodec(3, 4, FileSrc, nullptr));
  // The source record has no creation function, yet its callback runs and registers effect 77 of
  // company 7, which is found once the list is done.
  std::vector<ZU::PluginRegistration> list = {Record(ZuPluginTypeSource, 7, 1, nullptr, RegisterThroughContext)};
  CZuEffectsMgr::RegisterPluginList(Chain(list));
  EXPECT_EQ(77, TagOf(CZuEffectsMgr::GetMergedID(ZuPluginTypeEffect, 7, 77)));
}

TEST_F(EffectsMgr, AllocationFailuresSkipOnlyTheRecordThatCouldNotBeStored) {
  std::vector<ZU::PluginRegistration> list;
  // The four keys differ on purpose: a duplicate would be called back without being counted, and
  // the comparison of n with the callbacks would not hold.
  for (ZuUInt32 i = 0; i < 4; ++i) list.push_back(Record(ZuPluginTypeEffect, 2, 10 + i, CreateTagged<9>, OnRegister<9>, 9));
  ZU::PluginRegistration* pList = Chain(list);
  const long failing = ZuTest::SweepAllocationFailures([&] {
    // The callback log grows from run to run, so each run clears it before comparing sizes.
    g_callbacks.clear();
    // A folder is passed so that storing the path is also among the allocations that may fail.
    const ZURESULT eInit = CZuEffectsMgr::Init("plugins");
    if (eInit != ZU_Success) {
      EXPECT_EQ(ZU_InsufficientMemory, eInit);
      // A failed Init may have stored part of its data, so the registry is ended before the next
      // run.
      CZuEffectsMgr::Term();
      return false;
    }
    CZuEffectsMgr::RegisterPluginList(pList);
    const ZuUInt32 n = CZuEffectsMgr::NumRegisteredFX();
    EXPECT_EQ(n, g_callbacks.size()) << "only stored records are called back";
    bool bAll = n == 4;
    if (!bAll) {
      // With one record lost, the other three must be in place; ending the walk at the failure
      // would leave fewer.
      EXPECT_EQ(3u, n) << "the rest of the list still registers";
      EXPECT_TRUE(MemHooks::FailureHappened());
    }
    CZuEffectsMgr::Term();
    return bAll;
  });
  // Shows that failures were met in several runs, so the sweep did not end after the first
  // allocations.
  EXPECT_GT(failing, 2);
}

}  // namespace

// A host that starts and stops the registry without the engine's termination leaves none of the
// records that register callbacks made; records the game made itself stay.
TEST_F(EffectsMgr, TermTakesOutTheGlobalCallbacksThatRegisterCallbacksMade) {
  using namespace ZU::SoundEngine;
  // The extension lists are indexed by bit number while locations are bit masks: 1 << 4 is
  // BeginRender and 1 << 7 is Term. The two checks below fail if the masks change.
  const ZuUInt32 uBegin = 4, uTerm = 7;  // bit indices of BeginRender and Term
  ASSERT_EQ(ZuGlobalCallbackLocation_BeginRender, 1u << uBegin);
  ASSERT_EQ(ZuGlobalCallbackLocation_Term, 1u << uTerm);
  // Registered directly and before Init, so it belongs to no plug-in record and must survive each
  // Term of the registry.
  ASSERT_EQ(ZU_Success, RegisterGlobalCallback(AtOtherFrame, ZuGlobalCallbackLocation_BeginRender));
  // A record left behind by the first round would raise the counts of the second.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
    std::vector<ZU::PluginRegistration> list = {Record(ZuPluginTypeEffect, 0, 9, CreateTagged<1>, HookFrames)};
    CZuEffectsMgr::RegisterPluginList(Chain(list));
    // BeginRender holds AtOtherFrame and the AtFrame of the plug-in; the Term location holds
    // AtFrame alone.
    EXPECT_EQ(2u, g_aBehavioralExtensions[uBegin].Length());
    EXPECT_EQ(1u, g_aBehavioralExtensions[uTerm].Length());
    CZuEffectsMgr::Term();
    ASSERT_EQ(1u, g_aBehavioralExtensions[uBegin].Length()) << round;
    EXPECT_EQ(&AtOtherFrame, g_aBehavioralExtensions[uBegin].First()->pFunc);
    EXPECT_EQ(0u, g_aBehavioralExtensions[uTerm].Length());
  }
  // Taken out during a walk of its list: marked, then freed when the walk ends.
  ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
  std::vector<ZU::PluginRegistration> list = {Record(ZuPluginTypeEffect, 0, 9, CreateTagged<1>, HookFrames)};
  CZuEffectsMgr::RegisterPluginList(Chain(list));
  // Imitates a walk in progress. Term may not free a record that a walk could still be standing
  // on, so the length stays 2 after it.
  ++g_aBehavioralExtensions[uBegin].uWalkDepth;
  CZuEffectsMgr::Term();
  EXPECT_EQ(2u, g_aBehavioralExtensions[uBegin].Length());
  // Lowering the depth by hand does no cleaning up, so a real walk follows, and its end frees the
  // marked record.
  --g_aBehavioralExtensions[uBegin].uWalkDepth;
  _CallGlobalExtensions(ZuGlobalCallbackLocation_BeginRender);
  EXPECT_EQ(1u, g_aBehavioralExtensions[uBegin].Length());
  // The registry leaves this record in place, so the test removes it; otherwise it would stay in
  // the global list after the test.
  EXPECT_EQ(ZU_Success, UnregisterGlobalCallback(AtOtherFrame, ZuGlobalCallbackLocation_BeginRender));
}
