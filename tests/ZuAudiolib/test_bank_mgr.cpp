// The bank manager and the banks interface, on the caller and on the bank thread: loads from files
// and memory, unloads that wait for voices, cookies, bad input, failures undone, allocation sweeps.
#include <math.h>

#include <thread>

#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "ZU/SoundEngine/Common/ZuBankParser.h"
#include "ZuAudiolib/ZuBankMgrTestFixture.h"
#include "support/ZuTestHircWriter.h"
#include "support/ZuTestSeamCalls.h"

using namespace ZuTest;
namespace SE = ZU::SoundEngine;

namespace {

// The ID shared by most in-memory banks below; tests that need a second bank beside it use 0x2222.
const ZuUInt32 kBankA = 0x1111;

// Set keeps the caller's pointer when the name already ends in the extension and allocates a
// joined name otherwise, while Copy allocates for any non-null name. The steps reuse one string,
// so each call also has to free what the one before it left.
TEST(FileNameString, BorrowsANameWithTheExtensionAndCopiesOthers) {
  ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
  // Taken after the memory manager has started, so the comparison at the end sees only what the
  // string itself allocated and did not give back.
  const long live = MemHooks::LiveCount();
  const char* psz = "Init.bnk";
  ZuFileNameString s;
  ASSERT_EQ(ZU_Success, s.Set(psz, ".bnk"));
  // The address is compared, not the text: a borrowed name is the caller's buffer, which therefore
  // has to outlive the string.
  EXPECT_EQ(psz, s.Get());
  EXPECT_FALSE(s.m_bOwner);
  ASSERT_EQ(ZU_Success, s.Set("Init", ".bnk"));
  EXPECT_STREQ("Init.bnk", s.Get());
  EXPECT_TRUE(s.m_bOwner);
  ASSERT_EQ(ZU_Success, s.Set(".bnk", ".bnk"));  // not longer than the extension: extended
  EXPECT_STREQ(".bnk.bnk", s.Get());
  // The same name that Set borrowed above; Copy must give it a buffer of its own, hence the
  // different address with equal text.
  ASSERT_EQ(ZU_Success, s.Copy(psz, ".bnk"));
  EXPECT_NE(psz, s.Get());
  EXPECT_STREQ("Init.bnk", s.Get());
  ASSERT_EQ(ZU_Success, s.Copy("Init.BNK", ".bnk"));
  EXPECT_STREQ("Init.BNK.bnk", s.Get()) << "the extension is compared byte by byte";
  ASSERT_EQ(ZU_Success, s.Copy(nullptr, ".bnk"));
  EXPECT_EQ(nullptr, s.Get());
  // Makes the next allocation fail, which is the one Copy needs for the joined name. FailAt(0)
  // ends the injection, so that nothing after it is hit.
  MemHooks::FailAt(1);
  EXPECT_EQ(ZU_InsufficientMemory, s.Copy("Init", ".bnk"));
  MemHooks::FailAt(0);
  s.Term();
  EXPECT_EQ(live, MemHooks::LiveCount());
  MemHooks::TermMemoryMgr();
}

// There is no fixture and so no bank manager. The ID is still filled in from the name, which shows
// that it is worked out before the manager is looked for, and a caller can use it even though the
// load failed. Cancelling a null cookie must simply return.
TEST(BanksInterface, NotInitialised) {
  ZuBankID id = 0;
  EXPECT_EQ(ZU_NotInitialized, SE::LoadBank("Init", id));
  EXPECT_EQ(SE::GetBankIDFromString("Init"), id);
  EXPECT_EQ(ZU_NotInitialized, SE::UnloadBank(1u, nullptr));
  EXPECT_EQ(ZU_NotInitialized, SE::ClearBanks());
  EXPECT_EQ(ZU_NotInitialized, SE::SetMedia(nullptr, 0));
  SE::CancelBankCallbackCookie(nullptr);
}

// Both spellings lead to one ID, so the second load is seen as a duplicate of the first instead of
// making a second slot. The ID is reported in that case too.
TEST_P(BothBankMgrs, LoadByNameWithOrWithoutExtensionOpensTheSameFile) {
  const ZuBankID id = SE::GetBankIDFromString("Init");
  ASSERT_TRUE(WriteBank("Init.bnk", MakeBank(id, {{7, Medium(100, 1)}})));
  ZuBankID out = 0;
  ASSERT_EQ(ZU_Success, SE::LoadBank("Init", out));
  EXPECT_EQ(id, out);
  EXPECT_NE(nullptr, m_pBankMgr->FindMediaEntry(7));
  EXPECT_EQ(ZU_BankAlreadyLoaded, SE::LoadBank("Init.bnk", out));
  EXPECT_EQ(id, out);
  EXPECT_EQ(1u, m_pBankMgr->NumSlots());
  // The bank was loaded as "Init" and is unloaded as "Init.bnk": the extension plays no part in
  // finding the slot.
  EXPECT_EQ(ZU_Success, SE::UnloadBank("Init.bnk", nullptr));
  EXPECT_EQ(nullptr, m_pBankMgr->FindMediaEntry(7));
  EXPECT_EQ(0u, m_pBankMgr->NumSlots());
  // The slot went with the first unload, so a second one finds nothing to work on and says so
  // instead of passing quietly.
  EXPECT_EQ(ZU_UnknownBankID, SE::UnloadBank("Init", nullptr));
}

TEST_P(BothBankMgrs, LoadByIDAndMemoryViewAndCopy) {
  // A load by number looks for a file named after the decimal ID, so 4660 opens 4660.bnk.
  ASSERT_TRUE(WriteBank("4660.bnk", MakeBank(4660, {{5, Medium(64, 2)}})));
  EXPECT_EQ(ZU_Success, SE::LoadBank(4660u));
  EXPECT_EQ(ZU_BankAlreadyLoaded, SE::LoadBank(4660u));
  EXPECT_EQ(ZU_Success, SE::UnloadBank(4660u, nullptr));

  // A view is read where it lies, which is why the bytes sit in an aligned buffer that stays alive
  // until the view is unloaded.
  AlignedBank view(MakeBank(kBankA, {{9, Medium(48, 3)}}, {101, 102}));
  ZuBankID id = 0;
  ASSERT_EQ(ZU_Success, SE::LoadBankMemoryView(view.Data(), view.Size(), id));
  EXPECT_EQ(kBankA, id);
  EXPECT_TRUE(Indexed(101) && Indexed(102));
  // A view's media lie in the caller's memory.
  ZuMediaRef ref = TakeMedia(9);
  ASSERT_TRUE(ref.HasData());
  EXPECT_GE(ref.pDataPtr, (const ZuUInt8*)view.Data());
  EXPECT_LT(ref.pDataPtr, (const ZuUInt8*)view.Data() + view.Size());
  // Given back at once: a reference still held would make the unload below wait and end in
  // ZU_ResourceInUse, as SyncUnloadGivesUpWhileAVoiceHoldsOn shows.
  ref.Release();
  // The same bank copied is another bank: its key has no memory pointer.
  ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(view.Data(), view.Size(), id));
  // Both banks now carry medium 9. The address tells which of them provides it, since the copy's
  // data lie outside the view's buffer.
  ref = TakeMedia(9);
  ASSERT_TRUE(ref.HasData());
  EXPECT_FALSE(ref.pDataPtr >= (const ZuUInt8*)view.Data() && ref.pDataPtr < (const ZuUInt8*)view.Data() + view.Size())
      << "the copy loaded last provides the medium";
  ref.Release();
  EXPECT_EQ(2u, m_pBankMgr->NumSlots());
  // The memory pointer picks the view out of the two banks with this ID; a null pointer would name
  // the copy. Objects 101 and 102 are held by both banks, so they must survive this unload and go
  // only when the copy is cleared.
  EXPECT_EQ(ZU_Success, SE::UnloadBank(kBankA, view.Data()));
  EXPECT_TRUE(Indexed(101)) << "the copy still holds its objects";
  EXPECT_EQ(ZU_Success, SE::ClearBanks());
  EXPECT_EQ(0u, m_pBankMgr->NumSlots());
  EXPECT_EQ(0u, IndexedObjects());
}

// Each load that succeeds here is unloaded before the next check, so the slot count of 0 at the
// end speaks for all the refused loads as well.
TEST_P(BothBankMgrs, BadInputIsRefusedOnTheCaller) {
  AlignedBank bank(MakeBank(kBankA, {}));
  ZuBankID id = 0;
  ZuBankType type = 0;
  // One byte short of the 48 that a bank in memory needs.
  EXPECT_EQ(ZU_InvalidParameter, SE::LoadBankMemoryView(bank.Data(), 47, id));
  EXPECT_EQ(ZU_InvalidParameter, SE::LoadBankMemoryCopy(nullptr, 100, id));
  // The second argument of 8 puts the bank at an address that a view refuses. The copying load
  // accepts the very same bytes, because it does not read the bank from this address later on.
  AlignedBank misaligned(MakeBank(kBankA, {}), 8);
  EXPECT_EQ(ZU_DataAlignmentError, SE::LoadBankMemoryView(misaligned.Data(), misaligned.Size(), id));
  EXPECT_EQ(ZU_Success, SE::LoadBankMemoryCopy(misaligned.Data(), misaligned.Size(), id)) << "a copy is not aligned";
  EXPECT_EQ(ZU_Success, SE::UnloadBank(kBankA, nullptr));

  BankWriter w;
  BankHeaderSpec h;
  // The form of the load without a type argument refuses a bank of this type; the form that
  // reports the type accepts it. The header keeps its default ID, which the unload below names as
  // 1.
  h.uBankType = ZuBankType_Event;
  AlignedBank eventBank(w.Header(h).Bytes());
  EXPECT_EQ(ZU_InvalidBankType, SE::LoadBankMemoryView(eventBank.Data(), eventBank.Size(), id));
  EXPECT_EQ(ZU_Success, SE::LoadBankMemoryView(eventBank.Data(), eventBank.Size(), id, type));
  EXPECT_EQ((ZuBankType)ZuBankType_Event, type);
  // The type is part of a bank's key, next to the ID and the memory pointer, so the unload has to
  // name it to find this slot.
  EXPECT_EQ(ZU_Success, SE::UnloadBank(1u, eventBank.Data(), ZuBankType_Event));

  // 259 characters, 263 with the extension. Too long a name counts as a bad argument, not as a
  // missing file.
  const std::string longName(259, 'a');
  EXPECT_EQ(ZU_InvalidParameter, SE::LoadBank(longName.c_str(), id));
  EXPECT_EQ(ZU_InvalidParameter, SE::LoadBank(nullptr, id));
  EXPECT_EQ(ZU_InvalidBankType, SE::LoadBank("Init", id, 5));
  EXPECT_EQ(SE::GetBankIDFromString("Init"), id) << "the ID is reported before the type is checked";
  EXPECT_EQ(ZU_InvalidBankType, SE::LoadBank(7u, 5));
  EXPECT_EQ(ZU_InvalidParameter, SE::SetBankLoadIOSettings(-1.0f, 50));
  // NaN compares false with everything, so a check that only asked for a value below 0 would let
  // it through.
  EXPECT_EQ(ZU_InvalidParameter, SE::SetBankLoadIOSettings(NAN, 50));
  // One above the highest priority; 100 itself is accepted, as the bank reader's own settings test
  // shows.
  EXPECT_EQ(ZU_InvalidParameter, SE::SetBankLoadIOSettings(1.0f, 101));
  EXPECT_EQ(ZU_Success, SE::SetBankLoadIOSettings(0.0f, 50));
  // The file exists so that the load below really reads with the throughput of 0 set just before,
  // instead of stopping at the open.
  ASSERT_TRUE(WriteBank("Init.bnk", MakeBank(SE::GetBankIDFromString("Init"), {{3, Medium(4000, 9)}})));
  EXPECT_EQ(ZU_Success, SE::LoadBank("Init", id)) << "throughput 0 asks for no urgency";
  EXPECT_EQ(ZU_Success, SE::UnloadBank("Init", nullptr));
  EXPECT_NE(ZU_Success, SE::LoadBank("Missing", id));
  EXPECT_EQ(0u, m_pBankMgr->NumSlots());
}

// Nothing has been loaded, so any event ID is unknown. Bad arguments, unknown content and missing
// files each have a result of their own, while undoing or clearing what was never prepared counts
// as success, so callers can clean up without tracking what they did.
TEST_P(BothBankMgrs, PreparationOfUnknownContentFailsButClearingSucceeds) {
  const ZuUniqueID ids[2] = {1, 2};
  EXPECT_EQ(ZU_InvalidParameter, SE::PrepareEvent(SE::Preparation_Load, (const ZuUniqueID*)nullptr, 3));
  EXPECT_EQ(ZU_InvalidParameter, SE::PrepareEvent(SE::Preparation_Load, ids, 0));
  EXPECT_EQ(ZU_InvalidParameter, SE::PrepareEvent(SE::Preparation_Load, (const char**)nullptr, 2));
  // A count of 1 with no array behind it is refused before the group or its state is looked at, so
  // the answer differs from the ZU_Fail below.
  EXPECT_EQ(ZU_InvalidParameter, SE::PrepareGameSyncs(SE::Preparation_Load, ZuGroupType_State, 1, nullptr, 1));
  // Read right before the call with one ID, so that an array allocated for it would show. The call
  // with two IDs is not held to this.
  const long allocs = MemHooks::AllocationCount();
  EXPECT_EQ(ZU_IDNotFound, SE::PrepareEvent(SE::Preparation_Load, ids, 1));
  if (!GetParam()) {
    EXPECT_EQ(allocs, MemHooks::AllocationCount()) << "one ID travels in the command";
  }
  EXPECT_EQ(ZU_IDNotFound, SE::PrepareEvent(SE::Preparation_LoadAndDecode, ids, 2)) << "which unprepares";
  const char* names[2] = {"a", "b"};
  EXPECT_EQ(ZU_IDNotFound, SE::PrepareEvent(SE::Preparation_Load, names, 2));
  EXPECT_EQ(ZU_Fail, SE::PrepareGameSyncs(SE::Preparation_Load, ZuGroupType_State, "g", names, 2))
      << "no state manager here";
  // No such file is written in this test, and the slot count below shows that the failed
  // preparation left no slot behind.
  EXPECT_EQ(ZU_FileNotFound, SE::PrepareBank(SE::Preparation_Load, "Init"));
  EXPECT_EQ(ZU_Success, SE::PrepareBank(SE::Preparation_Unload, 5u)) << "never prepared";
  EXPECT_EQ(0u, m_pBankMgr->NumSlots());
  EXPECT_EQ(ZU_Success, SE::ClearPreparedEvents());
  EXPECT_EQ(ZU_Success, SE::ClearBanks());
}

// The return value of an asynchronous call only says that the command was accepted; the outcome
// comes through the callback. The numbers given to WaitCallbacks are running totals, so each step
// waits for one more callback than the last, and Last() then belongs to the command just issued.
TEST_P(BothBankMgrs, AsyncFormsReportThroughTheirCallback) {
  ASSERT_TRUE(WriteBank("A.bnk", MakeBank(SE::GetBankIDFromString("A"), {{11, Medium(32, 4)}})));
  // Only the address matters: it is handed back with each callback and identifies the
  // registration.
  int cookie = 0;
  ZuBankID id = 0;
  ASSERT_EQ(ZU_Success, SE::LoadBank("A", BankCallbacks::Func, &cookie, id));
  ASSERT_TRUE(WaitCallbacks(1));
  EXPECT_EQ(id, m_callbacks.Last().id);
  EXPECT_EQ(ZU_Success, m_callbacks.Last().result);
  EXPECT_EQ(&cookie, m_callbacks.Last().pCookie);
  // Accepted although the bank is loaded already: the refusal arrives in the callback.
  ASSERT_EQ(ZU_Success, SE::LoadBank("A", BankCallbacks::Func, &cookie, id));
  ASSERT_TRUE(WaitCallbacks(2));
  EXPECT_EQ(ZU_BankAlreadyLoaded, m_callbacks.Last().result);
  ASSERT_EQ(ZU_Success, SE::UnloadBank("A", nullptr, BankCallbacks::Func, &cookie));
  ASSERT_TRUE(WaitCallbacks(3));
  EXPECT_EQ(ZU_Success, m_callbacks.Last().result);
  EXPECT_EQ(id, m_callbacks.Last().id);
  // Likewise, unloading a bank that is gone is accepted here and answered with ZU_UnknownBankID
  // later.
  ASSERT_EQ(ZU_Success, SE::UnloadBank("A", nullptr, BankCallbacks::Func, &cookie));
  ASSERT_TRUE(WaitCallbacks(4));
  EXPECT_EQ(ZU_UnknownBankID, m_callbacks.Last().result);
  // A view reports its memory.
  AlignedBank view(MakeBank(kBankA, {}));
  ASSERT_EQ(ZU_Success, SE::LoadBankMemoryView(view.Data(), view.Size(), BankCallbacks::Func, &cookie, id));
  ASSERT_TRUE(WaitCallbacks(5));
  EXPECT_EQ(view.Data(), m_callbacks.Last().pInMemory);
  // The unload's callback names the memory too, which tells the owner of a view which buffer the
  // manager has finished with.
  ASSERT_EQ(ZU_Success, SE::UnloadBank(kBankA, view.Data(), BankCallbacks::Func, &cookie));
  ASSERT_TRUE(WaitCallbacks(6));
  EXPECT_EQ(view.Data(), m_callbacks.Last().pInMemory);
  EXPECT_FALSE(m_pBankMgr->Callbacks().IsRegistered(&cookie)) << "every registration was used";
}

// Undoing a failed load works by references. Object 201 has one from the good bank and gains one
// from the bad bank; the undo drops only the second, so 201 stays while 200, which only the bad
// bank held, disappears. The medium the bad bank registered is withdrawn as well.
TEST_P(BothBankMgrs, LoadFailingInsideHierarchyLeavesNothingIndexed) {
  AlignedBank good(MakeBank(kBankA, {}, {201}));
  ZuBankID id = 0;
  ASSERT_EQ(ZU_Success, SE::LoadBankMemoryView(good.Data(), good.Size(), id));
  // Items 200 and 201 are read before 203 fails; 201 is shared with the loaded bank.
  const std::vector<ZuUInt8> bad = MakeBank(0x2222, {{13, Medium(40, 5)}}, {200, 201, 202, 203}, 203);
  EXPECT_EQ(ZU_BankReadError, SE::LoadBankMemoryCopy(bad.data(), (ZuUInt32)bad.size(), id));
  EXPECT_FALSE(Indexed(200));
  EXPECT_FALSE(Indexed(202));
  EXPECT_TRUE(Indexed(201)) << "held by the other bank";
  EXPECT_EQ(nullptr, m_pBankMgr->FindMediaEntry(13));
  EXPECT_EQ(1u, m_pBankMgr->NumSlots());
  // The same bytes once more from a file, since the undo has to work for a bank read through a
  // stream as it does for one in memory.
  ASSERT_TRUE(WriteBank("Bad.bnk", bad));
  EXPECT_EQ(ZU_BankReadError, SE::LoadBank("Bad", id));
  // The one object left is 201, with the good bank as its only holder: the unload below removes
  // it, which it could not do if either failed load had left a reference.
  EXPECT_EQ(1u, IndexedObjects());
  EXPECT_EQ(ZU_Success, SE::UnloadBank(kBankA, good.Data()));
  EXPECT_EQ(0u, IndexedObjects());
}

namespace {
// The body after the item's ID, as the bank writer frames it.
std::vector<ZuUInt8> AfterID(const std::vector<uint8_t>& in_body) { return {in_body.begin() + 4, in_body.end()}; }
// The lookup adds a reference that must be given back, or the object would outlive the unload of
// its bank and the later checks would find it still indexed. After the release p is only compared
// with null, not followed.
bool IndexedIn(CZuIndexable::ZuIndexableType in_eTable, ZuUniqueID in_id) {
  CZuIndexable* p = g_pIndex->GetPtrAndAddRef(in_eTable, in_id);
  if (p) p->Release();
  return p != nullptr;
}
}  // namespace

TEST_P(BothBankMgrs, TheLibraryItemReadersMakeAttenuationsActionsAndEventsFromTheHierarchy) {
  // Has to come before the first load, since the readers decide what objects the hierarchy items
  // become.
  m_pBankMgr->SetItemReaders(&g_hircItemReaders);
  HircAttenuation att;
  att.id = 401;
  // The index of a curve in att.curves: 0 is the one pushed on the next line, which falls from 0
  // at distance 0 to -1 at distance 100.
  att.curveToUse[AttenuationCurveID_VolumeDry] = 0;
  att.curves.push_back({ZuCurveScaling_dB, {{0.f, 0.f, ZuCurveInterpolation_Linear}, {100.f, -1.f, ZuCurveInterpolation_Linear}}});
  HircAction play;
  play.id = 402;
  play.type = ZuActionType_Play;
  play.target = 5;
  play.params = {4, 0, 0, 0, 0, 0, 0, 0, 0};
  BankWriter a;
  BankHeaderSpec h;
  h.uBankID = kBankA;
  // The action stands before the event that names it: as the second bank shows, an event whose
  // action cannot be found fails the load. The bodies go in without their first four bytes because
  // the item already carries the ID.
  a.Header(h).Hierarchy({{ZuBank::HIRCType_Attenuation, 401, AfterID(WriteAttenuationBody(att))},
                         {ZuBank::HIRCType_Action, 402, AfterID(WriteActionBody(play))},
                         {ZuBank::HIRCType_Event, 403, AfterID(WriteEventBody(403, {402}))}});
  ZuBankID id = 0;
  ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(a.Bytes().data(), (ZuUInt32)a.Bytes().size(), id));
  EXPECT_TRUE(IndexedIn(CZuIndexable::Attenuations, 401));
  EXPECT_TRUE(IndexedIn(CZuIndexable::Actions, 402));
  EXPECT_TRUE(IndexedIn(CZuIndexable::Events, 403));

  // A second bank shares the loaded event; its own event names an action nobody loaded.
  BankWriter b;
  // The header is used again with only the ID changed. Event 403 is taken over first, then 404
  // fails on action 999, so the reference just added to 403 must be dropped again.
  h.uBankID = 0x2222;
  b.Header(h).Hierarchy({{ZuBank::HIRCType_Event, 403, AfterID(WriteEventBody(403, {402}))},
                         {ZuBank::HIRCType_Event, 404, AfterID(WriteEventBody(404, {999}))}});
  EXPECT_EQ(ZU_IDNotFound, SE::LoadBankMemoryCopy(b.Bytes().data(), (ZuUInt32)b.Bytes().size(), id));
  EXPECT_FALSE(IndexedIn(CZuIndexable::Events, 404));
  EXPECT_TRUE(IndexedIn(CZuIndexable::Events, 403)) << "still held by the first bank";
  EXPECT_EQ(1u, m_pBankMgr->NumSlots());

  // Event 403 disappearing here proves that the failed bank kept no reference to it.
  EXPECT_EQ(ZU_Success, SE::UnloadBank(kBankA, nullptr));
  EXPECT_FALSE(IndexedIn(CZuIndexable::Attenuations, 401));
  EXPECT_FALSE(IndexedIn(CZuIndexable::Actions, 402));
  EXPECT_FALSE(IndexedIn(CZuIndexable::Events, 403));
}

// The cases fail at different depths: at the version, at a chunk longer than the file, and at a
// hierarchy that is cut short after media were registered. Whatever the depth, no slot, medium or
// object may remain.
TEST_P(BothBankMgrs, BadBanksLeaveNothingBehind) {
  struct Case {
    std::vector<ZuUInt8> bytes;
    ZURESULT expected;
  };
  // Versions 117 and 151 are refused with nothing but padding behind the header. Version 148 is
  // refused only when a hierarchy follows; without one it loads, as the last part of the test
  // shows.
  BankHeaderSpec v117, v151, v148;
  v117.uVersion = 117;
  v151.uVersion = 151;
  v148.uVersion = 148;
  // Past the 48 bytes a bank in memory needs.
  const std::vector<ZuUInt8> pad(40, 0);
  const ZuUInt32 kPad = ZuBank::MakeTag('P', 'A', 'D', ' ');
  std::vector<Case> cases;
  cases.push_back({BankWriter().Header(v117).Chunk(kPad, pad).Bytes(), ZU_WrongBankVersion});
  cases.push_back({BankWriter().Header(v151).Chunk(kPad, pad).Bytes(), ZU_WrongBankVersion});
  cases.push_back({BankWriter().Header(v148).Hierarchy({HircItemSpec(2, 5)}).Chunk(kPad, pad).Bytes(), ZU_WrongBankVersion});
  // The chunk claims 100 bytes but carries 3, so its end would lie past the end of the bank.
  cases.push_back({BankWriter().Header().Chunk(ZuBank::BankDataChunkID, {1, 2, 3}, Misstate::As(100)).Bytes(),
                   ZU_InvalidFile});
  // Medium 21 comes before the hierarchy and is read first. When the hierarchy's stated 1000 bytes
  // turn out not to be there, that medium has to be taken out again, which the count of media
  // entries checks.
  cases.push_back({BankWriter().Header().Media({{21, Medium(30, 1)}}).Hierarchy({HircItemSpec(2, 300)},
                   Misstate::As(1000)).Bytes(), ZU_BankReadError});
  // The counts are checked after every case and not once at the end, so the index printed names
  // the case that left something behind.
  for (size_t i = 0; i < cases.size(); ++i) {
    ZuBankID id = 0;
    EXPECT_EQ(cases[i].expected, SE::LoadBankMemoryCopy(cases[i].bytes.data(), (ZuUInt32)cases[i].bytes.size(), id))
        << i;
    EXPECT_EQ(0u, m_pBankMgr->NumSlots()) << i;
    EXPECT_EQ(0u, m_pBankMgr->NumMediaEntries()) << i;
    EXPECT_EQ(0u, IndexedObjects()) << i;
  }
  // Version 148 with only the media index and data registers its media.
  const std::vector<ZuUInt8> media148 = BankWriter().Header(v148).Media({{22, Medium(30, 2)}, {0, Medium(8, 3)}}).Bytes();
  ZuBankID id = 0;
  ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(media148.data(), (ZuUInt32)media148.size(), id));
  EXPECT_NE(nullptr, m_pBankMgr->FindMediaEntry(22));
  // The key spells out the default header ID 1, type 0 and no memory pointer, because the bank was
  // loaded as a copy.
  CZuUsageSlot* pSlot = m_pBankMgr->FindSlot(ZuBankKey(1, 0, nullptr));
  ASSERT_NE(nullptr, pSlot);
  EXPECT_EQ(2u, pSlot->m_uNumLoadedItems) << "an ID of 0 counts as handled";
  EXPECT_EQ(ZU_Success, SE::ClearBanks());
}

// The two managers part ways here. The bank thread can leave the unload pending and reports once
// the last reference goes, while the caller's manager cannot block its caller for good, so it
// gives up with ZU_ResourceInUse and lets the release finish the work. In both cases the medium's
// entry is gone in the end.
TEST_P(BothBankMgrs, UnloadWaitsForTheLastMediaReference) {
  ZuBankID id = 0;
  const std::vector<ZuUInt8> bank = MakeBank(kBankA, {{31, Medium(64, 6)}});
  ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(bank.data(), (ZuUInt32)bank.size(), id));
  // Plays the part of a voice that is reading the medium.
  ZuMediaRef ref = TakeMedia(31);
  ASSERT_TRUE(ref.HasData());
  int cookie = 0;
  // With the caller's manager this call runs the whole unload, its wait included, before it
  // returns; with the bank thread it only queues the command.
  ASSERT_EQ(ZU_Success, SE::UnloadBank(kBankA, nullptr, BankCallbacks::Func, &cookie));
  // The kill runs in a frame (this test renders them: there is no audio thread).
  for (int i = 0; i < 20; ++i) {
    // The short sleeps between the frames give the bank thread time to ask for its kill, so that
    // one of the 20 frames can carry it out.
    g_pAudioMgr->RenderAudio(true, false);
    usleep(1000);
  }
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuURenderer::StopAllUsingThisSlot"));
  if (GetParam()) {
    EXPECT_EQ(0, m_callbacks.count.load()) << "a voice still reads the bank";
    // Its media can no longer be taken.
    ZuMediaRef other = TakeMedia(31);
    // A reference has three states: empty, holding an entry that has no data, and holding an entry
    // with data. This one is in the middle state.
    EXPECT_FALSE(other.HasData());
    EXPECT_FALSE(other.IsEmpty()) << "the entry is held without data";
    // Though it has no data, it still holds the entry, so it must be given back as well as ref
    // before the entry can go.
    other.Release();
    ref.Release();
    ASSERT_TRUE(WaitCallbacks(1));
    EXPECT_EQ(ZU_Success, m_callbacks.Last().result);
  } else {
    // The caller's unload gave up after its wait; the reference keeps the bank until released.
    ASSERT_TRUE(WaitCallbacks(1));
    EXPECT_EQ(ZU_ResourceInUse, m_callbacks.Last().result);
    ref.Release();
    EXPECT_EQ(1, m_callbacks.count.load()) << "a detached kill tells no one";
  }
  EXPECT_EQ(nullptr, m_pBankMgr->FindMediaEntry(31));
}

// A synchronous unload waits for about two seconds and then returns, but the bank counts as
// unloaded from then on: its slot is gone, while the data live on until the voice releases them.
TEST_P(BothBankMgrs, SyncUnloadGivesUpWhileAVoiceHoldsOn) {
  ZuBankID id = 0;
  const std::vector<ZuUInt8> bank = MakeBank(kBankA, {{32, Medium(64, 7)}});
  ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(bank.data(), (ZuUInt32)bank.size(), id));
  ZuMediaRef ref = TakeMedia(32);
  const ZuInt64 t0 = ZUPLATFORM::PerformanceCounter();
  EXPECT_EQ(ZU_ResourceInUse, SE::UnloadBank(kBankA, nullptr));
  // The counter is taken to run in nanoseconds: a difference of 1,950,000,000 gives 1950 ms. The
  // lower bound leaves room for a wait that ends slightly early, the upper one for a busy machine.
  const ZuInt64 elapsedMs = (ZUPLATFORM::PerformanceCounter() - t0) / 1000000;
  EXPECT_GE(elapsedMs, 1900);
  EXPECT_LT(elapsedMs, 10000);
  EXPECT_EQ(0u, m_pBankMgr->NumSlots());
  EXPECT_TRUE(ref.HasData()) << "the voice's data stays valid";
  ref.Release();
  EXPECT_EQ(nullptr, m_pBankMgr->FindMediaEntry(32));
}

// Cancelling a cookie silences the callback but does not withdraw the command: the bank is loaded
// all the same.
TEST_P(BothBankMgrs, CancelledCookieSilencesItsCallbacks) {
  AlignedBank view(MakeBank(kBankA, {}));
  int cookie = 0;
  ZuBankID id = 0;
  if (GetParam()) {
    // With the thread stopped the command stays in the queue, so the cancel is certain to come
    // before it runs. With the thread running, the callback could get in first.
    static_cast<CZuThreadedBankMgr*>(m_pBankMgr)->StopThread();
  }
  ASSERT_EQ(ZU_Success, SE::LoadBankMemoryView(view.Data(), view.Size(), BankCallbacks::Func, &cookie, id));
  SE::CancelBankCallbackCookie(&cookie);
  if (GetParam()) {
    // Only now does the queued load run, with its cookie already cancelled.
    ASSERT_EQ(ZU_Success, static_cast<CZuThreadedBankMgr*>(m_pBankMgr)->StartThread());
  }
  // The command runs all the same.
  for (int i = 0; i < 2000 && !m_pBankMgr->FindSlot(ZuBankKey(kBankA, 0, view.Data())); ++i) usleep(500);
  EXPECT_NE(nullptr, m_pBankMgr->FindSlot(ZuBankKey(kBankA, 0, view.Data())));
  EXPECT_EQ(GetParam() ? 0 : 1, m_callbacks.count.load()) << "the caller's manager had already run it";
  EXPECT_EQ(ZU_Success, SE::UnloadBank(kBankA, view.Data()));
}

// A slot has two kinds of holders, bank loads and preparations. Unloading the bank drops the first
// kind together with the loaded contents, but the slot itself stays in the list until the last
// preparation has gone.
TEST_P(BothBankMgrs, UnloadKeepsASlotThatPreparationsHold) {
  ZuBankID id = 0;
  const std::vector<ZuUInt8> bank = MakeBank(kBankA, {{41, Medium(16, 1)}});
  ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(bank.data(), (ZuUInt32)bank.size(), id));
  CZuUsageSlot* pSlot = m_pBankMgr->FindSlot(ZuBankKey(kBankA, 0, nullptr));
  ASSERT_NE(nullptr, pSlot);
  // Holds the slot the way a preparation would, without needing any content to prepare.
  pSlot->AddRefPrepare();
  EXPECT_EQ(ZU_Success, SE::UnloadBank(kBankA, nullptr));
  EXPECT_EQ(pSlot, m_pBankMgr->FindSlot(ZuBankKey(kBankA, 0, nullptr))) << "unprepare must still find it";
  EXPECT_FALSE(pSlot->m_bWasLoadedAsABank);
  EXPECT_FALSE(pSlot->IsLoaded());
  // The slot is found, so the answer is not ZU_UnknownBankID; it fails because no bank load is
  // left to undo.
  EXPECT_EQ(ZU_Fail, SE::UnloadBank(kBankA, nullptr)) << "only prepared";
  ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(bank.data(), (ZuUInt32)bank.size(), id));
  // The load went into the slot that was already there, and the count of 1 shows that the
  // preparation is not included in it.
  EXPECT_EQ(1, pSlot->m_iRefCount.load()) << "the load takes the main reference";
  EXPECT_NE(nullptr, m_pBankMgr->FindMediaEntry(41));
  EXPECT_EQ(ZU_Success, SE::UnloadBank(kBankA, nullptr));
  // This was the last hold, and the slot goes with it, so pSlot must not be read after this line.
  pSlot->ReleasePrepare();
  EXPECT_EQ(0u, m_pBankMgr->NumSlots());
}

// The sweep repeats the run with a later allocation failing each time, until a run gets through.
// The lambda's return value tells it which: false for a run spoiled by the failure, true for one
// that completed.
TEST_P(BothBankMgrs, AllocationFailuresDuringLoadsAreUndone) {
  ASSERT_TRUE(WriteBank("Sweep.bnk", MakeBank(SE::GetBankIDFromString("Sweep"), {{51, Medium(200, 1)}, {52, Medium(50, 2)}},
                                             {401, 402})));
  const std::vector<ZuUInt8> bank = MakeBank(kBankA, {{53, Medium(100, 3)}}, {403});
  // The media table keeps its buckets once it has grown: have them made first.
  ZuBankID warm = 0;
  ASSERT_EQ(ZU_Success, SE::LoadBank("Sweep", warm));
  ASSERT_EQ(ZU_Success, SE::ClearBanks());
  // Each run on a device of its own: a device keeps spare stream records between streams.
  ASSERT_EQ(ZU_Success, m_hook.Term());
  // Form 0 loads from the file and so includes the stream's allocations; form 1 copies from
  // memory.
  for (int form = 0; form < 2; ++form) {
    const long runs = SweepAllocationFailures([&]() {
      // The device starts inside the run, so its own allocations may be hit too. Such a run ends
      // here, without a Term, since no device was started.
      const ZURESULT rd = m_hook.Init(DefaultDeviceSettings());
      if (rd != ZU_Success) {
        EXPECT_TRUE(rd == ZU_InsufficientMemory || rd == ZU_Fail) << rd;
        return false;
      }
      ZuBankID id = 0;
      const ZURESULT r = form == 0 ? SE::LoadBank("Sweep", id)
                                   : SE::LoadBankMemoryCopy(bank.data(), (ZuUInt32)bank.size(), id);
      bool ok = r == ZU_Success;
      if (!ok) {
        // Which code comes back depends on the step whose allocation failed, so several are
        // accepted. What must hold for all of them is the empty state checked below.
        EXPECT_TRUE(r == ZU_InsufficientMemory || r == ZU_Fail || r == ZU_BankReadError || r == ZU_InvalidFile ||
                    r == ZU_FileNotFound)
            << r;
        EXPECT_EQ(0u, m_pBankMgr->NumSlots());
        EXPECT_EQ(0u, m_pBankMgr->NumMediaEntries());
        EXPECT_EQ(0u, IndexedObjects());
      } else {
        // Ends the injection first: a failure still pending could otherwise hit the clean-up and
        // be blamed on the load.
        MemHooks::FailAt(0);
        EXPECT_EQ(ZU_Success, SE::ClearBanks());
      }
      EXPECT_EQ(ZU_Success, m_hook.Term());
      return ok;
    });
    EXPECT_GT(runs, 0) << form;
  }
  // Puts back the device that was ended before the sweep.
  ASSERT_EQ(ZU_Success, m_hook.Init(DefaultDeviceSettings()));
}

TEST_P(BothBankMgrs, SyncUnloadOfflineRunsQueuePasses) {
  ZuBankID id = 0;
  const std::vector<ZuUInt8> bank = MakeBank(kBankA, {{61, Medium(16, 1)}});
  ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(bank.data(), (ZuUInt32)bank.size(), id));
  // A global switch, so it is set back before the test ends; otherwise the tests that follow would
  // run offline.
  OfflineRendering::g_bOfflineRenderingEnabled = true;
  // The tick counts rendered buffers. If it is the same after the unload, the queue was worked
  // through without producing any sound.
  const ZuUInt32 buffers = g_pAudioMgr->GetBufferTick();
  EXPECT_EQ(ZU_Success, SE::UnloadBank(kBankA, nullptr));
  EXPECT_EQ(buffers, g_pAudioMgr->GetBufferTick()) << "offline, the bank renders nothing";
  OfflineRendering::g_bOfflineRenderingEnabled = false;
  EXPECT_EQ(0u, m_pBankMgr->NumSlots());
}

// Another thread can take both bank locks while a callback runs: nothing waits on the caller.
std::atomic<int> g_lockedInCallback{0};
// The probe needs a thread of its own: a lock that its owner may take a second time would look
// free from the thread that holds it. It is joined before the callback is passed on, so the
// counter is final by the time the test sees the callback.
void CallbackCheckingLocks(ZuBankID in_id, const void* in_p, ZURESULT in_r, void* in_pCookie) {
  std::thread probe([]() {
    bool ok = CZuBankList::m_BankListLock.TryLock();
    if (ok) CZuBankList::m_BankListLock.Unlock();
    // The assignment inside the condition is intended: ok becomes the result of the second lock,
    // which is tried only if the first was free. Each lock is released at once, so the probe does
    // not hold both together.
    if (ok && (ok = g_pBankManager->m_MediaLock.TryLock())) g_pBankManager->m_MediaLock.Unlock();
    if (!ok) g_lockedInCallback++;
  });
  probe.join();
  BankCallbacks::Func(in_id, in_p, in_r, in_pCookie);
}

TEST_P(BothBankMgrs, CallbacksRunWithNoBankLockHeld) {
  g_lockedInCallback = 0;
  const std::vector<ZuUInt8> bank = MakeBank(kBankA, {{35, Medium(64, 1)}}, {301});
  int cookie = 0;
  ZuBankID id = 0;
  ASSERT_EQ(ZU_Success, SE::LoadBankMemoryCopy(bank.data(), (ZuUInt32)bank.size(), CallbackCheckingLocks, &cookie, id));
  ASSERT_TRUE(WaitCallbacks(1));
  ZuMediaRef ref = TakeMedia(35);
  // With the caller's manager the callback arrives inside this call, once its wait is over; with
  // the bank thread it arrives when the reference is released below. Either way both locks must be
  // free.
  ASSERT_EQ(ZU_Success, SE::UnloadBank(kBankA, nullptr, CallbackCheckingLocks, &cookie));
  for (int i = 0; i < 10; ++i) g_pAudioMgr->RenderAudio(true, false);
  // The voice's release completes the unload, on this thread.
  ref.Release();
  ASSERT_TRUE(WaitCallbacks(2));
  EXPECT_EQ(0, g_lockedInCallback.load());
  EXPECT_EQ(0u, IndexedObjects());
}

// The commands are queued directly with a callback in each. Only the unload answers, and the
// cookie of the load must not stay registered, since no callback would ever use it up.
TEST_P(BothBankMgrs, LoadMediaFileCommandCallsNoOneAndKeepsNoCookie) {
  int cookie = 0;
  CZuBankMgr::ZuBankQueueItem item;
  item.eType = CZuBankMgr::QueueItemLoadMediaFile;
  item.loadMediaFile.MediaID = 5;
  item.callbackInfo.pfnBankCallback = BankCallbacks::Func;
  item.callbackInfo.pCookie = &cookie;
  ASSERT_EQ(ZU_Success, m_pBankMgr->QueueBankCommand(item));
  // Only the type changes; the medium ID of 5 and the callback stay in the item, which is why the
  // callback below reports ID 5.
  item.eType = CZuBankMgr::QueueItemUnloadMediaFile;
  ASSERT_EQ(ZU_Success, m_pBankMgr->QueueBankCommand(item));
  // The total is read only after the unload has answered, by which time an answer to the earlier
  // load would have raised it to 2.
  ASSERT_TRUE(WaitCallbacks(1));
  EXPECT_EQ(ZU_Success, m_callbacks.Last().result) << "an unknown medium unloads";
  EXPECT_EQ(5u, m_callbacks.Last().id);
  EXPECT_EQ(1, m_callbacks.count.load()) << "loading a media file answers no one";
  EXPECT_FALSE(m_pBankMgr->Callbacks().IsRegistered(&cookie));
}

// The parameter is what GetParam() returns in the tests above: false for the manager that runs
// commands on the caller, true for the one with a bank thread.
INSTANTIATE_TEST_SUITE_P(Managers, BothBankMgrs, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& in_info) {
                           return in_info.param ? "Threaded" : "OnTheCaller";
                         });

class ThreadedBankMgr : public BankMgrTest {
 protected:
  bool GetThreaded() const override { return true; }
  // The cast holds only because GetThreaded above makes the fixture create the threaded manager.
  CZuThreadedBankMgr& Mgr() { return *static_cast<CZuThreadedBankMgr*>(m_pBankMgr); }
};

// Term answers the two kinds of waiting command differently: a synchronous caller is woken with
// ZU_Cancelled, while queued asynchronous commands are dropped without a callback.
TEST_F(ThreadedBankMgr, StartTwiceFailsAndQueuedCommandsNeverCallBackAtTerm) {
  EXPECT_EQ(ZU_Fail, Mgr().StartThread());
  // Nothing takes commands off the queue from here on, so the counts of 11 and then 12 are exact.
  Mgr().StopThread();
  AlignedBank view(MakeBank(kBankA, {}));
  int cookie = 0;
  ZuBankID id = 0;
  for (int i = 0; i < 11; ++i)
    ASSERT_EQ(ZU_Success, SE::LoadBankMemoryView(view.Data(), view.Size(), BankCallbacks::Func, &cookie, id));
  EXPECT_EQ(11u, Mgr().NumQueued());
  // A synchronous caller on a command that will never run.
  ZURESULT syncResult = ZU_Success;
  // Needs its own thread, since the call blocks until Term answers it. The result starts as
  // ZU_Success so that a missing answer cannot pass for ZU_Cancelled.
  std::thread waiter([&]() { syncResult = SE::LoadBank(77u); });
  while (Mgr().NumQueued() < 12) usleep(200);
  // The waiter is answered by Term and leaves before the manager is destroyed.
  Mgr().Term();
  // Joined before the manager is destroyed, because the waiter is still inside it until it
  // returns; the join also makes syncResult safe to read.
  waiter.join();
  StopBankMgr();
  EXPECT_EQ(ZU_Cancelled, syncResult);
  EXPECT_EQ(0, m_callbacks.count.load());
}

// The cookie is registered before the command is queued. If that fails, the load returns the error
// and leaves the queue empty, so no command runs that could not report.
TEST_F(ThreadedBankMgr, CookieThatCannotBeRegisteredRunsNothing) {
  AlignedBank view(MakeBank(kBankA, {}));
  int cookie = 0;
  ZuBankID id = 0;
  // With the thread stopped a wrongly queued command would stay in the queue, where the count
  // below would show it.
  Mgr().StopThread();
  // The callback registry keeps two spare nodes; use them, then fail the next node's allocation.
  ASSERT_EQ(ZU_Success, m_pBankMgr->Callbacks().AddCookie(&id));
  ASSERT_EQ(ZU_Success, m_pBankMgr->Callbacks().AddCookie(&id));
  MemHooks::FailFrom(1);
  const ZURESULT r = SE::LoadBankMemoryView(view.Data(), view.Size(), BankCallbacks::Func, &cookie, id);
  MemHooks::FailAt(0);
  EXPECT_EQ(ZU_InsufficientMemory, r);
  EXPECT_EQ(0u, Mgr().NumQueued());
  m_pBankMgr->Callbacks().CancelCookie(&id);
  ASSERT_EQ(ZU_Success, Mgr().StartThread());
}

}  // namespace
