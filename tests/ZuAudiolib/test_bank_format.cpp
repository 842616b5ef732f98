// The bank format as the chunk loop reads it: header and version rules, every chunk kind, the load
// modes, bad input of every kind (from memory, in place and from a file), the source record, the
// checks on a bank in memory, and allocation and read failures.
#include <map>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "support/ZuTestSeamCalls.h"
#include "ZU/SoundEngine/Common/ZuBankParser.h"
#include "ZU/SoundEngine/Common/ZuCustomPlatform.h"
#include "ZU/SoundEngine/Common/ZuEngineLimits.h"
#include "ZU/SoundEngine/Common/ZuEnvironmentsMgr.h"
#include "ZU/SoundEngine/Common/ZuGameSyncMgr.h"
#include "ZU/SoundEngine/Common/ZuStateMgr.h"
#include "ZU/SoundEngine/Common/ZuVirtualAcousticsMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZuAudiolib/ZuBankTestFixture.h"
#include "support/ZuTestBankLoadHost.h"

using namespace ZuTest;
using ZuBank::MediaHeader;

namespace {

// Items of type 2 and 4 handed to the hierarchy: IDs in order; a sound's source record is read.
struct ItemLog {
  // Static because Read is a plain function handed to the reader table and has no object to write
  // into. Load does not empty these lists, so a test that loads more than once clears ids itself
  // before the load whose items it checks.
  static std::vector<ZuUInt32> ids;
  static std::vector<ZuBankSourceData> sources;
  static ZURESULT result;
  // The ID is logged before the source is parsed and before result is returned, so an item whose
  // reader fails still shows up in ids. A source is logged only when LoadSource succeeds, so
  // sources can be shorter than ids.
  static ZURESULT Read(ZuReadCursor& io_body, ZuHircItemContext& in_ctx) {
    ids.push_back(in_ctx.id);
    if (in_ctx.eHircType == ZuBank::HIRCType_Sound) {
      ZuBankSourceData src;
      const ZURESULT r = CZuBankParser::LoadSource(io_body, src);
      if (r != ZU_Success) return r;
      sources.push_back(src);
    }
    // Lets a test choose the outcome of an item that was read properly; SetUp puts it back to
    // ZU_Success.
    return result;
  }
};
std::vector<ZuUInt32> ItemLog::ids;
std::vector<ZuBankSourceData> ItemLog::sources;
ZURESULT ItemLog::result = ZU_Success;

// The three routes differ in Load: ViaFile writes the bank to disk and opens it by name, the other
// two read m_storage, and ViaInPlace alone passes true for the in-place argument of LoadBank.
enum Via { ViaMemory, ViaInPlace, ViaFile };
const char* ViaName(Via in_v) { return in_v == ViaMemory ? "memory" : in_v == ViaInPlace ? "in place" : "file"; }

BankHeaderSpec Version(ZuUInt32 in_v) {
  BankHeaderSpec h;
  h.uVersion = in_v;
  return h;
}

std::vector<ZuUInt8> Medium(size_t in_u, ZuUInt8 in_b) { return std::vector<ZuUInt8>(in_u, in_b); }

class BankFormatTest : public BankFileTest {
 protected:
  // The base fixture goes first because the reader and the file route build on it. The managers
  // are members, so each test starts with new ones, and the globals must point at them before the
  // first load, since the parser is given only the reader, the host and the reader table.
  void SetUp() override {
    BankFileTest::SetUp();
    m_reader.Init();
    m_host.pReader = &m_reader;
    m_readers.Set(ZuBank::HIRCType_Sound, ItemLog::Read);
    m_readers.Set(ZuBank::HIRCType_Event, ItemLog::Read);
    ItemLog::ids.clear();
    ItemLog::sources.clear();
    ItemLog::result = ZU_Success;
    g_pStateMgr = &m_stateMgr;
    g_pGameSyncMgr = &m_gameSyncMgr;
    g_pEnvironmentMgr = &m_envMgr;
    // Acoustic textures live in the object index.
    g_pIndex = new CZuAudioLibIndex;
    ASSERT_TRUE(g_pIndex->Init());
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(nullptr));
    // Limits and the platform name outlive a fixture. A voice limit set with the game's priority
    // would keep a later bank from changing it, and a name left behind would make a bank with
    // another name fail.
    ZU::SoundEngine::ResetLimitPriorities();
    ZU::SoundEngine::TermCustomPlatformName();
  }
  void TearDown() override {
    // Undoes SetUp: the slot is freed while the reader and managers still exist, and the base
    // fixture goes last. The index is terminated before it is deleted, and the globals end up null
    // so that they do not point into a destroyed fixture.
    m_host.Free();
    m_reader.Term();
    ZU::SoundEngine::TermCustomPlatformName();
    g_pStateMgr = nullptr;
    m_stateMgr.Term();
    m_gameSyncMgr.Term();
    g_pGameSyncMgr = nullptr;
    m_envMgr.Term();
    g_pEnvironmentMgr = nullptr;
    if (g_pIndex) {
      g_pIndex->Term();
      delete g_pIndex;
      g_pIndex = nullptr;
    }
    CZuEffectsMgr::Term();
    BankFileTest::TearDown();
  }

  // Loads the bank in a fresh slot; the bank's memory stays in m_bank for in-place checks.
  ZURESULT Load(const std::vector<ZuUInt8>& in_bank, Via in_via,
                ZuLoadBankDataMode in_eMode = ZuLoadBankDataMode_OneBlock) {
    // The last slot is freed before m_storage is refilled, because after an in-place load its data
    // pointer lies inside that storage. It also means a test can inspect a slot only until its
    // next call of Load.
    m_host.Free();
    m_host.names.clear();
    // 16 bytes of slack so that the bank can sit at a 16-byte boundary.
    m_storage.assign(in_bank.size() + 32, 0);
    // Rounds up to the next 16-byte boundary. An address with remainder 8 moves by 16 - 8 = 8; one
    // already aligned gives 16 - 0 = 16, which the outer % 16 turns into 0. At most 15 of the 32
    // spare bytes are used here, which leaves 17 for m_uMisalign.
    ZuUInt8* p = m_storage.data();
    p += (16 - ((uintptr_t)p % 16)) % 16;
    p += m_uMisalign;
    // An empty vector may return a null data pointer, and memcpy must not be given one even for
    // zero bytes. The empty-bank row of BadInput comes through here.
    if (!in_bank.empty()) memcpy(p, in_bank.data(), in_bank.size());
    m_pBank = p;
    if (in_via == ViaFile) {
      if (!BankWriter::WriteFile(m_dir.Path() + "/test.bnk", in_bank)) return ZU_Fail;
      const ZURESULT r = m_reader.SetFile("test.bnk", 0);
      if (r != ZU_Success) return r;
    } else {
      // The reader gets the true size of the bank, not that of the padded storage, so a chunk that
      // claims too much runs past the end here as it does in a file.
      m_reader.SetFile(p, (ZuUInt32)in_bank.size());
    }
    CZuBankParser parser(m_reader, m_host, m_readers);
    return parser.LoadBank(m_host.Slot(), in_eMode, in_via == ViaInPlace, false);
  }

  CZuBankReader m_reader;
  BankLoadHost m_host;
  ZuHircItemReaderTable m_readers;
  CZuStateMgr m_stateMgr;
  CZuGameSyncMgr m_gameSyncMgr;
  CZuEnvironmentsMgr m_envMgr;
  std::vector<ZuUInt8> m_storage;
  // Start of the last loaded bank within m_storage, after alignment and m_uMisalign; the next Load
  // makes it stale.
  const ZuUInt8* m_pBank = nullptr;
  // Bytes by which Load moves the bank off its 16-byte boundary. Values up to 17 fit the slack,
  // since 15 + 17 = 32.
  ZuUInt32 m_uMisalign = 0;
};

const Via kAllVias[] = {ViaMemory, ViaInPlace, ViaFile};

// Versions 118 and 150 load without a hierarchy, while 117 and 151, just outside them, are refused
// at the header with nothing registered. With a hierarchy, 142 and 148 are refused too, but only
// when the loop gets to that chunk: the media chunks come first, so both media are already
// registered.
TEST_F(BankFormatTest, VersionRules) {
  struct Case {
    ZuUInt32 version;
    bool withHirc;
    ZURESULT expected;
    size_t registered;
  } cases[] = {
      {117, false, ZU_WrongBankVersion, 0}, {151, false, ZU_WrongBankVersion, 0}, {150, false, ZU_Success, 2},
      {148, false, ZU_Success, 2},          {148, true, ZU_WrongBankVersion, 2},  {118, false, ZU_Success, 2},
      {134, false, ZU_Success, 2},          {142, true, ZU_WrongBankVersion, 2},  {150, true, ZU_Success, 2},
  };
  for (Via via : kAllVias) {
    for (const Case& c : cases) {
      BankWriter w;
      w.Header(Version(c.version)).Media({{11, Medium(40, 1), 0}, {12, Medium(24, 2), 8}});
      if (c.withHirc) w.Hierarchy({{ZuBank::HIRCType_Event, 77, {0, 0, 0, 0}}});
      EXPECT_EQ(c.expected, Load(w.Bytes(), via)) << c.version << " " << ViaName(via);
      EXPECT_EQ(c.expected == ZU_WrongBankVersion && !c.withHirc ? 0 : c.registered, m_host.slot.registered.size())
          << c.version << " " << ViaName(via);
    }
  }
}

TEST_F(BankFormatTest, HeaderFields) {
  for (Via via : kAllVias) {
    BankHeaderSpec h = Version(142);
    h.uBankID = 0x12345678;
    h.uLanguageID = 9;
    BankWriter w142;
    w142.Header(h);
    EXPECT_EQ(ZU_Success, Load(w142.Bytes(), via)) << "a 20-byte header below 143";

    BankHeaderSpec h143 = Version(143);
    // Type 5 is refused from version 143 on, while 31 here and 30 further down are accepted. The
    // version 142 bank above has no such check to pass.
    h143.uBankType = 5;
    BankWriter w5;
    w5.Header(h143);
    EXPECT_EQ(ZU_InvalidBankType, Load(w5.Bytes(), via));

    h143.uBankType = 31;
    // An odd number of extra bytes, so the next chunk starts at an odd distance. The medium
    // registered below shows that the parser went on from the stated end of the header and not
    // from its last known field.
    h143.uExtraBytes = 33;
    BankWriter wLong;
    wLong.Header(h143).Media({{5, Medium(8, 3), 0}});
    EXPECT_EQ(ZU_Success, Load(wLong.Bytes(), via)) << "bytes after the header fields are skipped";
    EXPECT_EQ(1u, m_host.slot.registered.size());
  }
  // The record as read.
  BankHeaderSpec h = Version(150);
  h.uBankID = 0xCAFE;
  h.uLanguageID = 3;
  h.uAlignment = 64;
  h.uDeviceAllocated = 1;
  h.uProjectID = 99;
  h.uBankType = 30;
  BankWriter w;
  w.Header(h);
  // Calls the header step alone, without Load, because the slot does not show every header field.
  // bCompat starts as true so that the EXPECT_FALSE proves it was written.
  m_reader.SetFile(w.Bytes().data(), (ZuUInt32)w.Bytes().size());
  CZuBankParser parser(m_reader, m_host, m_readers);
  ZuBank::ZuBankHeader header;
  bool bCompat = true;
  ASSERT_EQ(ZU_Success, parser.ProcessBankHeader(header, bCompat));
  EXPECT_FALSE(bCompat);
  EXPECT_EQ(150u, header.dwBankGeneratorVersion);
  EXPECT_EQ(0xCAFEu, header.dwSoundBankID);
  EXPECT_EQ(3u, header.dwLanguageID);
  EXPECT_EQ(64u, header.uAlignment);
  EXPECT_EQ(1u, header.bDeviceAllocated);
  EXPECT_EQ(99u, header.dwProjectID);
  EXPECT_EQ(30u, header.dwSoundBankType);
  // First and last of the sixteen hash bytes: a field read at a wrong offset or cut short would
  // change one of them.
  EXPECT_EQ(0xA0, header.abyBankHash[0]);
  EXPECT_EQ(0xAF, header.abyBankHash[15]);
}

// Bad input: every row ends with its code and leaves nothing the host must free beyond the slot.
TEST_F(BankFormatTest, BadInput) {
  // Shared by the rows that need a real DATA body; its 32 bytes are the limit that the DIDX rows
  // are measured against.
  const std::vector<ZuUInt8> medium = Medium(32, 7);
  struct Case {
    const char* name;
    std::vector<ZuUInt8> bank;
    ZURESULT expected;
  };
  std::vector<Case> cases;
  // Takes a finished copy of the bytes, so each row's writer can go out of scope. In the rows
  // below, Misstate::As makes a size or count field say something other than what is really
  // written.
  auto add = [&](const char* in_name, const BankWriter& in_w, ZURESULT in_r) {
    cases.push_back(Case{in_name, in_w.Bytes(), in_r});
  };
  {
    BankWriter w;
    w.Chunk(ZuBank::BankDataChunkID, {1, 2, 3});
    add("first chunk not BKHD", w, ZU_InvalidFile);
  }
  {
    BankWriter w;
    // The tag and one byte of the size field: the bank ends inside the chunk header. A bank with
    // no bytes at all ends with the same code.
    w.Raw({'B', 'K', 'H', 'D', 20});
    add("short first chunk header", w, ZU_InvalidFile);
  }
  add("empty bank", BankWriter(), ZU_InvalidFile);
  {
    BankWriter w;
    w.Header().Raw({'H', 'I', 'R'});
    add("partial chunk header", w, ZU_InvalidFile);
  }
  {
    BankWriter w;
    w.Header().Data(medium, Misstate::As(1000));
    add("DATA past the end", w, ZU_InvalidFile);
  }
  {
    BankWriter w;
    w.Header().Chunk(ZuBank::MakeTag('J', 'U', 'N', 'K'), {1, 2}, Misstate::As(100000));
    add("skip past the end", w, ZU_InvalidFile);
  }
  {
    BankHeaderSpec h;
    // 12 is less than the 20 bytes that even an old header needs. The next row states 30, enough
    // for those 20 but not for the fields that came with version 143, so the two rows stop at
    // different reads.
    h.size = Misstate::As(12);
    BankWriter w;
    w.Header(h);
    add("header body short of its fields", w, ZU_BankReadError);
  }
  {
    BankHeaderSpec h;
    h.size = Misstate::As(30);
    BankWriter w;
    w.Header(h);
    add("header body short of its 143 fields", w, ZU_BankReadError);
  }
  {
    BankHeaderSpec h;
    h.size = Misstate::As(60);
    BankWriter w;
    w.Header(h);
    add("header body longer than the bank", w, ZU_BankReadError);
  }
  {
    BankWriter w;
    w.Header().Hierarchy({{2, 1, {}}}, Misstate::As(1000));
    add("HIRC count beyond its chunk", w, ZU_BankReadError);
  }
  {
    BankWriter w;
    w.Header().Hierarchy({{4, 1, {0, 0}, Misstate::As(400)}});
    add("HIRC item beyond its chunk", w, ZU_BankReadError);
  }
  {
    BankWriter w;
    // An item's size counts its 4-byte ID, so 3 cannot hold one. Taking the ID off such a size
    // without a check would wrap to a huge body length.
    w.Header().Hierarchy({{4, 1, {}, Misstate::As(3)}});
    add("HIRC item without room for its ID", w, ZU_BankReadError);
  }
  {
    BankWriter w;
    w.Header().Hierarchy({{4, 1, {0, 0, 0, 0}}}, Misstate(), Misstate::As(100000));
    add("HIRC chunk beyond the bank", w, ZU_BankReadError);
  }
  {
    BankWriter w;
    // The second entry starts at 32, which is just the end of the 32-byte DATA, and would end at
    // 32 + 40 = 72.
    w.Header().MediaIndex({{1, 0, 16}, {2, 32, 40}}).Data(medium);
    add("DIDX entry outside DATA", w, ZU_BankReadError);
  }
  {
    BankWriter w;
    // 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, and 16 is within the 32-byte block. A check that adds
    // offset and size in 32 bits would let this entry through, so the bound must be tested without
    // that sum wrapping.
    w.Header().MediaIndex({{1, 0xFFFFFFF0u, 0x20}}).Data(medium);
    add("DIDX entry wrapping round", w, ZU_BankReadError);
  }
  {
    BankWriter w;
    // Both entries lie within DATA and do not overlap; their falling offsets, 16 and then 0, are
    // the one thing refused.
    w.Header().MediaIndex({{1, 16, 16}, {2, 0, 16}}).Data(medium);
    add("DIDX entries backwards", w, ZU_BankReadError);
  }
  {
    BankWriter w;
    // 1200 is 100 whole entries of 12 bytes, so the size has no odd remainder and it is the end of
    // the bank that stops it.
    w.Header().MediaIndex({{1, 0, 16}}, Misstate::As(1200));
    add("DIDX beyond the bank", w, ZU_BankReadError);
  }
  {
    BankWriter w;
    w.Header().Hierarchy({{2, 9, BankWriter::SourceRecord(0x00040001, 3, 11, 40, 0)}});
    add("bad stream type", w, ZU_BankReadError);
  }
  {
    BankWriter w;
    w.Header().Hierarchy({{2, 9, BankWriter::SourceRecord(0x00040005, 0, 11, 40, 0)}});
    add("bad plug-in type", w, ZU_BankReadError);
  }
  {
    std::vector<ZuUInt8> rec = BankWriter::SourceRecord(0x00990002, 0, 11, 0, 0, {1, 2, 3, 4});
    // The fixed part of a source record is 14 bytes, so byte 14 is the low byte of the parameter
    // size. It now says 50 where 4 parameter bytes follow.
    rec[14] = 50;  // parameter size beyond the item
    BankWriter w;
    w.Header().Hierarchy({{2, 9, rec}});
    add("source parameters beyond the item", w, ZU_BankReadError);
  }
  {
    BankWriter w;
    w.Header().Chunk(ZuBank::BankEnvSettingChunkID, {});
    add("ENVS of size 0", w, ZU_BankReadError);
  }
  {
    BankWriter w;
    w.Header().EnvSettings(std::vector<EnvCurveSpec>(5));
    add("ENVS short of its six curves", w, ZU_BankReadError);
  }
  {
    BankWriter w;
    w.Header().CustomPlatform("Android", false);
    add("unterminated platform name", w, ZU_BankReadError);
  }
  {
    BankWriter w;
    ByteWriter b;
    b.U32(1).U32(7).CStr("lib", false);
    w.Header().Chunk(ZuBank::BankInitChunkID, b.Bytes());
    add("unterminated plug-in name", w, ZU_BankReadError);
  }
  {
    BankWriter w;
    w.Header().Plugins({{7, "a"}}, Misstate::As(0x10000000));
    add("plug-in count beyond its chunk", w, ZU_BankReadError);
  }
  {
    BankWriter w;
    ByteWriter b;
    // The length byte says 20 but five characters follow. Names in this chunk go by that length
    // and have no terminator, unlike the platform and plug-in names above.
    b.U32(1).U32(1).U32(5).U8(20).CStr("short", false);
    w.Header().Chunk(ZuBank::BankStrMapChunkID, b.Bytes());
    add("bank name beyond its chunk", w, ZU_BankReadError);
  }
  {
    BankWriter w;
    w.Header().BankNames({{5, "a"}}, Misstate::As(0xFFFFFFFFu));
    add("bank name count beyond its chunk", w, ZU_BankReadError);
  }
  {
    GlobalSettingsSpec s;
    // 0x40000000 times 4 is 0 in 32 bits, so a size worked out by multiplying the count would look
    // small. The count has to be held against the bytes left in the chunk.
    s.stateGroupCount = Misstate::As(0x40000000);
    BankWriter w;
    w.Header().GlobalSettings(s);
    add("state group count beyond its chunk", w, ZU_BankReadError);
  }
  {
    GlobalSettingsSpec s;
    s.uFilterBehavior = 7;
    BankWriter w;
    w.Header().GlobalSettings(s);
    add("unknown filter behaviour", w, ZU_BankReadError);
  }
  {
    GlobalSettingsSpec s;
    // The chunk itself is well formed, so the code is the one for a refused value,
    // ZU_InvalidParameter, and not ZU_BankReadError.
    s.fVolumeThresholdDB = 10.0f;
    BankWriter w;
    w.Header().GlobalSettings(s);
    add("volume threshold the setter refuses", w, ZU_InvalidParameter);
  }
  {
    BankHeaderSpec h;
    h.uAlignment = 0;
    BankWriter w;
    w.Header(h).Media({{1, medium, 0}});
    add("alignment 0", w, ZU_DataAlignmentError);
  }
  {
    BankHeaderSpec h;
    // A multiple of 8 that is still no power of two: 24 & 23 is 16, not 0. The rows need a DATA
    // block, as the header alone loads with any alignment in the other tests.
    h.uAlignment = 24;
    BankWriter w;
    w.Header(h).Media({{1, medium, 0}});
    add("alignment not a power of two", w, ZU_DataAlignmentError);
  }
  // A first file lets the device keep its spare records.
  BankWriter warm;
  // Without this load the first ViaFile row would count the device's lasting records as a leak.
  warm.Header();
  ASSERT_EQ(ZU_Success, Load(warm.Bytes(), ViaFile));
  for (Via via : kAllVias) {
    for (const Case& c : cases) {
      // Counted before the load and again after Free, so whatever a refused bank had allocated
      // must be owned by the slot or already released by the parser.
      const long live = MemHooks::LiveCount();
      EXPECT_EQ(c.expected, Load(c.bank, via)) << c.name << ", " << ViaName(via);
      m_host.Free();
      EXPECT_EQ(live, MemHooks::LiveCount()) << c.name << ", " << ViaName(via);
    }
  }
  EXPECT_EQ(0u, m_stateMgr.NumGroups()) << "a refused chunk applies nothing";
}

TEST_F(BankFormatTest, EdgesThatLoad) {
  for (Via via : kAllVias) {
    BankWriter ends;
    ends.Header().Media({{1, Medium(10, 1), 0}});
    EXPECT_EQ(ZU_Success, Load(ends.Bytes(), via)) << "a bank that ends after a whole chunk";

    BankWriter unknown;
    // The skipped chunk is 70000 bytes long, and both neighbours are checked: the event ID shows
    // that the hierarchy was read before it, the name that the loop found the next chunk header
    // after it.
    unknown.Header()
        .Hierarchy({{ZuBank::HIRCType_Event, 5, {0, 0, 0, 0}}})
        .Chunk(ZuBank::MakeTag('Q', 'Q', 'Q', 'Q'), Medium(70000, 9))
        .BankNames({{3, "Three"}});
    ItemLog::ids.clear();
    EXPECT_EQ(ZU_Success, Load(unknown.Bytes(), via)) << "an unknown chunk between HIRC and STID";
    EXPECT_EQ(std::vector<ZuUInt32>{5}, ItemLog::ids);
    ASSERT_EQ(1u, m_host.names.size());
    EXPECT_EQ("Three", m_host.names[0].second);

    // Bytes after the items, and a remainder of the index that is not a whole entry.
    BankWriter slack;
    ByteWriter didx;
    // Three entries of ID, offset and size, then 7 loose bytes: 43 / 12 gives 3 entries and the
    // rest is ignored. Entries 21 and 22 cover bytes 0 to 7 and 8 to 15 of the 16-byte DATA.
    didx.U32(0).U32(0).U32(0).U32(21).U32(0).U32(8).U32(22).U32(8).U32(8).Zeros(7);
    slack.Header()
        .Hierarchy({{ZuBank::HIRCType_Event, 6, {0, 0, 0, 0}}, {99, 7, {1}}}, Misstate(), Misstate(), 13)
        .Chunk(ZuBank::BankDataIndexChunkID, didx.Bytes())
        .Data(Medium(16, 4));
    ItemLog::ids.clear();
    EXPECT_EQ(ZU_Success, Load(slack.Bytes(), via));
    EXPECT_EQ(std::vector<ZuUInt32>{6}, ItemLog::ids) << "an item without reader is skipped";
    EXPECT_EQ(3u, m_host.slot.uIndexSize);
    EXPECT_EQ(3u, m_host.slot.uNumHandled) << "an entry with ID 0 counts as handled";
    // The entry with ID 0 counts in both totals above but is not registered.
    EXPECT_EQ((std::vector<ZuUInt32>{21, 22}), m_host.slot.registered);

    // A second index and a second data block are skipped: the slot keeps the first ones.
    BankWriter twice;
    twice.Header().Media({{41, Medium(8, 1), 0}}).Media({{42, Medium(16, 2), 0}}).Data(Medium(4, 3));
    m_host.Free();
    // Taken after Free, so the slot of the previous load is not part of the baseline. A second
    // index or block that was allocated and then dropped would show as a higher count below.
    const long live = MemHooks::LiveCount();
    EXPECT_EQ(ZU_Success, Load(twice.Bytes(), via));
    EXPECT_EQ(std::vector<ZuUInt32>{41}, m_host.slot.registered);
    EXPECT_EQ(8u, m_host.slot.uDataSize);
    m_host.Free();
    EXPECT_EQ(live, MemHooks::LiveCount());
    BankWriter dataTwice;
    dataTwice.Header().Data(Medium(8, 1)).Data(Medium(4, 3));
    EXPECT_EQ(ZU_Success, Load(dataTwice.Bytes(), via));
    EXPECT_EQ(8u, m_host.slot.uDataSize);
    m_host.Free();
    EXPECT_EQ(live, MemHooks::LiveCount());

    // DATA before any DIDX registers nothing.
    BankWriter dataFirst;
    // Without an index there are no IDs to give to the bytes, yet the load succeeds.
    dataFirst.Header().Data(Medium(8, 1));
    EXPECT_EQ(ZU_Success, Load(dataFirst.Bytes(), via));
    EXPECT_TRUE(m_host.slot.registered.empty());
  }
}

TEST_F(BankFormatTest, DataBlockInPlaceOrCopiedAndAligned) {
  BankHeaderSpec h;
  h.uAlignment = 16;
  BankWriter w;
  w.Header(h).MediaIndex({{3, 0, 8}}).Data(Medium(8, 6));
  ASSERT_EQ(ZU_Success, Load(w.Bytes(), ViaInPlace));
  // DATA is the last chunk and its body is 8 bytes, so the body starts 8 bytes before the end of
  // the bank. The slot must not own it, since it belongs to m_storage.
  EXPECT_EQ(m_pBank + w.Bytes().size() - 8, m_host.slot.pData) << "used where it lies";
  EXPECT_FALSE(m_host.slot.bOwnsData);
  EXPECT_EQ(16u, m_host.slot.uAlignment);

  ASSERT_EQ(ZU_Success, Load(w.Bytes(), ViaMemory));
  EXPECT_TRUE(m_host.slot.bOwnsData);
  EXPECT_EQ(0u, (uintptr_t)m_host.slot.pData % 16);
  EXPECT_EQ(Medium(8, 6), std::vector<ZuUInt8>(m_host.slot.pData, m_host.slot.pData + 8));

  // Moves the whole bank 8 bytes off its boundary. The 16-byte alignment asked for by the header
  // then has to come from the allocation, not from where the source happens to lie.
  m_uMisalign = 8;
  EXPECT_EQ(ZU_Success, Load(w.Bytes(), ViaMemory));
  EXPECT_EQ(0u, (uintptr_t)m_host.slot.pData % 16) << "a copy is aligned whatever the view";
  m_uMisalign = 0;

  BankWriter empty;
  empty.Header().Data({});
  ASSERT_EQ(ZU_Success, Load(empty.Bytes(), ViaMemory));
  EXPECT_EQ(nullptr, m_host.slot.pData) << "an empty DATA allocates nothing";
  // pData is null both for an empty block and for none at all; bDataSet is what tells them apart.
  EXPECT_TRUE(m_host.slot.bDataSet);
}

TEST_F(BankFormatTest, LoadModes) {
  BankWriter w;
  w.Header().Media({{1, Medium(8, 1), 0}, {2, Medium(8, 2), 0}}).Hierarchy({{ZuBank::HIRCType_Event, 9, {0, 0, 0, 0}}});
  for (Via via : kAllVias) {
    // Cleared for the first mode only. The later loads of this loop append to the list, which is
    // why it is not compared again.
    ItemLog::ids.clear();
    EXPECT_EQ(ZU_Success, Load(w.Bytes(), via, ZuLoadBankDataMode_Structure));
    EXPECT_EQ(0u, m_host.slot.uIndexSize);
    EXPECT_FALSE(m_host.slot.bDataSet);
    EXPECT_EQ(std::vector<ZuUInt32>{9}, ItemLog::ids);

    EXPECT_EQ(ZU_Success, Load(w.Bytes(), via, ZuLoadBankDataMode_MediaAndStructure));
    EXPECT_EQ(2u, m_host.slot.uIndexSize);
    // One entry of 16 bytes, the two 8-byte media together: the host is asked once for the whole
    // amount before the media are copied.
    EXPECT_EQ(std::vector<ZuUInt32>{16}, m_host.slot.prepared);
    EXPECT_FALSE(m_host.slot.bDataSet) << "prepared media are copied one by one, not in one block";

    EXPECT_EQ(ZU_Success, Load(w.Bytes(), via, ZuLoadBankDataMode_Media));
    EXPECT_EQ(std::vector<ZuUInt32>{16}, m_host.slot.prepared);
  }
  // The media table's refusal is the load's result.
  m_host.loadMediaResult = ZU_InsufficientMemory;
  EXPECT_EQ(ZU_InsufficientMemory, Load(w.Bytes(), ViaMemory));
  m_host.loadMediaResult = ZU_Success;
}

TEST_F(BankFormatTest, ItemReadersAndTheirFailure) {
  BankWriter w;
  w.Header().Hierarchy({{ZuBank::HIRCType_Sound, 100, BankWriter::SourceRecord(0x00040001, 1, 55, 1024, 0x09)},
                        {ZuBank::HIRCType_Action, 101, {1, 2, 3}},
                        {ZuBank::HIRCType_Event, 102, {0, 0, 0, 0}}});
  ASSERT_EQ(ZU_Success, Load(w.Bytes(), ViaFile));
  // 101 is missing because SetUp registers readers for sounds and events only; the action is
  // stepped over by its size and the event behind it is still found.
  EXPECT_EQ((std::vector<ZuUInt32>{100, 102}), ItemLog::ids);
  ASSERT_EQ(1u, ItemLog::sources.size());
  const ZuMediaInformation& info = ItemLog::sources[0].m_MediaInfo;
  EXPECT_EQ(55u, info.sourceID);
  EXPECT_EQ(55u, info.uFileID);
  EXPECT_EQ(1024u, info.uInMemoryMediaSize);
  EXPECT_EQ(SrcTypeFile, info.Type);
  // Stream type 1 and flags 0x09 together give a file source with these three booleans set. The
  // IDs and the in-memory size come straight from the record.
  EXPECT_TRUE(info.bPrefetch);
  EXPECT_TRUE(info.bIsLanguageSpecific);
  EXPECT_TRUE(info.bNonCachable);

  ItemLog::ids.clear();
  ItemLog::result = ZU_InsufficientMemory;
  EXPECT_EQ(ZU_InsufficientMemory, Load(w.Bytes(), ViaMemory)) << "a reader's failure ends the load";
  // The sound's ID is logged and then its reader fails, so neither the action nor the event behind
  // it is reached.
  EXPECT_EQ(std::vector<ZuUInt32>{100}, ItemLog::ids);
}

// The fixed part is 4 bytes of plug-in ID, 1 of stream type, 4 of source ID, 4 of size and 1 of
// flags: 14. The 0x00990002 rows add a 4-byte parameter size, giving 18, and then the parameters,
// 18 + 3 = 21. A plug-in ID of 0 is accepted even with stream type 7, which shows that its stream
// type is not checked.
TEST(BankSourceRecord, Table) {
  struct Case {
    ZuUInt32 plugin;
    ZuUInt8 stream;
    ZuUInt8 flags;
    std::vector<ZuUInt8> params;
    ZURESULT expected;
    ZuSrcType type;
    size_t consumed;
  } cases[] = {
      {0x00000000, 7, 0, {}, ZU_Success, SrcTypeNone, 14},
      {0x00040001, 0, 0, {}, ZU_Success, SrcTypeMemory, 14},
      {0x00040001, 1, 0, {}, ZU_Success, SrcTypeFile, 14},
      {0x00040001, 2, 0, {}, ZU_Success, SrcTypeFile, 14},
      {0x00040001, 3, 0, {}, ZU_BankReadError, SrcTypeNone, 0},
      {0x00990002, 0, 0, {1, 2, 3}, ZU_Success, SrcTypeNone, 21},
      {0x00990002, 0, 0, {}, ZU_Success, SrcTypeNone, 18},
      {0x00990003, 0, 0, {}, ZU_BankReadError, SrcTypeNone, 0},
  };
  for (const Case& c : cases) {
    std::vector<ZuUInt8> rec = BankWriter::SourceRecord(c.plugin, c.stream, 66, 500, c.flags, c.params);
    // One byte too many, so that the cursor and size checks can tell stopping at the record's end
    // from reading to the end of the buffer.
    rec.push_back(0xEE);  // what follows the record
    const ZuUInt8* p = rec.data();
    ZuUInt32 size = (ZuUInt32)rec.size();
    ZuBankSourceData src;
    EXPECT_EQ(c.expected, CZuBankParser::LoadSource(p, size, src)) << std::hex << c.plugin;
    if (c.expected != ZU_Success) continue;
    EXPECT_EQ(c.type, src.m_MediaInfo.Type);
    EXPECT_EQ(rec.data() + c.consumed, p);
    EXPECT_EQ(rec.size() - c.consumed, size);
    EXPECT_EQ(c.params.size(), src.m_uSize);
    if (!c.params.empty()) {
      // The parameters are not copied: m_pParam points into the record behind 14 + 4 bytes, so the
      // bank memory has to outlive its use.
      EXPECT_EQ(rec.data() + 18, src.m_pParam);
    }
  }
  // A record cut short anywhere.
  const std::vector<ZuUInt8> whole = BankWriter::SourceRecord(0x00990002, 0, 66, 500, 0, {1, 2});
  // Tries every length from 0 to 19 of a 20-byte record. At 14 the fixed part is complete but the
  // parameter size is missing; at 19 one parameter byte is. The cursor must not move on failure,
  // so a caller can still tell where the record began.
  for (size_t n = 0; n < whole.size(); ++n) {
    const ZuUInt8* p = whole.data();
    ZuUInt32 size = (ZuUInt32)n;
    ZuBankSourceData src;
    EXPECT_EQ(ZU_BankReadError, CZuBankParser::LoadSource(p, size, src)) << n;
    EXPECT_EQ(whole.data(), p);
  }
}

TEST(BankInfoFromPtr, ChecksOnABankInMemory) {
  // Aligned to 64, so an offset into it is also the bank's alignment: offset 8 is a multiple of 8
  // but not of 16, offset 32 of both 16 and 32.
  alignas(64) ZuUInt8 storage[128 + 64] = {};
  // Every case writes over the same storage, and the returned pointer is good until the next call.
  // The size under test is passed separately and need not match what is written here.
  auto make = [&](size_t in_uOffset, ZuUInt32 in_uVersion, ZuUInt16 in_uAlign, ZuUInt32 in_uType) {
    BankHeaderSpec h = Version(in_uVersion);
    h.uBankID = 4242;
    h.uAlignment = in_uAlign;
    h.uBankType = in_uType;
    BankWriter w;
    w.Header(h).Raw(std::vector<ZuUInt8>(40, 0));
    memcpy(storage + in_uOffset, w.Bytes().data(), w.Bytes().size());
    return storage + in_uOffset;
  };
  struct Case {
    size_t offset;
    ZuUInt32 version;
    ZuUInt16 align;
    ZuUInt32 size;
    ZURESULT expected;
    ZuUInt32 type;
  } cases[] = {
      {0, 150, 16, 47, ZU_InvalidParameter, 0},  {8, 134, 16, 80, ZU_DataAlignmentError, 0},
      {16, 134, 16, 80, ZU_Success, 0},          {8, 135, 8, 80, ZU_Success, 0},
      {8, 135, 16, 80, ZU_DataAlignmentError, 0}, {0, 150, 0, 80, ZU_DataAlignmentError, 0},
      {0, 150, 12, 80, ZU_DataAlignmentError, 0}, {32, 150, 32, 80, ZU_Success, 31},
      {0, 142, 16, 80, ZU_Success, 0},
  };
  for (const Case& c : cases) {
    const ZuUInt8* p = make(c.offset, c.version, c.align, c.type);
    // Both start at 1, a value no case expects, so the zeros checked after ZU_InvalidParameter
    // must have been written by the call.
    ZuBankID id = 1;
    ZuBankType type = 1;
    EXPECT_EQ(c.expected, CZuBankParser::GetBankInfoFromPtr(p, c.size, true, id, type)) << c.version << "@" << c.offset;
    if (c.expected == ZU_Success) {
      EXPECT_EQ(4242u, id);
      EXPECT_EQ(c.type, type);
    }
    if (c.expected == ZU_InvalidParameter) {
      EXPECT_EQ(0u, id);
      EXPECT_EQ(0u, type);
    }
    // With the check flag off, the alignment rows succeed as well, and only the size of 47 is
    // still refused.
    EXPECT_EQ(c.expected == ZU_InvalidParameter ? ZU_InvalidParameter : ZU_Success,
              CZuBankParser::GetBankInfoFromPtr(p, c.size, false, id, type));
  }
}

TEST_F(BankFormatTest, GlobalSettingsReachTheirManagers) {
  GlobalSettingsSpec s;
  s.uFilterBehavior = 1;
  s.fVolumeThresholdDB = -40.0f;
  s.uMaxVoices = 48;
  s.uMaxDangerousVirtVoices = 77;
  // State pairs read as from, to and time. The second is the first one reversed, so the check on
  // index 1 shows that 2 to 1 has its own 400 and was not added for the other direction.
  s.stateGroups.push_back(StateGroupSpec{100, 250, {{1, 2, 300}, {2, 1, 400}}});
  s.stateGroups.push_back(StateGroupSpec{101, 10, {}});
  // Follows game parameter 300 with points at 0 and 50. Its default of 0.5 lies before the second
  // point, so the switch takes the first point's value, 7.
  s.switchGroups.push_back(SwitchGroupSpec{200, 300, 0, {{0.0f, 7, 4}, {50.0f, 8, 9}}});
  s.switchGroups.push_back(SwitchGroupSpec{201, 301, 0, {}});
  s.gameParams.push_back(GameParamSpec{300, 0.5f, 1, 10.0f, 20.0f, 3});
  s.gameParams.push_back(GameParamSpec{301, 2.0f, 0, 0.0f, 0.0f, 0});
  s.textures.push_back(TextureSpec{400, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}});
  BankWriter w;
  w.Header().GlobalSettings(s);
  // Seam calls are counted for the whole process; clearing them here ties the single
  // SetAllCtxDirty to this load.
  ZuTestSeamCalls::Reset();
  ASSERT_EQ(ZU_Success, Load(w.Bytes(), ViaFile));
  EXPECT_EQ(ZuFilterBehavior::Maximum, ZuFilterBehavior::Get());
  EXPECT_EQ(1u, ZuTestSeamCalls::Count("CZuLEngine::SetAllCtxDirty"));
  EXPECT_EQ(-40.0f, g_fVolumeThresholdDB);
  // The linear form of the same threshold: 10 to the power of -40 / 20 is 0.01.
  EXPECT_NEAR(0.01f, g_fVolumeThreshold, 1e-4f);
  EXPECT_EQ(48u, g_uMaxNumVoicesLimit);
  EXPECT_EQ(77u, g_uMaxNumDangerousVirtVoices);
  ASSERT_EQ(2u, m_stateMgr.NumGroups());
  const ZuStateGroupInfo* pGroup = m_stateMgr.GetGroup(100);
  ASSERT_NE(nullptr, pGroup);
  EXPECT_EQ(250, pGroup->lDefaultTransitionTime);
  ASSERT_EQ(2u, pGroup->mapTransitions.Length());
  EXPECT_EQ(400, pGroup->mapTransitions[1].time);
  EXPECT_EQ(2u, pGroup->mapTransitions[1].pair.StateFrom) << "listed pairs are not shared";
  // Switch 200 follows game parameter 300 by ranges; the group without points follows nothing.
  const ZuGameSyncID gp300 = {300, ZuGameSyncType_GameParameter}, gp301 = {301, ZuGameSyncType_GameParameter};
  const ZuRTPCKey global;
  EXPECT_EQ(7u, m_gameSyncMgr.GetSwitchToUse(global, {200, ZuGameSyncType_Switch})) << "default 0.5 lies in [0, 50)";
  ASSERT_EQ(ZU_Fail, m_gameSyncMgr.SetGameSyncValue({200, ZuGameSyncType_Switch}, global, 0.f, nullptr,
                                                    ZuValueMeaning_Independent, false))
      << "a follower takes no value of its own";
  EXPECT_EQ(nullptr, m_gameSyncMgr.GetGameSyncEntry({201, ZuGameSyncType_Switch}));
  ZuReal32 f = 0.f;
  EXPECT_EQ(ZU_Success, m_gameSyncMgr.GetDefaultGameSyncValue(gp300, f));
  EXPECT_EQ(0.5f, f);
  EXPECT_EQ(ZU_Success, m_gameSyncMgr.GetDefaultGameSyncValue(gp301, f));
  EXPECT_EQ(2.0f, f);
  // Parameter 300 carries a ramp with separate up and down rates and a built-in binding, 301
  // neither, so both the set and the default form of each field are checked.
  const ZuGameSyncEntry* p300 = m_gameSyncMgr.GetGameSyncEntry(gp300);
  ASSERT_NE(nullptr, p300);
  EXPECT_EQ(ZuTransitionRampingType_SlewRate, p300->ramping.type);
  EXPECT_EQ(10.0f, p300->ramping.fUp);
  EXPECT_EQ(20.0f, p300->ramping.fDown);
  EXPECT_EQ(BuiltInParam_Elevation, p300->eBuiltInBinding);
  ASSERT_EQ(1u, m_gameSyncMgr.BuiltInBindings(BuiltInParam_Elevation).Length());
  EXPECT_TRUE(m_gameSyncMgr.BuiltInBindings(BuiltInParam_Elevation)[0] == gp300);
  EXPECT_EQ(ZuTransitionRampingType_None, m_gameSyncMgr.GetGameSyncEntry(gp301)->ramping.type);
  EXPECT_EQ(BuiltInParam_None, m_gameSyncMgr.GetGameSyncEntry(gp301)->eBuiltInBinding);
  const ZuAcousticTexture* pTex = CZuVirtualAcousticsMgr::GetAcousticTexture(400);
  ASSERT_NE(nullptr, pTex);
  EXPECT_EQ(0.6f, pTex->fScattering);
  EXPECT_EQ(0.1f, pTex->fAbsorptionOffset);

  // The game's own value is not overridden by the Init bank.
  ASSERT_EQ(ZU_Success, ZU::SoundEngine::SetMaxNumVoicesLimitInternal(20, ZU::SoundEngine::ZuCommandPriority_Game));
  ASSERT_EQ(ZU_Success, Load(w.Bytes(), ViaMemory));
  EXPECT_EQ(20u, g_uMaxNumVoicesLimit);
  // The filter behaviour is global and SetUp does not reset it, so Maximum would stay in force for
  // later tests in this process.
  ZuFilterBehavior::SetInternal(ZuFilterBehavior::Additive);
}

TEST_F(BankFormatTest, AManagerThatRefusesFailsTheLoad) {
  GlobalSettingsSpec s;
  s.stateGroups.push_back(StateGroupSpec{100, 250, {{1, 2, 300}}});
  s.switchGroups.push_back(SwitchGroupSpec{200, 300, 0, {{0.0f, 7, 4}}});
  s.textures.push_back(TextureSpec{400, {}});
  BankWriter w;
  w.Header().GlobalSettings(s);
  // Every allocation of the load, the state manager's among them, fails in turn.
  const long live = MemHooks::LiveCount();
  ZURESULT r = ZU_Fail;
  // Fails allocation 1, then 2, and so on, until n is past the last one and the load succeeds. The
  // limit of 200 ends the loop if that does not happen, and the check after it then fails because
  // r is no success.
  for (long n = 1; r != ZU_Success && n < 200; ++n) {
    MemHooks::FailAt(n);
    r = Load(w.Bytes(), ViaMemory);
    MemHooks::Disarm();
    EXPECT_TRUE(r == ZU_Success || r == ZU_InsufficientMemory || r == ZU_Fail) << "allocation " << n;
    m_host.Free();
    // State groups, game syncs and textures outlive the slot, so they are dropped before the count
    // is compared, which also lets the next round start from nothing. The index is set up again at
    // once because the next load needs it.
    m_stateMgr.Term();
    m_gameSyncMgr.Term();
    g_pIndex->Term();  // the texture the index holds
    ASSERT_TRUE(g_pIndex->Init());
    EXPECT_EQ(live, MemHooks::LiveCount()) << "allocation " << n;
  }
  EXPECT_EQ(ZU_Success, r);
  // A switch binding to a game sync of no known type is refused as the manager refuses it.
  GlobalSettingsSpec bad;
  // The two banks from here on are well formed, so each refusal is the manager's own: type 9 names
  // no kind of game sync, and a texture needs an ID other than 0.
  bad.switchGroups.push_back(SwitchGroupSpec{200, 300, 9, {{0.0f, 7, 4}}});
  BankWriter b;
  b.Header().GlobalSettings(bad);
  EXPECT_EQ(ZU_InvalidParameter, Load(b.Bytes(), ViaMemory));
  GlobalSettingsSpec noID;
  noID.textures.push_back(TextureSpec{0, {}});
  BankWriter t;
  t.Header().GlobalSettings(noID);
  EXPECT_EQ(ZU_InsufficientMemory, Load(t.Bytes(), ViaFile)) << "a texture of ID 0";

  std::vector<EnvCurveSpec> curves(6);
  // Curves are stored by group and then by parameter, three to a group, so index 2 is the HPF
  // curve of CurveObs, the one looked up below.
  curves[2].points = {{0.0f, 1.0f, 4}};
  BankWriter e;
  e.Header().EnvSettings(curves);
  // A curve that cannot be stored fails the chunk with the manager's code.
  bool bRefused = false;
  r = ZU_Fail;
  for (long n = 1; n < 200 && r != ZU_Success; ++n) {
    // Emptied at the start of a round and not at its end, because the curve is examined after the
    // load. A curve left from an earlier round would not be empty and would hide the refusal.
    m_envMgr.Term();
    MemHooks::FailAt(n);
    r = Load(e.Bytes(), ViaMemory);
    MemHooks::Disarm();
    EXPECT_TRUE(r == ZU_Success || r == ZU_InsufficientMemory || r == ZU_Fail) << "allocation " << n;
    // Not every failing allocation is the curve's, so this only records that at least one round
    // ended with ZU_InsufficientMemory and an empty curve.
    bRefused = bRefused || (r == ZU_InsufficientMemory && m_envMgr.GetCurve(CZuEnvironmentsMgr::CurveObs,
                                                                              CZuEnvironmentsMgr::CurveHPF)->IsEmpty());
    m_host.Free();
  }
  EXPECT_EQ(ZU_Success, r);
  EXPECT_TRUE(bRefused);
  m_envMgr.Term();
}

TEST_F(BankFormatTest, EnvironmentCurves) {
  std::vector<EnvCurveSpec> curves(6);
  curves[0].points = {{0.0f, 0.0f, 4}, {100.0f, -96.0f, 4}};
  curves[0].uScaling = ZuCurveScaling_dB;
  // Index 4 is 3 * 1 + 1, the LPF curve of CurveOcc. Its points are stored although it is
  // disabled, while index 5 has its flag set and no points; a curve is usable only with both.
  curves[4].uEnabled = 0;
  curves[4].points = {{0.0f, 0.0f, 4}, {50.0f, 10.0f, 4}, {100.0f, 30.0f, 9}};
  curves[5].uEnabled = 1;  // no points
  BankWriter w;
  w.Header().EnvSettings(curves);
  ASSERT_EQ(ZU_Success, Load(w.Bytes(), ViaFile));
  typedef CZuEnvironmentsMgr M;
  EXPECT_TRUE(m_envMgr.IsCurveEnabled(M::CurveObs, M::CurveVol));
  const CZuConversionTable* obsVol = m_envMgr.GetCurve(M::CurveObs, M::CurveVol);
  ASSERT_EQ(2u, obsVol->AuthoredSize());
  EXPECT_EQ(ZuCurveScaling_None, obsVol->Scaling()) << "a volume curve in dB is linearized";
  EXPECT_EQ(-95.0f, obsVol->Point(1).To);
  EXPECT_FALSE(m_envMgr.IsCurveEnabled(M::CurveOcc, M::CurveLPF));
  const CZuConversionTable* occLpf = m_envMgr.GetCurve(M::CurveOcc, M::CurveLPF);
  ASSERT_EQ(3u, occLpf->AuthoredSize());
  EXPECT_EQ(ZuCurveInterpolation_Constant, occLpf->Point(2).Interp);
  EXPECT_EQ(nullptr, m_envMgr.GetUsableCurve(M::CurveOcc, M::CurveLPF)) << "stored, not enabled";
  EXPECT_TRUE(m_envMgr.IsCurveEnabled(M::CurveOcc, M::CurveHPF)) << "a curve of no points keeps its flag";
  EXPECT_TRUE(m_envMgr.GetCurve(M::CurveOcc, M::CurveHPF)->IsEmpty()) << "and sets no curve";
  EXPECT_EQ(nullptr, m_envMgr.GetUsableCurve(M::CurveOcc, M::CurveHPF));

  // 9 is accepted above as constant interpolation, so 10 is the first value past it.
  curves[1].points = {{0.0f, 0.0f, 10}};
  BankWriter bad;
  bad.Header().EnvSettings(curves);
  EXPECT_EQ(ZU_BankReadError, Load(bad.Bytes(), ViaMemory)) << "an unknown interpolation";
}

TEST_F(BankFormatTest, CustomPlatformName) {
  BankWriter empty;
  // An empty name and a chunk of no bytes both load and set nothing, unlike an ENVS chunk of size
  // 0, which is an error.
  empty.Header().CustomPlatform("").Chunk(ZuBank::BankCustomPlatformName, {});
  EXPECT_EQ(ZU_Success, Load(empty.Bytes(), ViaMemory));
  EXPECT_EQ(nullptr, ZU::SoundEngine::GetCustomPlatformName());
  BankWriter android;
  android.Header().CustomPlatform("Android");
  EXPECT_EQ(ZU_Success, Load(android.Bytes(), ViaFile));
  EXPECT_STREQ("Android", ZU::SoundEngine::GetCustomPlatformName());
  EXPECT_EQ(ZU_Success, Load(android.Bytes(), ViaMemory)) << "the same name again";
  BankWriter other;
  other.Header().CustomPlatform("Quest");
  // The name set by the Android bank is still in force, as Load does not clear it, so a different
  // one is a conflict.
  EXPECT_EQ(ZU_InvalidCustomPlatformName, Load(other.Bytes(), ViaMemory));
}

namespace {
// A create function that makes nothing; it only has to fill a place in the registry.
IZuPlugin* NoPlugin(IZuPluginMemAlloc*) { return nullptr; }
}  // namespace

// Each name from the bank, were it made into a path, would reach a copy of the test plug-in library,
// so whether the loader was reached shows in the registry.
TEST_F(BankFormatTest, PluginLibrariesOnlyByPlainFileName) {
  const char* pszLibDir = getenv("FENVO_TEST_PLUGIN_DIR");
  ASSERT_NE(nullptr, pszLibDir);
  char real[4096];
  // The links made below lie in other folders, where a relative target would not resolve, so the
  // library's path is made absolute. realpath needs room for PATH_MAX bytes, 4096 on Linux.
  ASSERT_NE(nullptr, realpath((std::string(pszLibDir) + "/libZuTestPlugin.so").c_str(), real));
  struct Case {
    ZuPluginID key;
    const char* pszName;
    const char* pszFile;  // where the name would lead, under the plug-in folder
    bool bLoaded;
  };
  // pszFile is where "lib" + name + ".so" would end up, and a real library is linked there in
  // every row. A name that is not loaded was therefore refused, not merely missing on disk. In the
  // AlreadyThere row the name is fine, but its plug-in is registered by hand first.
  const Case cases[] = {{0x00010003, "FenvoReverb", "libFenvoReverb.so", true},
                        {0x00020003, "AlreadyThere", "libAlreadyThere.so", false},
                        {0x00030003, "../../etc/evil", "etc/evil.so", false},
                        {0x00040003, "sub/dir", "libsub/dir.so", false},
                        {0x00050003, "", "lib.so", false},
                        {0x00060003, ".", "lib..so", false},
                        {0x00070003, "..", "lib...so", false},
                        {0x00080003, "with space", "libwith space.so", false},
                        {0x00090003, "fx_delay-2.v1", "libfx_delay-2.v1.so", true}};
  for (const Case& c : cases) {
    char dirTemplate[] = "/tmp/fenvo_bank_plugins_XXXXXX";
    // mkdtemp writes the final name into its argument, so the template has to be a writable array
    // built afresh for each row.
    ASSERT_NE(nullptr, mkdtemp(dirTemplate));
    const std::string dir = dirTemplate;
    // Needed by the evil row: the path would be lib../../etc/evil.so, so a folder called "lib.."
    // must exist for the next ".." to lead back to the plug-in folder and on into etc.
    ASSERT_EQ(0, mkdir((dir + "/lib..").c_str(), 0700));
    ASSERT_EQ(0, mkdir((dir + "/etc").c_str(), 0700));
    ASSERT_EQ(0, mkdir((dir + "/libsub").c_str(), 0700));
    ASSERT_EQ(0, symlink(real, (dir + "/" + c.pszFile).c_str()));

    // Starts again with an empty registry and this row's folder, since SetUp gave no folder. The
    // hand registration has to follow Init, and the count is taken after it so that only the
    // bank's effect is measured.
    CZuEffectsMgr::Term();
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::Init(dir.c_str()));
    ASSERT_EQ(ZU_Success, CZuEffectsMgr::RegisterPlugin(ZuPluginTypeEffect, 0, 2, NoPlugin, nullptr));
    const ZuUInt32 uBefore = CZuEffectsMgr::NumRegisteredFX();
    BankWriter w;
    w.Header().Plugins({{c.key, c.pszName}});
    EXPECT_EQ(ZU_Success, Load(w.Bytes(), ViaMemory)) << "the loader's failures are ignored";
    EXPECT_EQ(c.bLoaded, CZuEffectsMgr::NumRegisteredFX() > uBefore) << c.pszName;

    // The link goes first, because rmdir removes only empty folders and in two rows the link lies
    // inside etc or libsub.
    unlink((dir + "/" + c.pszFile).c_str());
    rmdir((dir + "/lib..").c_str());
    rmdir((dir + "/etc").c_str());
    rmdir((dir + "/libsub").c_str());
    rmdir(dir.c_str());
  }

  BankWriter none;
  none.Header().Plugins({});
  const ZuUInt32 uBefore = CZuEffectsMgr::NumRegisteredFX();
  EXPECT_EQ(ZU_Success, Load(none.Bytes(), ViaFile));
  EXPECT_EQ(uBefore, CZuEffectsMgr::NumRegisteredFX());
}

TEST_F(BankFormatTest, BankNamesInOrder) {
  BankWriter w;
  ByteWriter b;
  // Two tables in one chunk, with counts 2 and 1. ID 5 comes in both, and ID 6 has length 0, so
  // its name is empty but still reported. All three reach the host in file order.
  b.U32(1).U32(2).U32(5).U8(3).CStr("One", false).U32(6).U8(0);
  b.U32(1).U32(1).U32(5).U8(3).CStr("Two", false);
  w.Header().Chunk(ZuBank::BankStrMapChunkID, b.Bytes());
  ASSERT_EQ(ZU_Success, Load(w.Bytes(), ViaFile));
  ASSERT_EQ(3u, m_host.names.size());
  EXPECT_EQ("One", m_host.names[0].second);
  EXPECT_EQ("", m_host.names[1].second);
  EXPECT_EQ(5u, m_host.names[2].first) << "the second name of an ID is the host's to ignore";
}

// One bank of every chunk kind, under allocation failures and under each failing transfer.
class BankFormatFailures : public BankFormatTest {
 protected:
  // The big bodies, 50000, 30000 and 40000 bytes, keep a file load from being over in a transfer
  // or two, so that there are several for EachFailingTransfer to fail. The other chunks give the
  // allocation sweep something to break in each manager.
  std::vector<ZuUInt8> Everything() {
    GlobalSettingsSpec s;
    s.stateGroups.push_back(StateGroupSpec{100, 250, {{1, 2, 300}}});
    s.switchGroups.push_back(SwitchGroupSpec{200, 300, 0, {{0.0f, 7, 4}}});
    s.gameParams.push_back(GameParamSpec{300, 0.5f, 1, 10.0f, 20.0f, 3});
    std::vector<EnvCurveSpec> curves(6);
    curves[3].points = {{0.0f, 1.0f, 4}, {1.0f, 0.0f, 4}};
    BankWriter w;
    w.Header()
        .Plugins({{0x00070003, "lib"}})
        .GlobalSettings(s)
        .EnvSettings(curves)
        .CustomPlatform("Android")
        .Media({{11, Medium(50000, 1), 0}, {12, Medium(30000, 2), 16}})
        .Hierarchy({{ZuBank::HIRCType_Sound, 1, BankWriter::SourceRecord(0x00040001, 0, 11, 50000, 0)},
                    {ZuBank::HIRCType_Event, 2, Medium(40000, 0)}})
        .BankNames({{9, "Nine"}});
    return w.Bytes();
  }
};

TEST_F(BankFormatFailures, AllocationFailures) {
  const std::vector<ZuUInt8> bank = Everything();
  for (Via via : {ViaMemory, ViaInPlace}) {
    // The sweep repeats this until it reports success. What outlives the slot is dropped in each
    // run, so that a run neither finds the last one's groups and curves nor leaves them behind.
    const long runs = SweepAllocationFailures([&]() {
      const ZURESULT r = Load(bank, via);
      m_host.Free();
      m_gameSyncMgr.Term();
      m_stateMgr.Term();
      m_envMgr.Term();
      ZU::SoundEngine::TermCustomPlatformName();
      // A state group that cannot be allocated is the state manager's ZU_Fail.
      EXPECT_TRUE(r == ZU_Success || r == ZU_InsufficientMemory || r == ZU_Fail) << r;
      return r == ZU_Success;
    });
    EXPECT_GT(runs, 0) << ViaName(via);
  }
  // The file sweep is handed the hook and brings up a new device for each run, so the fixture's
  // own device has to be gone first. For the same reason the reader is initialized and terminated
  // inside the run.
  ASSERT_EQ(ZU_Success, m_hook.Term());
  m_reader.Term();
  const long runs = SweepWithFreshDevice(&m_hook, [&](ZuDeviceID) {
    m_reader.Init();
    const ZURESULT r = Load(bank, ViaFile);
    m_host.Free();
    m_gameSyncMgr.Term();
    m_stateMgr.Term();
    m_envMgr.Term();
    m_reader.Term();
    ZU::SoundEngine::TermCustomPlatformName();
    // The stream's own allocations fail as reads do.
    EXPECT_TRUE(r == ZU_Success || r == ZU_InsufficientMemory || r == ZU_Fail || r == ZU_BankReadError ||
                r == ZU_InvalidFile)
        << r;
    return r == ZU_Success;
  });
  EXPECT_GT(runs, 0);
  // Puts back the reader and the device that TearDown expects to find.
  m_reader.Init();
  ASSERT_EQ(ZU_Success, m_hook.Init(DefaultDeviceSettings()));
}

TEST_F(BankFormatFailures, EachFailingTransfer) {
  const std::vector<ZuUInt8> bank = Everything();
  long runs = 0;
  // Round 0 arms no failure: it must succeed, and it makes the allocations that stay, such as
  // those in the managers, which are not emptied in this loop. That is why the live count is
  // compared only from round 1 on.
  for (long nth = 0; nth < 500; ++nth) {
    m_hook.FailTransferAt(nth);
    const long live = MemHooks::LiveCount();
    const ZURESULT r = Load(bank, ViaFile);
    m_host.Free();
    ZU::SoundEngine::TermCustomPlatformName();
    if (nth) {
      EXPECT_EQ(live, MemHooks::LiveCount()) << "transfer " << nth;
    }
    // No failure in a later round means nth lies past the last transfer of a load, so every one
    // has been tried and the loop ends.
    if (!m_hook.FailureHappened()) {
      EXPECT_EQ(ZU_Success, r);
      if (nth) break;
      continue;
    }
    // A failed read is reported by whichever step was reading, the chunk loop or a chunk's body,
    // hence two codes.
    EXPECT_TRUE(r == ZU_BankReadError || r == ZU_InvalidFile) << "transfer " << nth << ": " << r;
    ++runs;
  }
  m_hook.FailTransferAt(0);
  EXPECT_GT(runs, 3);
}

}  // namespace

namespace {

// The fuzz seeds are banks that load; FENVO_FUZZ_SEED_DIR=<dir> writes them there.
TEST_F(BankFormatTest, FuzzSeedsLoad) {
  m_readers.Set(ZuBank::HIRCType_Sound, ItemLog::Read);
  for (const std::vector<ZuUInt8>& seed : BankWriter::SeedBanks()) {
    EXPECT_EQ(ZU_Success, Load(seed, ViaMemory));
    // The name outlives a load, so without this a seed with a different platform name would be
    // refused because of the one before it.
    ZU::SoundEngine::TermCustomPlatformName();
  }
  // Writes files only when the variable is set; an ordinary run just proves that the seeds load.
  // The same seeds go to all three folders.
  if (const char* dir = getenv("FENVO_FUZZ_SEED_DIR")) {
    EXPECT_TRUE(BankWriter::WriteFuzzSeeds(std::string(dir) + "/bank"));
    EXPECT_TRUE(BankWriter::WriteFuzzSeeds(std::string(dir) + "/bank_header"));
    EXPECT_TRUE(BankWriter::WriteFuzzSeeds(std::string(dir) + "/bank_parser"));
  }
}

}  // namespace
