// Global callbacks: registration checks, calling order, removal while a list is walked, and the
// asynchronous callbacks' jobs joined before the caller goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/ZuGlobalCallbacks.h"
#include "support/ZuTestJobWorkers.h"
#include "support/ZuTestMemHooks.h"

using namespace ZU::SoundEngine;
using ZuTest::MemHooks;

namespace {

// One entry per synchronous callback invocation. The two pointers are kept only to be compared:
// pContext is the address of the registered record itself, so it dangles once that record is
// freed.
struct Call {
  int who;
  ZuGlobalCallbackLocation eLocation;
  void* pCookie;
  ZU::IZuGlobalPluginContext* pContext;
};
std::vector<Call> g_calls;
// Optional hook that runs inside every Cb<N>. Tests use it to register, unregister or start
// another walk while a list is being walked.
std::function<void(int, ZuGlobalCallbackLocation)> g_inside;

// Each N gives a distinct function with its own address. That matters because unregistering finds
// a record by its function pointer, and N is what shows up in the recorded order.
template <int N>
void Cb(ZU::IZuGlobalPluginContext* in_pContext, ZuGlobalCallbackLocation in_eLocation, void* in_pCookie) {
  // The call is recorded before the hook runs, so a hook may read g_calls.back() to find its own
  // call, and an outer call is listed ahead of the nested calls it causes.
  g_calls.push_back({N, in_eLocation, in_pCookie, in_pContext});
  if (g_inside) g_inside(N, in_eLocation);
}

std::vector<int> Who() {
  std::vector<int> v;
  for (const Call& c : g_calls) v.push_back(c.who);
  return v;
}

class GlobalCallbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    // Taken after initialisation and Reset, so the later comparisons count only what the test
    // itself allocates.
    m_baseline = MemHooks::LiveCount();
    g_calls.clear();
    g_inside = nullptr;
  }
  void TearDown() override {
    // Dropped before the lists are torn down, because a hook may hold references to locals of a
    // test body that has already returned.
    g_inside = nullptr;
    _TermGlobalExtensions();
    // The leak check has to come after the lists are emptied and before the memory manager goes
    // away.
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    MemHooks::TermMemoryMgr();
  }
  std::vector<int> CallAt(ZuUInt32 in_eLocation) {
    // Clearing first means the result holds this walk only, without the calls made earlier, for
    // instance while registering.
    g_calls.clear();
    _CallGlobalExtensions(in_eLocation);
    return Who();
  }
  long m_baseline = 0;
};

TEST_F(GlobalCallbacks, OneMaskGivesOneRecordPerLocationAndUnregisteringOneBitLeavesTheOthers) {
  ASSERT_EQ(ZU_Success, RegisterGlobalCallback(Cb<1>, ZuGlobalCallbackLocation_Begin | ZuGlobalCallbackLocation_End,
                                               (void*)0x77));
  // The list index is the bit position of the location: Begin is bit 1 and End is bit 6, so one
  // registration with two bits makes one record in each of two lists.
  EXPECT_EQ(1u, g_aBehavioralExtensions[1].Length());
  EXPECT_EQ(1u, g_aBehavioralExtensions[6].Length());
  EXPECT_EQ(std::vector<int>{1}, CallAt(ZuGlobalCallbackLocation_Begin));
  EXPECT_EQ(ZuGlobalCallbackLocation_Begin, g_calls[0].eLocation);
  EXPECT_EQ((void*)0x77, g_calls[0].pCookie);
  EXPECT_NE(nullptr, g_calls[0].pContext);
  ASSERT_EQ(ZU_Success, UnregisterGlobalCallback(Cb<1>, ZuGlobalCallbackLocation_Begin));
  EXPECT_TRUE(CallAt(ZuGlobalCallbackLocation_Begin).empty());
  EXPECT_EQ(std::vector<int>{1}, CallAt(ZuGlobalCallbackLocation_End));
  // Two records were allocated and the Begin one was freed, which leaves exactly one live
  // allocation above the baseline.
  EXPECT_EQ(m_baseline + 1, MemHooks::LiveCount());
}

TEST_F(GlobalCallbacks, CallbacksRunInRegistrationOrderAndOnlyTheLowestBitOfALocationCounts) {
  ASSERT_EQ(ZU_Success, RegisterGlobalCallback(Cb<1>, ZuGlobalCallbackLocation_BeginRender));
  ASSERT_EQ(ZU_Success, RegisterGlobalCallback(Cb<2>, ZuGlobalCallbackLocation_BeginRender));
  ASSERT_EQ(ZU_Success, RegisterGlobalCallback(Cb<1>, ZuGlobalCallbackLocation_BeginRender));
  ASSERT_EQ(ZU_Success, RegisterGlobalCallback(Cb<3>, ZuGlobalCallbackLocation_EndRender));
  EXPECT_EQ((std::vector<int>{1, 2, 1}), CallAt(ZuGlobalCallbackLocation_BeginRender));
  // BeginRender is bit 4 and EndRender bit 5, so the argument is 16 | 32 = 48. The lowest set bit
  // picks list 4, and Cb<3> in list 5 is not called.
  EXPECT_EQ((std::vector<int>{1, 2, 1}),
            CallAt(ZuGlobalCallbackLocation_BeginRender | ZuGlobalCallbackLocation_EndRender));
  // The same function twice is two records; unregistering removes the first.
  ASSERT_EQ(ZU_Success, UnregisterGlobalCallback(Cb<1>, ZuGlobalCallbackLocation_BeginRender));
  EXPECT_EQ((std::vector<int>{2, 1}), CallAt(ZuGlobalCallbackLocation_BeginRender));
  // Zero has no lowest bit, so no list is walked, not even list 0.
  EXPECT_TRUE(CallAt(0).empty());
}

TEST_F(GlobalCallbacks, RegisterLocationCallsAtOnceOncePerBitWithTheNewRecord) {
  ASSERT_EQ(ZU_Success, RegisterGlobalCallback(Cb<4>, ZuGlobalCallbackLocation_Register | ZuGlobalCallbackLocation_Term,
                                               (void*)5));
  // Two bits in the mask give two immediate calls. Both report Register as the location, although
  // the second one belongs to the record made for Term.
  ASSERT_EQ(2u, g_calls.size());
  for (const Call& c : g_calls) {
    EXPECT_EQ(ZuGlobalCallbackLocation_Register, c.eLocation);
    EXPECT_EQ((void*)5, c.pCookie);
  }
  // Each call gets its own new record as context, in order from the lowest bit: list 0 first, then
  // list 7. The cast converts the record pointer to its interface base, so that both sides have
  // the same pointer type.
  EXPECT_EQ(static_cast<ZU::IZuGlobalPluginContext*>(g_aBehavioralExtensions[0].First()), g_calls[0].pContext);
  EXPECT_EQ(static_cast<ZU::IZuGlobalPluginContext*>(g_aBehavioralExtensions[7].First()), g_calls[1].pContext);
}

TEST_F(GlobalCallbacks, PluginRegistersItsFrameCallbacksThroughTheContextFromItsRegisterCall) {
  g_inside = [](int in_who, ZuGlobalCallbackLocation in_eLocation) {
    if (in_who != 4 || in_eLocation != ZuGlobalCallbackLocation_Register) return;
    // Copied out of g_calls before anything else happens, since a further recorded call could
    // reallocate the vector.
    ZU::IZuGlobalPluginContext* pContext = g_calls.back().pContext;
    // The two registrations differ only in the plug-in type, so it is ZuPluginTypeNone that gets
    // the first one refused. Mask 160 is 128 + 32, that is Term and EndRender, and has no Register
    // bit, so Cb<5> is not called at once.
    EXPECT_EQ(ZU_InvalidParameter, pContext->RegisterGlobalCallback(ZuPluginTypeNone, 0, 129, Cb<5>, 160, nullptr));
    EXPECT_EQ(ZU_Success, pContext->RegisterGlobalCallback(ZuPluginTypeEffect, 0, 129, Cb<5>, 160, nullptr));
  };
  ASSERT_EQ(ZU_Success, RegisterGlobalCallback(Cb<4>, ZuGlobalCallbackLocation_Register));
  g_inside = nullptr;
  // A single 5 also shows that the refused attempt left no record behind; otherwise Cb<5> would
  // run twice.
  EXPECT_EQ(std::vector<int>{5}, CallAt(ZuGlobalCallbackLocation_EndRender));
  // A record made through another record's context can be removed through the global context. The
  // mask clears both bits, which is why the Term walk below finds nothing.
  EXPECT_EQ(ZU_Success, GetGlobalPluginContext()->UnregisterGlobalCallback(Cb<5>, 160));
  EXPECT_TRUE(CallAt(ZuGlobalCallbackLocation_Term).empty());
  EXPECT_EQ(GetGlobalPluginContext(), GetGlobalPluginContext());
}

TEST_F(GlobalCallbacks, BadRegistrationsAndUnregistrations) {
  EXPECT_EQ(ZU_InvalidParameter, RegisterGlobalCallback(nullptr, ZuGlobalCallbackLocation_Begin));
  EXPECT_EQ(ZU_InvalidParameter, RegisterGlobalCallback(Cb<1>, 8192));
  // This mask includes valid low bits too, yet it is refused as a whole. The live count below
  // confirms that no record was made for them.
  EXPECT_EQ(ZU_InvalidParameter, RegisterGlobalCallback(Cb<1>, 0xFFFFFFFFu));
  EXPECT_EQ(ZU_Success, RegisterGlobalCallback(Cb<1>, 0));
  EXPECT_EQ(m_baseline, MemHooks::LiveCount()) << "mask 0 registers nothing";
  EXPECT_EQ(ZU_InvalidParameter, UnregisterGlobalCallback(Cb<1>, ZuGlobalCallbackLocation_Begin));
  EXPECT_EQ(ZU_InvalidParameter, UnregisterGlobalCallback(Cb<1>, 0));
  ASSERT_EQ(ZU_Success, RegisterGlobalCallback(Cb<1>, ZuGlobalCallbackLocation_Begin));
  EXPECT_EQ(ZU_InvalidParameter, UnregisterGlobalCallback(Cb<2>, ZuGlobalCallbackLocation_Begin));
  // One bit out of range rejects the whole mask before anything is removed: the Begin record is
  // still there for the next line to unregister.
  EXPECT_EQ(ZU_InvalidParameter, UnregisterGlobalCallback(Cb<1>, 8192 | ZuGlobalCallbackLocation_Begin));
  EXPECT_EQ(ZU_Success, UnregisterGlobalCallback(Cb<1>, ZuGlobalCallbackLocation_Begin | ZuGlobalCallbackLocation_End))
      << "one bit removed is enough";
}

// Returns an empty job. It serves the tests that only register and unregister.
ZU::JobMgr::Job AsyncNone(ZU::IZuGlobalPluginContext*, ZuGlobalCallbackLocation, void*) { return ZU::JobMgr::Job(); }

TEST_F(GlobalCallbacks, AsyncCallbacksOnlyInsideTheFrame) {
  EXPECT_EQ(ZU_InvalidParameter, RegisterGlobalAsyncCallback(AsyncNone, ZuGlobalCallbackLocation_Term));
  EXPECT_EQ(ZU_InvalidParameter, RegisterGlobalAsyncCallback(nullptr, ZuGlobalCallbackLocation_Begin));
  EXPECT_EQ(ZU_InvalidParameter, RegisterGlobalAsyncCallback(AsyncNone, 8192));
  // Begin is appended before Term is refused.
  EXPECT_EQ(ZU_InvalidParameter,
            RegisterGlobalAsyncCallback(AsyncNone, ZuGlobalCallbackLocation_Begin | ZuGlobalCallbackLocation_Term));
  // A refused mask can therefore leave records behind: the caller gets ZU_InvalidParameter, but
  // the Begin record exists and must be unregistered, as done below.
  EXPECT_EQ(1u, g_aAsyncBehavioralExtensions[1].Length());
  EXPECT_EQ(0u, g_aAsyncBehavioralExtensions[7].Length());
  EXPECT_EQ(ZU_InvalidParameter, UnregisterGlobalAsyncCallback(AsyncNone, ZuGlobalCallbackLocation_Register));
  EXPECT_EQ(ZU_InvalidParameter, UnregisterGlobalAsyncCallback(AsyncNone, ZuGlobalCallbackLocation_End));
  EXPECT_EQ(ZU_Success, UnregisterGlobalAsyncCallback(AsyncNone, ZuGlobalCallbackLocation_Begin));
  EXPECT_EQ(ZU_InvalidParameter, UnregisterGlobalAsyncCallback(AsyncNone, ZuGlobalCallbackLocation_Begin));
}

// ---- removal while the list is walked

TEST_F(GlobalCallbacks, CallbackUnregisteringTheNextRecordDuringTheWalk) {
  ASSERT_EQ(ZU_Success, RegisterGlobalCallback(Cb<1>, ZuGlobalCallbackLocation_End));
  ASSERT_EQ(ZU_Success, RegisterGlobalCallback(Cb<2>, ZuGlobalCallbackLocation_End));
  ASSERT_EQ(ZU_Success, RegisterGlobalCallback(Cb<3>, ZuGlobalCallbackLocation_End));
  // The hook has to be cleared before the second walk, because by then Cb<2> is gone and
  // unregistering it again would fail.
  g_inside = [](int in_who, ZuGlobalCallbackLocation) {
    if (in_who == 1) EXPECT_EQ(ZU_Success, UnregisterGlobalCallback(Cb<2>, ZuGlobalCallbackLocation_End));
  };
  EXPECT_EQ((std::vector<int>{1, 3}), CallAt(ZuGlobalCallbackLocation_End)) << "the removed record is skipped";
  g_inside = nullptr;
  EXPECT_EQ(2u, g_aBehavioralExtensions[6].Length()) << "freed once the walk ended";
  EXPECT_EQ((std::vector<int>{1, 3}), CallAt(ZuGlobalCallbackLocation_End));
}

TEST_F(GlobalCallbacks, CallbacksUnregisteringThemselvesAndEverythingDuringTheWalk) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ZU_Success, RegisterGlobalCallback(Cb<1>, ZuGlobalCallbackLocation_End));
  ASSERT_EQ(ZU_Success, RegisterGlobalCallback(Cb<2>, ZuGlobalCallbackLocation_End));
  g_inside = [](int in_who, ZuGlobalCallbackLocation) {
    if (in_who != 1) return;
    // Ends only because a record removed during the walk is no longer found, even though its
    // memory is still held. The first Cb<1> removes all three records, its own running one
    // included.
    while (UnregisterGlobalCallback(Cb<1>, ZuGlobalCallbackLocation_End) == ZU_Success) {
    }
    UnregisterGlobalCallback(Cb<2>, ZuGlobalCallbackLocation_End);
  };
  // Four records were registered, but the first call removed every one, so nothing else runs and
  // the memory is back at the baseline after the walk.
  EXPECT_EQ(std::vector<int>{1}, CallAt(ZuGlobalCallbackLocation_End));
  EXPECT_TRUE(g_aBehavioralExtensions[6].IsEmpty());
  EXPECT_EQ(m_baseline, MemHooks::LiveCount());
}

TEST_F(GlobalCallbacks, RemovalInsideANestedWalkIsFreedAfterTheOutermost) {
  ASSERT_EQ(ZU_Success, RegisterGlobalCallback(Cb<1>, ZuGlobalCallbackLocation_Begin));
  ASSERT_EQ(ZU_Success, RegisterGlobalCallback(Cb<2>, ZuGlobalCallbackLocation_Begin));
  int depth = 0;
  // The depth check stops the recursion: only the outermost Cb<1> starts an inner walk.
  g_inside = [&](int in_who, ZuGlobalCallbackLocation) {
    if (in_who != 1 || depth) return;
    ++depth;
    _CallGlobalExtensions(ZuGlobalCallbackLocation_Begin);  // the inner walk removes Cb<2> ...
    --depth;
  };
  // A copy is needed, since g_inside is replaced next and the new hook calls this one; calling
  // g_inside there would recurse into itself.
  std::function<void(int, ZuGlobalCallbackLocation)> outer = g_inside;
  g_inside = [&](int in_who, ZuGlobalCallbackLocation in_eLocation) {
    if (in_who == 2 && depth) EXPECT_EQ(ZU_Success, UnregisterGlobalCallback(Cb<2>, ZuGlobalCallbackLocation_Begin));
    outer(in_who, in_eLocation);
  };
  // Outer 1, inner 1 and 2 (which removes itself); the outer walk then skips 2.
  EXPECT_EQ((std::vector<int>{1, 1, 2}), CallAt(ZuGlobalCallbackLocation_Begin));
  EXPECT_EQ(1u, g_aBehavioralExtensions[1].Length());
}

TEST_F(GlobalCallbacks, RecordRegisteredDuringTheWalkBehindTheCurrentOneRunsNextTime) {
  ASSERT_EQ(ZU_Success, RegisterGlobalCallback(Cb<1>, ZuGlobalCallbackLocation_End));
  // Cb<1> is the last record in the list when it runs, and the new one is appended behind it. The
  // hook is cleared before the second walk so that Cb<2> is not registered twice.
  g_inside = [](int in_who, ZuGlobalCallbackLocation) {
    if (in_who == 1) EXPECT_EQ(ZU_Success, RegisterGlobalCallback(Cb<2>, ZuGlobalCallbackLocation_End));
  };
  EXPECT_EQ(std::vector<int>{1}, CallAt(ZuGlobalCallbackLocation_End));
  g_inside = nullptr;
  EXPECT_EQ((std::vector<int>{1, 2}), CallAt(ZuGlobalCallbackLocation_End));
}

// ---- memory

TEST_F(GlobalCallbacks, RegistrationWithoutMemoryKeepsTheLowerBitsOnly) {
  const ZuUInt32 mask = ZuGlobalCallbackLocation_Begin | ZuGlobalCallbackLocation_BeginRender | ZuGlobalCallbackLocation_End;
  // The body is repeated with allocations failing until it returns true. Each round must leave the
  // lists empty, or the next round would count old records as its own.
  const long failing = ZuTest::SweepAllocationFailures([&] {
    const ZURESULT eResult = RegisterGlobalCallback(Cb<1>, mask);
    const ZuUInt32 kept = (ZuUInt32)g_aBehavioralExtensions[1].Length() + g_aBehavioralExtensions[4].Length() +
                          g_aBehavioralExtensions[6].Length();
    if (eResult != ZU_Success) {
      EXPECT_EQ(ZU_InsufficientMemory, eResult);
      // With one allocation per record, failing the first, second or third leaves 0, 1 or 2
      // records. Nothing is rolled back, so the caller has to unregister what was kept.
      EXPECT_LT(kept, 3u);
      if (kept) EXPECT_EQ(1u, g_aBehavioralExtensions[1].Length()) << "records are made lowest bit first";
    } else {
      EXPECT_EQ(3u, kept);
    }
    // Succeeds after a partial registration as well, because removing one bit's record is enough.
    // With no record kept it would return ZU_InvalidParameter, hence the condition.
    if (kept) EXPECT_EQ(ZU_Success, UnregisterGlobalCallback(Cb<1>, mask));
    return eResult == ZU_Success;
  });
  EXPECT_EQ(3, failing);
  const long asyncFailing = ZuTest::SweepAllocationFailures([&] {
    const ZURESULT eResult = RegisterGlobalAsyncCallback(AsyncNone, mask);
    if (eResult != ZU_Success) EXPECT_EQ(ZU_InsufficientMemory, eResult);
    // The result is ignored here: when the very first allocation fails there is nothing to remove
    // and the call reports an error.
    UnregisterGlobalAsyncCallback(AsyncNone, mask);
    return eResult == ZU_Success;
  });
  EXPECT_EQ(3, asyncFailing);
}

// ---- asynchronous callbacks

std::atomic<int> g_jobsRun{0};
// Appended to by the callbacks themselves, not by the jobs they spawn, so it shows the order of
// the calls and not the order in which jobs finish.
std::vector<std::string> g_order;

template <int N>
ZU::JobMgr::Job AsyncCb(ZU::IZuGlobalPluginContext*, ZuGlobalCallbackLocation in_eLocation, void* in_pCookie) {
  EXPECT_EQ(ZuGlobalCallbackLocation_PostMessagesProcessed, in_eLocation);
  g_order.push_back("async" + std::to_string(N));
  const int spin = (int)(ZuIntPtr)in_pCookie;
  // The spin count is captured by value, as the callback has returned by the time the job may run.
  // The volatile counter keeps the loop from being optimised away.
  return ZuTest::SpawnJob([spin] {
    for (volatile int i = 0; i < spin; ++i) {
    }
    ++g_jobsRun;
  });
}

void SyncAfter(ZU::IZuGlobalPluginContext*, ZuGlobalCallbackLocation, void*) { g_order.push_back("sync"); }

// Replaces the base SetUp and TearDown instead of extending them. The baseline is read after the
// job manager has started and checked before it stops, so the manager's own start-up allocations
// do not count as leaks.
class GlobalCallbacksAsync : public GlobalCallbacks, public ::testing::WithParamInterface<ZuUInt32> {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, ZuTest::StartJobMgr(GetParam()));
    MemHooks::Reset();
    m_baseline = MemHooks::LiveCount();
    g_calls.clear();
    g_order.clear();
    g_jobsRun = 0;
  }
  void TearDown() override {
    _TermGlobalExtensions();
    EXPECT_EQ(m_baseline, MemHooks::LiveCount());
    ZuTest::StopJobMgr();
  }
};

TEST_P(GlobalCallbacksAsync, JobsOfAllCallbacksAreJoinedAndTheSyncCallbacksRunAfterThem) {
  const ZuUInt32 loc = ZuGlobalCallbackLocation_PostMessagesProcessed;
  // More callbacks than the inline job array holds.
  for (int i = 0; i < 12; ++i)
    ASSERT_EQ(ZU_Success, RegisterGlobalAsyncCallback(i % 2 ? AsyncCb<1> : AsyncCb<2>, loc, (void*)(ZuIntPtr)(20000 * i)));
  ASSERT_EQ(ZU_Success, RegisterGlobalCallback(SyncAfter, loc));
  ZU::JobMgr::AcquireGlobalLock();
  ZU::JobMgr::Job join = _CallGlobalExtensionsAsync(loc);
  // Checked before the job is moved into WorkUntilDone, after which join must not be relied on.
  EXPECT_TRUE(join.IsValid());
  ZU::JobMgr::WorkUntilDone(std::move(join));
  ZU::JobMgr::ReleaseGlobalLock();
  EXPECT_EQ(12, g_jobsRun.load());
  // Twelve asynchronous callbacks plus one synchronous. The size is asserted so that the indexing
  // below cannot run past the end.
  ASSERT_EQ(13u, g_order.size());
  EXPECT_EQ("async2", g_order[0]);
  EXPECT_EQ("async1", g_order[1]);
  EXPECT_EQ("sync", g_order.back());
}

TEST_P(GlobalCallbacksAsync, LocationWithoutAsyncCallbacksGivesAnEmptyJobAndStillRunsTheSyncOnes) {
  ASSERT_EQ(ZU_Success, RegisterGlobalCallback(SyncAfter, ZuGlobalCallbackLocation_End));
  ZU::JobMgr::Job join = _CallGlobalExtensionsAsync(ZuGlobalCallbackLocation_End);
  EXPECT_FALSE(join.IsValid());
  // An empty job is accepted here and there is nothing to wait for; the synchronous callback has
  // run by the time this returns.
  ZU::JobMgr::WorkUntilDone(std::move(join));
  EXPECT_EQ(std::vector<std::string>{"sync"}, g_order);
}

// Each TEST_P runs twice, with 0 and with 4 passed to StartJobMgr, and has to give the same
// results both times.
INSTANTIATE_TEST_SUITE_P(Workers, GlobalCallbacksAsync, ::testing::Values(0u, 4u));

}  // namespace
