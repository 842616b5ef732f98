// The stream manager: its singleton, devices and their IDs, bad settings, the file-location resolver,
// the language folder and its observers, and the destruction of devices with streams still alive.
#include <math.h>

#include <initializer_list>
#include <string>
#include <type_traits>
#include <vector>

#include "StreamManager/ZuStmTestFixture.h"
#include "support/ZuTestFakeIOHook.h"

using ZuTest::FakeIOHook;
using ZuTest::MemHooks;

namespace {

// Tests the stream manager as a whole, from its creation to the destruction of devices that
// streams still use. Most tests create devices over fake hooks, open streams by name and run I/O
// passes by hand, since opens are carried out in those passes and not in the call. A scripted
// resolver stands in where the choice of device matters. Refused calls are checked for their
// result, for outputs reset to null or to the invalid ID, and in several tests for making no
// allocation.
static_assert(std::is_same<ZU::IZuStdStream, IZuStdStream>::value && std::is_same<ZU::IZuAutoStream, IZuAutoStream>::value,
              "the stream interfaces answer to both names");

// Offers two hooks, so a test can tell by the hook which device an open went to. Devices that a
// test leaves alive are destroyed with the manager in TearDown.
class StreamMgrCoreTest : public ZuTest::StreamMgrTest {
 protected:
  ZURESULT Create(ZuDeviceID& out_id, const ZuDeviceSettings& in_settings = ZuTest::DefaultDeviceSettings()) {
    return ZU::StreamMgr::CreateDevice(in_settings, &m_hook, out_id);
  }

  // Device 0 over m_hook, and device 1 over m_second, which alone has "x.bin".
  void CreateTwoDevices(ZuDeviceID& out_id0, ZuDeviceID& out_id1) {
    m_second.AddFile("x.bin", 10);
    // The order of creation fixes the IDs: in a manager without devices, the first one gets slot
    // 0.
    ASSERT_EQ(ZU_Success, Create(out_id0));
    ASSERT_EQ(ZU_Success, ZU::StreamMgr::CreateDevice(ZuTest::DefaultDeviceSettings(), &m_second, out_id1));
  }

  FakeIOHook m_hook;
  FakeIOHook m_second;
};

// Answers devices from a script, and counts its calls.
class ScriptedResolver : public IZuFileLocationResolver {
 public:
  // On entry io_idDevice holds the device tried before, or the invalid ID on the first call of an
  // open, and the resolver records it. Once the script has run out, success with the invalid ID
  // tells the manager that no device is left.
  ZURESULT GetNextPreferredDevice(ZuAsyncFileOpenData&, ZuDeviceID& io_idDevice) override {
    m_tried.push_back(io_idDevice);
    if (m_step >= m_answers.size()) {
      io_idDevice = ZU_INVALID_DEVICE_ID;
      return ZU_Success;
    }
    const Answer a = m_answers[m_step++];
    io_idDevice = a.device;
    return a.result;
  }
  struct Answer {
    ZURESULT result;
    ZuDeviceID device;
  };
  // Replaces the answers only. The position in the script and the devices recorded stay as they
  // are, so a resolver that is used again needs m_step set back.
  void Script(std::initializer_list<Answer> in_answers) {
    m_answers.clear();
    for (const Answer& a : in_answers) m_answers.push_back(a);
  }
  std::vector<Answer> m_answers;
  std::vector<ZuDeviceID> m_tried;
  // Index of the next answer; 0 replays the script from its start.
  size_t m_step = 0;
};

}  // namespace

// Goes through the life of the singleton: a second Create hands out the same manager, Destroy
// clears both ways to reach it, and without the memory manager no new one is made.
TEST_F(StreamMgrCoreTest, CreateReturnsTheExistingManagerAndNeedsTheMemoryManager) {
  ZuStreamMgrSettings settings;
  EXPECT_EQ(m_pMgr, ZU::StreamMgr::Create(settings));
  EXPECT_EQ(m_pMgr, ZU::IZuStreamMgr::Get());
  EXPECT_EQ(m_pMgr, ZU::IZuStreamMgr::m_pStreamMgr);  // read directly by later subsystems
  EXPECT_EQ(nullptr, m_pMgr->GetStreamMgrProfile());
  m_pMgr->Destroy();
  EXPECT_EQ(nullptr, ZU::IZuStreamMgr::Get());
  EXPECT_EQ(nullptr, ZU::IZuStreamMgr::m_pStreamMgr);
  MemHooks::TermMemoryMgr();
  EXPECT_EQ(nullptr, ZU::StreamMgr::Create(settings));
  // With memory available again, the missing stream manager is the only reason left for refusing
  // the device.
  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  // 0 would be a valid device ID, so the check after the call shows that it was overwritten.
  ZuDeviceID id = 0;
  EXPECT_EQ(ZU_StreamMgrNotInitialized, Create(id));
  EXPECT_EQ(ZU_INVALID_DEVICE_ID, id);
}

TEST_F(StreamMgrCoreTest, DefaultDeviceSettings) {
  // Numbers expected elsewhere follow from these defaults. With a granularity of 16384, a read of
  // 40000 bytes becomes three transfers, and with a target length of 380, a throughput of 50 gives
  // 19000 bytes of buffering.
  const ZuDeviceSettings s = ZuTest::DefaultDeviceSettings();
  EXPECT_EQ(nullptr, s.pIOMemory);
  EXPECT_EQ(2097152u, s.uIOMemorySize);
  EXPECT_EQ(16u, s.uIOMemoryAlignment);
  EXPECT_EQ(16384u, s.uGranularity);
  EXPECT_EQ(131072u, s.threadProperties.uStackSize);
  EXPECT_EQ(1, s.threadProperties.uSchedPolicy);
  EXPECT_EQ(0xFFFFu, s.threadProperties.dwAffinityMask);
  EXPECT_EQ(380.f, s.fTargetAutoStmBufferLength);
  EXPECT_EQ(8u, s.uMaxConcurrentIO);
  EXPECT_FALSE(s.bUseStreamCache);
  EXPECT_EQ(0xFFFFFFFFu, s.uMaxCachePinnedBytes);
}

TEST_F(StreamMgrCoreTest, DeviceIDsAreSlotsAndFreedSlotsAreReused) {
  ZuDeviceID a, b, c, d;
  ASSERT_EQ(ZU_Success, Create(a));
  ASSERT_EQ(ZU_Success, Create(b));
  ASSERT_EQ(ZU_Success, Create(c));
  EXPECT_EQ(0u, a);
  EXPECT_EQ(1u, b);
  EXPECT_EQ(2u, c);
  EXPECT_EQ(ZU_Success, ZU::StreamMgr::DestroyDevice(b));
  EXPECT_EQ(ZU_InvalidParameter, ZU::StreamMgr::DestroyDevice(b));  // empty slot
  // The new device takes the slot that b left at 1 instead of a fourth slot, while a and c keep
  // their IDs.
  ASSERT_EQ(ZU_Success, Create(d));
  EXPECT_EQ(1u, d);
  // 7 lies beyond the slots in use. Like the empty slot and the invalid ID, it is refused with an
  // error.
  EXPECT_EQ(ZU_InvalidParameter, ZU::StreamMgr::DestroyDevice(7));
  EXPECT_EQ(ZU_InvalidParameter, ZU::StreamMgr::DestroyDevice(ZU_INVALID_DEVICE_ID));
  // The remaining devices go with the manager (TearDown).
}

TEST_F(StreamMgrCoreTest, BadDeviceSettingsAreRefusedWithoutAllocating) {
  // Each case spoils the default settings through a lambda without captures, which converts to the
  // plain function pointer.
  struct Case {
    const char* what;
    void (*change)(ZuDeviceSettings&);
  } cases[] = {
      {"granularity 0", [](ZuDeviceSettings& s) { s.uGranularity = 0; }},
      {"NaN buffering target", [](ZuDeviceSettings& s) { s.fTargetAutoStmBufferLength = NAN; }},
      {"negative buffering target", [](ZuDeviceSettings& s) { s.fTargetAutoStmBufferLength = -1.f; }},
      {"no concurrent I/O", [](ZuDeviceSettings& s) { s.uMaxConcurrentIO = 0; }},
      {"1025 concurrent I/O", [](ZuDeviceSettings& s) { s.uMaxConcurrentIO = 1025; }},
      {"pool smaller than its largest block", [](ZuDeviceSettings& s) {
         s.uGranularity = 20000;
         s.uIOMemorySize = 20000;
       }},
      {"alignment beyond 2^31", [](ZuDeviceSettings& s) { s.uIOMemoryAlignment = 0x80000001u; }},
  };
  for (const Case& c : cases) {
    ZuDeviceSettings settings = ZuTest::DefaultDeviceSettings();
    c.change(settings);
    // Settings are checked before memory is requested, so a refusal must leave the count of
    // attempts unchanged. The ID starts at 0 to show that it is reset.
    const long attempts = MemHooks::AllocationCount();
    ZuDeviceID id = 0;
    EXPECT_EQ(ZU_InvalidParameter, Create(id, settings)) << c.what;
    EXPECT_EQ(ZU_INVALID_DEVICE_ID, id) << c.what;
    EXPECT_EQ(attempts, MemHooks::AllocationCount()) << c.what;
  }
  // Limits that are fine: a NaN target without a pool, 1 and 1024 concurrent operations.
  ZuDeviceSettings settings = ZuTest::DefaultDeviceSettings();
  settings.uIOMemorySize = 0;
  // The same NaN was refused above; it passes here because a device without a pool does no
  // automatic buffering that would need the target.
  settings.fTargetAutoStmBufferLength = NAN;
  settings.uMaxConcurrentIO = 1024;
  ZuDeviceID id;
  EXPECT_EQ(ZU_Success, Create(id, settings));
  settings = ZuTest::DefaultDeviceSettings();
  settings.uMaxConcurrentIO = 1;
  EXPECT_EQ(ZU_Success, Create(id, settings));
  // The settings were accepted a moment ago, so the null hook is what gets this call refused.
  EXPECT_EQ(ZU_InvalidParameter, ZU::StreamMgr::CreateDevice(settings, nullptr, id));
}

TEST_F(StreamMgrCoreTest, CreateStdNeedsExactlyOneOfNameAndID) {
  ZuDeviceID id;
  ASSERT_EQ(ZU_Success, Create(id));
  const long attempts = MemHooks::AllocationCount();
  ZuFileOpenData both;
  both.pszFileName = "a.bnk";
  both.fileID = 12;
  ZuFileOpenData neither;
  // A name together with an ID is as wrong as having neither. The stream pointer starts as a
  // non-null dummy, which the failing call has to replace with null.
  for (const ZuFileOpenData* open : {&both, &neither}) {
    IZuStdStream* pStream = reinterpret_cast<IZuStdStream*>(1);
    EXPECT_EQ(ZU_InvalidParameter, m_pMgr->CreateStd(*open, pStream, false));
    EXPECT_EQ(nullptr, pStream);
  }
  EXPECT_EQ(attempts, MemHooks::AllocationCount());
}

TEST_F(StreamMgrCoreTest, AutomaticStreamWithoutADeviceFailsAndLeavesNothing) {
  ZuFileOpenData open;
  open.fileID = 5;
  ZuAutoStmHeuristics h = {1.f, 0, 0, 1, 50};
  IZuAutoStream* pAuto = reinterpret_cast<IZuAutoStream*>(1);
  // No resolver is set and device 0 does not exist, so the call itself fails with the code for an
  // unknown device instead of leaving the error to a later pass.
  EXPECT_EQ(ZU_InvalidID, m_pMgr->CreateAuto(open, h, nullptr, pAuto, false, false));
  EXPECT_EQ(nullptr, pAuto);
  // Both start values are wrong on purpose: the failing query must still set them to 0 and false.
  ZuReal32 percent = 5;
  bool bFull = true;
  EXPECT_EQ(ZU_Fail, m_pMgr->GetBufferStatusForPinnedFile(5, percent, bFull));
  EXPECT_EQ(0.f, percent);
  EXPECT_FALSE(bFull);
}

TEST_F(StreamMgrCoreTest, PerformIORefusedWhileDevicesRunTheirOwnThread) {
  ZU::StreamMgr::SetUsingIOThread(true);
  EXPECT_TRUE(ZU::StreamMgr::UsingIOThread());
  EXPECT_EQ(ZU_InvalidState, ZU::StreamMgr::PerformIO());
  ZU::StreamMgr::SetUsingIOThread(false);
  EXPECT_EQ(ZU_Success, ZU::StreamMgr::PerformIO());
  // Goes back to the default, which is on, and not to the value set just before. The last line
  // turns it off again.
  ZU::StreamMgr::ResetUsingIOThread();
  EXPECT_TRUE(ZU::StreamMgr::UsingIOThread());
  ZU::StreamMgr::SetUsingIOThread(false);
}

TEST_F(StreamMgrCoreTest, LanguageNames) {
  // 31 characters are the longest name accepted; 32 are refused.
  const std::string len31(31, 'a');
  const std::string len32(32, 'a');
  struct Case {
    const char* name;
    ZURESULT result;
  } cases[] = {
      {"English(US)", ZU_Success}, {"", ZU_Success},          {len31.c_str(), ZU_Success},
      {len32.c_str(), ZU_Fail},    {"French/", ZU_Fail},      {"French\\", ZU_Fail},
      {nullptr, ZU_Fail},          {"/French", ZU_Success},
  };
  ASSERT_EQ(ZU_Success, ZU::StreamMgr::SetCurrentLanguage("German"));
  for (const Case& c : cases) {
    // Kept as a copy, because the pointer returned may lead to storage that the next call
    // rewrites.
    const std::string before = ZU::StreamMgr::GetCurrentLanguage();
    EXPECT_EQ(c.result, ZU::StreamMgr::SetCurrentLanguage(c.name)) << (c.name ? c.name : "(null)");
    EXPECT_STREQ(c.result == ZU_Success ? c.name : before.c_str(), ZU::StreamMgr::GetCurrentLanguage());
  }
}

TEST_F(StreamMgrCoreTest, LanguageObserversMostRecentFirstAndRemovedByCookie) {
  // Static, so the handler can reach it without a capture; a lambda that captures would not
  // convert to the function pointer the manager takes. It outlives the test, hence the clear that
  // follows.
  static std::vector<std::string> s_calls;
  s_calls.clear();
  auto handler = [](const ZuOSChar* const in_pLanguage, void* in_pCookie) {
    s_calls.push_back(std::string(static_cast<const char*>(in_pCookie)) + ":" + in_pLanguage);
  };
  char a[] = "a", b[] = "b", c[] = "c";
  ASSERT_EQ(ZU_Success, ZU::StreamMgr::AddLanguageChangeObserver(handler, a));
  ASSERT_EQ(ZU_Success, ZU::StreamMgr::AddLanguageChangeObserver(handler, b));
  // The same handler and cookie a second time count as a further observer, so a is called twice
  // below, each time at its own place in the order.
  ASSERT_EQ(ZU_Success, ZU::StreamMgr::AddLanguageChangeObserver(handler, a));
  ASSERT_EQ(ZU_Success, ZU::StreamMgr::AddLanguageChangeObserver(handler, c));
  ASSERT_EQ(ZU_Success, ZU::StreamMgr::SetCurrentLanguage("fr"));
  EXPECT_EQ((std::vector<std::string>{"c:fr", "a:fr", "b:fr", "a:fr"}), s_calls);
  s_calls.clear();
  // One call removes both entries with this cookie; b and c keep their order.
  ZU::StreamMgr::RemoveLanguageChangeObserver(a);
  // A refused name must not be announced, which the list below proves by holding calls for "de"
  // only.
  EXPECT_EQ(ZU_Fail, ZU::StreamMgr::SetCurrentLanguage("fr/"));
  ASSERT_EQ(ZU_Success, ZU::StreamMgr::SetCurrentLanguage("de"));
  EXPECT_EQ((std::vector<std::string>{"c:de", "b:de"}), s_calls);

  // Growth failure of the observer array, once its spare room is used up.
  MemHooks::FailFrom(1);
  ZURESULT r = ZU_Success;
  // With all allocations failing, observers can be added only while the array has room. The bound
  // of 100 stops the loop if no growth is ever needed.
  for (int i = 0; i < 100 && r == ZU_Success; ++i) r = ZU::StreamMgr::AddLanguageChangeObserver(handler, a);
  MemHooks::FailAt(0);
  EXPECT_EQ(ZU_Fail, r);
  s_calls.clear();
  // Takes out however many entries of a got in before the failure. What remains shows that the
  // failed growth did not damage the earlier observers.
  ZU::StreamMgr::RemoveLanguageChangeObserver(a);
  ASSERT_EQ(ZU_Success, ZU::StreamMgr::SetCurrentLanguage("it"));
  EXPECT_EQ((std::vector<std::string>{"c:it", "b:it"}), s_calls);
}

TEST_F(StreamMgrCoreTest, ResolverChoosesTheDeviceOfEachOpen) {
  ZuDeviceID id0, id1;
  CreateTwoDevices(id0, id1);

  // Not found on device 0, found on device 1.
  ScriptedResolver resolver;
  resolver.Script({{ZU_Success, id0}, {ZU_Success, id1}});
  ZU::StreamMgr::SetFileLocationResolver(&resolver);
  EXPECT_EQ(&resolver, ZU::StreamMgr::GetFileLocationResolver());
  IZuStdStream* pStream = nullptr;
  ASSERT_EQ(ZU_Success, OpenStd("x.bin", pStream));
  // One pass for each device: the open on device 0 finds no file, so the resolver is asked again
  // and device 1 is tried.
  RunIO(2);
  EXPECT_EQ(ZU_StmStatusIdle, pStream->GetStatus());
  ZuStreamInfo info;
  pStream->GetInfo(info);
  EXPECT_EQ(id1, info.deviceID);
  // The first question carries no device, the second the one that has just failed.
  EXPECT_EQ((std::vector<ZuDeviceID>{ZU_INVALID_DEVICE_ID, id0}), resolver.m_tried);
  pStream->Destroy();
  RunIO(1);

  // An unknown device from the resolver, its failure code, and no device left.
  struct Case {
    ScriptedResolver::Answer answer;
    ZURESULT result;
  } cases[] = {
      {{ZU_Success, 9}, ZU_InvalidID},
      {{ZU_FilePermissionError, 0}, ZU_FilePermissionError},
      {{ZU_Success, ZU_INVALID_DEVICE_ID}, ZU_DeviceNotFound},
  };
  for (const Case& c : cases) {
    ScriptedResolver r;
    r.Script({c.answer});
    ZU::StreamMgr::SetFileLocationResolver(&r);
    pStream = reinterpret_cast<IZuStdStream*>(1);
    // These errors come from the call that creates the stream, since the first device is chosen
    // there. No pass is needed and no stream is handed out.
    EXPECT_EQ(c.result, OpenStd("x.bin", pStream));
    EXPECT_EQ(nullptr, pStream);
  }
  ZU::StreamMgr::SetFileLocationResolver(nullptr);
}

TEST_F(StreamMgrCoreTest, WithoutAResolverOnlyDeviceZeroIsTried) {
  ZuDeviceID id0, id1;
  CreateTwoDevices(id0, id1);
  IZuStdStream* pStream = nullptr;
  // Creating the stream succeeds although the file is missing on device 0. The open runs in the
  // passes, so the failure appears in the status and in the result of later reads.
  ASSERT_EQ(ZU_Success, OpenStd("x.bin", pStream));
  RunIO(2);
  EXPECT_EQ(ZU_StmStatusError, pStream->GetStatus());
  ZuUInt32 n;
  char c;
  EXPECT_EQ(ZU_FileNotFound, pStream->Read(&c, 1, false, 50, 0, n));  // the hook's own result
  EXPECT_EQ(0, m_second.m_nBatchOpenCalls.load());
  pStream->Destroy();
  RunIO(1);
}

TEST_F(StreamMgrCoreTest, LanguageSpecificBankIsRetriedOutsideTheLanguageFolder) {
  ZuDeviceID id;
  ASSERT_EQ(ZU_Success, Create(id));
  // Both files exist only outside the language folder, so a first open with the language flag must
  // fail.
  m_hook.AddFileWithLanguage("Init.bnk", 64, false);
  m_hook.AddFileWithLanguage("voice.fem", 64, false);

  struct Case {
    ZuUInt32 codec;
    const char* name;
    ZuStmStatus status;
    // The language flag of each open the hook received, in order: true then false means a second
    // try outside the language folder, a single true means none.
    std::vector<bool> flagsSeen;
  } cases[] = {
      {ZU_CODECID_BANK, "Init.bnk", ZU_StmStatusIdle, {true, false}},
      {ZU_CODECID_BANK_EVENT, "Init.bnk", ZU_StmStatusIdle, {true, false}},
      {ZU_CODECID_BANK_BUS, "Init.bnk", ZU_StmStatusIdle, {true, false}},
      {4, "voice.fem", ZU_StmStatusError, {true}},  // media: no retry
  };
  for (const Case& c : cases) {
    // The hook keeps its records over all the cases, so each looks only at those added since this
    // point.
    const size_t before = m_hook.OpenRecords().size();
    ZuFileSystemFlags flags;
    flags.uCodecID = c.codec;
    flags.bIsLanguageSpecific = true;
    IZuStdStream* pStream = nullptr;
    ASSERT_EQ(ZU_Success, OpenStd(c.name, pStream, ZU_OpenModeRead, false, &flags));
    RunIO(3);
    EXPECT_EQ(c.status, pStream->GetStatus()) << c.codec;
    const std::vector<FakeIOHook::OpenRecord> records = m_hook.OpenRecords();
    std::vector<bool> seen;
    for (size_t i = before; i < records.size(); ++i) seen.push_back(records[i].bLanguageSpecific);
    EXPECT_EQ(c.flagsSeen, seen) << c.codec;
    ZuStreamInfo info;
    pStream->GetInfo(info);
    EXPECT_FALSE(info.bIsLanguageSpecific);  // found outside the language folder
    EXPECT_TRUE(flags.bIsLanguageSpecific);  // the caller's flags are not touched
    pStream->Destroy();
    RunIO(1);
  }
}

TEST_F(StreamMgrCoreTest, SearchedPathsJoinEveryDevicesAnswer) {
  class PathHook : public FakeIOHook {
   public:
    explicit PathHook(const char* in_psz) : m_psz(in_psz) {}
    ZURESULT OutputSearchedPaths(ZURESULT, const ZuFileOpenData&, ZuOSChar* out, ZuInt32 size) override {
      snprintf(out, (size_t)size, "%s", m_psz);
      return ZU_Success;
    }
    const char* m_psz;
  };
  PathHook h0("/a/x.bnk"), h1(""), h2("/c/x.bnk");
  ZuDeviceID ids[3];
  ASSERT_EQ(ZU_Success, ZU::StreamMgr::CreateDevice(ZuTest::DefaultDeviceSettings(), &h0, ids[0]));
  ASSERT_EQ(ZU_Success, ZU::StreamMgr::CreateDevice(ZuTest::DefaultDeviceSettings(), &h1, ids[1]));
  ASSERT_EQ(ZU_Success, ZU::StreamMgr::CreateDevice(ZuTest::DefaultDeviceSettings(), &h2, ids[2]));
  ZuAsyncFileOpenData open;
  open.pszFileName = "x.bnk";
  char out[64];

  // Called before a resolver is set. Afterwards each device the resolver names adds its part,
  // until the script ends with the invalid ID.
  ZU::StreamMgr::OutputSearchedPaths(ZU_FileNotFound, open, out, sizeof(out));
  EXPECT_STREQ("/a/x.bnk", out);  // no resolver: device 0 writes directly

  ScriptedResolver resolver;
  resolver.Script({{ZU_Success, 0}, {ZU_Success, 1}, {ZU_Success, 2}});
  ZU::StreamMgr::SetFileLocationResolver(&resolver);
  ZU::StreamMgr::OutputSearchedPaths(ZU_FileNotFound, open, out, sizeof(out));
  // The second device answered with an empty string, which adds neither text nor a separator.
  EXPECT_STREQ("/a/x.bnk; /c/x.bnk", out);

  resolver.m_step = 0;
  ZU::StreamMgr::OutputSearchedPaths(ZU_FileNotFound, open, out, 12);
  // A capacity of 12 leaves 11 characters: eight for the first path, two for the separator and one
  // for the start of the next path.
  EXPECT_STREQ("/a/x.bnk; /", out);  // cut at the capacity, terminator included
  // The manager holds only a pointer, and the resolver is a local of this test.
  ZU::StreamMgr::SetFileLocationResolver(nullptr);
}

TEST_F(StreamMgrCoreTest, AllocationFailuresWhileCreatingDevices) {
  ZuDeviceID id;
  // The first device grows the device array, which stays with the manager: make that slot first.
  ASSERT_EQ(ZU_Success, Create(id));
  ASSERT_EQ(ZU_Success, ZU::StreamMgr::DestroyDevice(id));
  // The lambda returns true only after a device was created and destroyed again. A run that fails
  // must give the invalid ID, and the successful one must get slot 0, so failed attempts do not
  // use up slots.
  const long failing = ZuTest::SweepAllocationFailures([&]() {
    ZuDeviceID dev = 0;
    const ZURESULT r = Create(dev);
    if (r != ZU_Success) {
      EXPECT_TRUE(r == ZU_InsufficientMemory || r == ZU_Fail) << r;
      EXPECT_EQ(ZU_INVALID_DEVICE_ID, dev);
      return false;
    }
    EXPECT_EQ(0u, dev);
    EXPECT_EQ(ZU_Success, ZU::StreamMgr::DestroyDevice(dev));
    return true;
  });
  EXPECT_GE(failing, 3);  // device, transfer records, pool, tag array
}

TEST_F(StreamMgrCoreTest, DestroyDeviceCutsOffAStreamItsOwnerForgot) {
  // A short limit for the wait, because this test never releases the stream before the device is
  // destroyed and the call would otherwise wait for its owner.
  ZU::StreamMgr::SetDeviceDestroyTimeout(20);
  m_hook.AddFile("f.bin", 100);
  ZuDeviceID id;
  ASSERT_EQ(ZU_Success, Create(id));
  IZuStdStream* pStream = nullptr;
  ASSERT_EQ(ZU_Success, OpenStd("f.bin", pStream));
  RunIO(1);
  ASSERT_EQ(ZU_StmStatusIdle, pStream->GetStatus());

  // The result reports that a stream was still in use, but the device is gone all the same, as the
  // checks below show.
  EXPECT_EQ(ZU_ResourceInUse, ZU::StreamMgr::DestroyDevice(id));
  EXPECT_EQ(1, m_hook.m_nCloses.load());  // its file was closed while the hook still existed
  char buf[10];
  ZuUInt32 n;
  // A waiting read on the stream that was cut off must fail at once, as no device is left to serve
  // it.
  EXPECT_EQ(ZU_Fail, pStream->Read(buf, 10, true, 50, 0, n));
  ZuStreamInfo info;
  pStream->GetInfo(info);
  EXPECT_EQ(ZU_INVALID_DEVICE_ID, info.deviceID);
  // The stream object still belongs to its owner, who has to destroy it even now. Its file was
  // closed with the device, so the count of closes stays at one.
  pStream->Destroy();  // freed at once: no device any more
  EXPECT_EQ(1, m_hook.m_nCloses.load());
}
