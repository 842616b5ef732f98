// The bank format's edge cases as the bank managers meet them: from a file and from a view, through
// the synchronous and the callback forms, on the caller and on the bank thread; and the bank-name
// table that "STID" fills.
#include "ZuAudiolib/ZuBankMgrTestFixture.h"

namespace SE = ZU::SoundEngine;
using namespace ZuTest;

namespace {

enum Form { FileSync, FileAsync, ViewSync, ViewAsync };
const char* FormName(Form in_f) {
  return in_f == FileSync ? "file" : in_f == FileAsync ? "file, callback" : in_f == ViewSync ? "view" : "view, callback";
}

// The bool parameter reaches the fixture through GetThreaded, so each test body runs once with
// false and once with true, and goes through all four forms in each run.
class BankFormatMgr : public BankMgrTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool GetThreaded() const override { return GetParam(); }

  // Loads the bytes as bank "B" (ID = hash of "B") in the given form; the load's result.
  ZURESULT LoadAs(const std::vector<ZuUInt8>& in_bytes, Form in_eForm) {
    ZuBankID id = 0;
    if (in_eForm == FileSync || in_eForm == FileAsync) {
      if (!WriteBank("B.bnk", in_bytes)) return ZU_Fail;
      if (in_eForm == FileSync) return SE::LoadBank("B", id);
      // The count is read before the load because the callback may fire before LoadBank returns.
      // Read afterwards, it could already include this callback, and the wait for one more would
      // not be met.
      const int before = m_callbacks.count.load();
      const ZURESULT r = SE::LoadBank("B", BankCallbacks::Func, this, id);
      // A call that is refused outright returns its own result without waiting. Otherwise the
      // outcome is the one the callback received, since success here only means the request was
      // accepted.
      if (r != ZU_Success) return r;
      return WaitCallbacks(before + 1) ? m_callbacks.Last().result : ZU_Fail;
    }
    // The member keeps the bytes alive after this function returns, as a view load refers to the
    // caller's memory. Each view load replaces the previous buffer, so a bank loaded from it must
    // be cleared first.
    m_view.reset(new AlignedBank(in_bytes));
    if (in_eForm == ViewSync) return SE::LoadBankMemoryView(m_view->Data(), m_view->Size(), id);
    const int before = m_callbacks.count.load();
    const ZURESULT r = SE::LoadBankMemoryView(m_view->Data(), m_view->Size(), BankCallbacks::Func, this, id);
    if (r != ZU_Success) return r;
    return WaitCallbacks(before + 1) ? m_callbacks.Last().result : ZU_Fail;
  }

  std::unique_ptr<AlignedBank> m_view;
};

const Form kForms[] = {FileSync, FileAsync, ViewSync, ViewAsync};

TEST_P(BankFormatMgr, VersionsAndCompatibleMedia) {
  const ZuBankID id = SE::GetBankIDFromString("B");
  const std::vector<ZuUInt8> pad(40, 0);
  const ZuUInt32 kPad = ZuBank::MakeTag('P', 'A', 'D', ' ');
  for (Form form : kForms) {
    for (ZuUInt32 version : {117u, 151u}) {
      BankHeaderSpec h;
      h.uVersion = version;
      h.uBankID = id;
      EXPECT_EQ(ZU_WrongBankVersion, LoadAs(BankWriter().Header(h).Chunk(kPad, pad).Bytes(), form))
          << version << ", " << FormName(form);
      EXPECT_EQ(0u, m_pBankMgr->NumSlots());
    }
    BankHeaderSpec h148;
    h148.uVersion = 148;
    h148.uBankID = id;
    // Version 148 is refused here with a hierarchy chunk, yet the same header with media alone
    // loads below. Medium 61 is written ahead of the hierarchy, so the next check covers media
    // that came before the failure.
    EXPECT_EQ(ZU_WrongBankVersion,
              LoadAs(BankWriter().Header(h148).Media({{61, Medium(40, 1)}}).Hierarchy({HircItemSpec(2, 5)}).Bytes(), form))
        << FormName(form);
    EXPECT_EQ(nullptr, m_pBankMgr->FindMediaEntry(61)) << "a failed load unregisters its media";
    EXPECT_EQ(0u, IndexedObjects());

    ASSERT_EQ(ZU_Success, LoadAs(BankWriter().Header(h148).Media({{0, Medium(8, 3)}, {62, Medium(40, 2)}}).Bytes(), form))
        << FormName(form);
    EXPECT_NE(nullptr, m_pBankMgr->FindMediaEntry(62));
    EXPECT_EQ(ZU_Success, SE::ClearBanks());
    EXPECT_EQ(nullptr, m_pBankMgr->FindMediaEntry(62));
  }
}

TEST_P(BankFormatMgr, BankNamesKeepTheFirstAndEndInBnk) {
  const ZuBankID id = SE::GetBankIDFromString("B");
  BankHeaderSpec h;
  h.uBankID = id;
  for (Form form : kForms) {
    // ID 77 appears twice and keeps "Music". "Ambience.x" shows that the suffix is appended even
    // when the name already has a dot.
    ASSERT_EQ(ZU_Success, LoadAs(BankWriter().Header(h).BankNames({{77, "Music"}, {77, "Other"}, {78, "Ambience.x"}}).Bytes(),
                                 form))
        << FormName(form);
    EXPECT_STREQ("Music.bnk", m_pBankMgr->GetBankFileName(77));
    EXPECT_STREQ("Ambience.x.bnk", m_pBankMgr->GetBankFileName(78));
    EXPECT_EQ(ZU_Success, SE::ClearBanks());
    // A later bank does not rename a known ID.
    ASSERT_EQ(ZU_Success, LoadAs(BankWriter().Header(h).BankNames({{77, "Renamed"}}).Bytes(), form));
    // The name table outlives ClearBanks, so from the second form on, 77 is already known before
    // the first load.
    EXPECT_STREQ("Music.bnk", m_pBankMgr->GetBankFileName(77));
    EXPECT_EQ(ZU_Success, SE::ClearBanks());
  }
}

INSTANTIATE_TEST_SUITE_P(Managers, BankFormatMgr, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& in_info) { return in_info.param ? "Threaded" : "OnCaller"; });

}  // namespace
