// The POSIX file hook of the tests and tools: its path rules, the causes its failed opens name, and
// its completion rules for writes and closes.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "StreamManager/ZuStmTestFixture.h"
#include "support/ZuTestPosixFileHook.h"

using ZuTest::MemHooks;
using ZuTest::PosixFileHook;

namespace {

// The address of one of these travels as pCookie and each callback casts it back, so the object
// must outlive every request that carries it. Keeping a list rather than a single value lets a
// test notice a callback that came twice or not at all.
struct Completion {
  std::vector<ZURESULT> results;
  static void OnTransfer(ZuAsyncIOTransferInfo* in_pInfo, ZURESULT in_eResult) {
    static_cast<Completion*>(in_pInfo->pCookie)->results.push_back(in_eResult);
  }
  static void OnOpen(ZuAsyncFileOpenData* in_pOpen, ZURESULT in_eResult) {
    static_cast<Completion*>(in_pOpen->pCookie)->results.push_back(in_eResult);
  }
};

// Root's effective user is "nobody" for the scope, when it may change it.
class UnprivilegedScope {
 public:
  // The test for root short-circuits, so m_bSwitched is true only when seteuid really succeeded
  // and there is something to undo.
  UnprivilegedScope() : m_bSwitched(geteuid() == 0 && seteuid(65534) == 0) {}
  ~UnprivilegedScope() {
    if (m_bSwitched) {
      // Only the effective user was changed, so the process may still go back to 0. Without this,
      // whatever runs after the scope would keep working as the other user.
      EXPECT_EQ(0, seteuid(0));
    }
  }
  // Asks for the current user instead of m_bSwitched: a process that was never root has not
  // switched, yet permissions hold for it. The answer is false only for a root that could not
  // switch.
  bool PermissionsHold() const { return geteuid() != 0; }

 private:
  bool m_bSwitched;
};

class PosixHookTest : public ZuTest::StreamMgrTest {
 protected:
  // Opens through the hook directly; the descriptor, or null.
  ZuFileDesc* OpenDirect(const char* in_pszName, ZuOpenMode in_eMode) {
    ZuAsyncFileOpenData open;
    open.pszFileName = in_pszName;
    open.eOpenMode = in_eMode;
    // Both the request and this collector are locals, so the hook has to call back before
    // BatchOpen returns; a later callback would write through a dead pointer.
    Completion done;
    open.pCallback = Completion::OnOpen;
    open.pCookie = &done;
    ZuAsyncFileOpenData* items[1] = {&open};
    m_hook.BatchOpen(1, items);
    EXPECT_EQ(1u, done.results.size());
    // A descriptor is handed out only after exactly one successful completion, and the caller must
    // then give it to m_hook.Close.
    return done.results.size() == 1 && done.results[0] == ZU_Success ? open.pFileDesc : nullptr;
  }

  ZuTest::TempDir m_dir;
  PosixFileHook m_hook;
};

}  // namespace

// With company 0, a codec of 4 or 30 leads to Media and .fem, while codec 0 gives .bnk outside
// Media; the language folder comes last before the name. Other companies ignore the language: 1
// with codec 4 gives 42.fem, 7 with codec 0 a bare 9. An ID without flags, or opened for writing,
// is a bare number too: 1234 for writing loses both Media and .fem.
TEST_F(PosixHookTest, PathTable) {
  m_hook.SetBanksPath("res://Banks/Android/");
  m_hook.SetLanguageFolder("English(US)");
  struct Case {
    const char* name;
    ZuFileID id;
    bool flags;
    ZuUInt32 company, codec;
    bool language;
    ZuOpenMode mode;
    const char* path;
  } cases[] = {
      {"Init.bnk", ZU_INVALID_FILE_ID, false, 0, 0, false, ZU_OpenModeRead, "res://Banks/Android/Init.bnk"},
      {"Init.bnk", ZU_INVALID_FILE_ID, true, 0, 0, false, ZU_OpenModeRead, "res://Banks/Android/Init.bnk"},
      {nullptr, 1234, true, 0, 4, false, ZU_OpenModeRead, "res://Banks/Android/Media/1234.fem"},
      {nullptr, 1234, true, 0, 4, true, ZU_OpenModeRead, "res://Banks/Android/Media/English(US)/1234.fem"},
      {nullptr, 5678, true, 0, 0, true, ZU_OpenModeRead, "res://Banks/Android/English(US)/5678.bnk"},
      {nullptr, 5678, true, 0, 30, false, ZU_OpenModeRead, "res://Banks/Android/Media/5678.fem"},
      {nullptr, 42, true, 1, 4, true, ZU_OpenModeRead, "res://Banks/Android/42.fem"},
      {nullptr, 9, true, 7, 0, true, ZU_OpenModeRead, "res://Banks/Android/9"},
      {nullptr, 99, false, 0, 0, false, ZU_OpenModeRead, "res://Banks/Android/99"},
      {nullptr, 1234, true, 0, 4, true, ZU_OpenModeWrite, "res://Banks/Android/1234"},
      {"v.fem", ZU_INVALID_FILE_ID, true, 0, 4, true, ZU_OpenModeRead, "res://Banks/Android/Media/English(US)/v.fem"},
  };
  for (const Case& c : cases) {
    ZuFileSystemFlags flags;
    flags.uCompanyID = c.company;
    flags.uCodecID = c.codec;
    flags.bIsLanguageSpecific = c.language;
    ZuFileOpenData open;
    open.pszFileName = c.name;
    open.fileID = c.id;
    // Rows without flags pass null, so their company, codec and language columns never reach the
    // hook.
    open.pFlags = c.flags ? &flags : nullptr;
    open.eOpenMode = c.mode;
    EXPECT_EQ(c.path, m_hook.BuildPath(open));
  }
}

TEST_F(PosixHookTest, OpenByIDFindsTheMediaInTheLanguageFolderThroughAStream) {
  m_dir.MakeDir("Media");
  m_dir.MakeDir("Media/fr");
  const std::vector<ZuUInt8> bytes = ZuTest::PatternBytes(3000, 3);
  // Codec 4, the language flag and ID 1234 must resolve to exactly this path, or the open below
  // finds nothing.
  m_dir.WriteFile("Media/fr/1234.fem", bytes);
  m_hook.SetBanksPath(m_dir.Prefix().c_str());
  m_hook.SetLanguageFolder("fr");
  ASSERT_EQ(ZU_Success, m_hook.Init(ZuTest::DefaultDeviceSettings()));

  ZuFileSystemFlags flags;
  flags.uCodecID = 4;
  flags.bIsLanguageSpecific = true;
  ZuFileOpenData open;
  open.fileID = 1234;
  open.pFlags = &flags;
  IZuStdStream* pStream = nullptr;
  ASSERT_EQ(ZU_Success, m_pMgr->CreateStd(open, pStream, true));
  ZuStreamInfo info;
  pStream->GetInfo(info);
  // No I/O pass runs between the create and this check, so the file has to be open already.
  EXPECT_TRUE(info.bIsOpen);
  EXPECT_TRUE(info.bIsLanguageSpecific);
  EXPECT_EQ(3000u, info.uSize);
  std::vector<ZuUInt8> buf(3000);
  ZuUInt32 size = 0;
  ASSERT_EQ(ZU_Success, pStream->Read(buf.data(), 3000, true, 50, 0, size));
  EXPECT_EQ(bytes, buf);
  pStream->Destroy();
  RunIO(1);
  EXPECT_EQ(ZU_Success, m_hook.Term());
}

// Each failed open says why, and leaves no descriptor behind.
TEST_F(PosixHookTest, FailedOpensNameTheirCause) {
  m_hook.SetBanksPath(m_dir.Prefix().c_str());
  m_dir.WriteFile("locked.bnk", {1, 2, 3});
  chmod((m_dir.Prefix() + "locked.bnk").c_str(), 0);
  // If the folder shut out the switched user as well, the rows for missing files would report a
  // permission error too.
  chmod(m_dir.Path().c_str(), 0755);  // only the file is locked
  m_dir.WriteFile("plain.bin", {1});
  m_dir.MakeDir("folder");
  const struct {
    const char* what;
    const char* name;
    ZuOpenMode mode;
    ZURESULT expected;
  } cases[] = {
      {"a missing file", "nothing.bnk", ZU_OpenModeRead, ZU_FileNotFound},
      {"a missing folder", "nowhere/nothing.bnk", ZU_OpenModeRead, ZU_FileNotFound},
      {"a file taken for a folder", "plain.bin/x.bnk", ZU_OpenModeRead, ZU_FileNotFound},
      {"a file without permissions", "locked.bnk", ZU_OpenModeRead, ZU_FilePermissionError},
      {"a folder opened for writing", "folder", ZU_OpenModeWrite, ZU_UnknownFileError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Counted afresh for each row, so a leak is reported under the row that caused it.
    const long live = MemHooks::LiveCount();
    ZuAsyncFileOpenData open;
    open.pszFileName = c.name;
    open.eOpenMode = c.mode;
    Completion done;
    open.pCallback = Completion::OnOpen;
    open.pCookie = &done;
    ZuAsyncFileOpenData* items[1] = {&open};
    {
      // Permissions do not stop root: the opens run as another user where they can.
      UnprivilegedScope user;
      // Root can open a file of mode 0, so this one row is skipped when the switch failed. The
      // scope ends right after the open, and the checks run as the original user.
      if (c.expected == ZU_FilePermissionError && !user.PermissionsHold()) continue;
      m_hook.BatchOpen(1, items);
    }
    ASSERT_EQ(1u, done.results.size());
    EXPECT_EQ(c.expected, done.results[0]);
    // Reached only when an expectation has already failed; closing here keeps the live count below
    // from failing as well.
    if (done.results[0] == ZU_Success) {
      EXPECT_EQ(ZU_Success, m_hook.Close(open.pFileDesc));
    } else {
      EXPECT_EQ(nullptr, open.pFileDesc);
    }
    EXPECT_EQ(live, MemHooks::LiveCount());
  }
  // The mapping is also checked directly, since causes such as EIO or EMFILE are hard to provoke
  // with real files. Even 0 maps to the unknown error.
  const struct {
    int err;
    ZURESULT expected;
  } errnos[] = {{ENOENT, ZU_FileNotFound},      {ENOTDIR, ZU_FileNotFound},     {EACCES, ZU_FilePermissionError},
                {EPERM, ZU_FilePermissionError}, {EISDIR, ZU_UnknownFileError}, {EIO, ZU_UnknownFileError},
                {EMFILE, ZU_UnknownFileError},   {0, ZU_UnknownFileError}};
  for (const auto& e : errnos) EXPECT_EQ(e.expected, PosixFileHook::ResultOfErrno(e.err)) << "errno " << e.err;
}

TEST_F(PosixHookTest, EveryWriteThatStoresAllItsBytesSucceeds) {
  m_hook.SetBanksPath(m_dir.Prefix().c_str());
  ZuFileDesc* pDesc = OpenDirect("out.bin", ZU_OpenModeWrite);
  ASSERT_NE(nullptr, pDesc);
  const std::vector<ZuUInt8> data = ZuTest::PatternBytes(300);
  Completion done;
  ZuAsyncIOTransferInfo infos[3];
  IZuLowLevelIOHook::BatchIoTransferItem items[3];
  for (int i = 0; i < 3; ++i) {
    // Three writes of 100 bytes at 0, 100 and 200 together make up the 300 bytes compared after
    // the close.
    infos[i].uFilePosition = (ZuUInt64)i * 100;
    infos[i].uBufferSize = infos[i].uRequestedSize = 100;
    infos[i].pBuffer = (void*)(data.data() + i * 100);
    infos[i].pCallback = Completion::OnTransfer;
    infos[i].pCookie = &done;
    items[i].pFileDesc = pDesc;
    items[i].ioHeuristics = {0, 50};
    items[i].pTransferInfo = &infos[i];
  }
  m_hook.BatchWrite(3, items);
  EXPECT_EQ((std::vector<ZURESULT>{ZU_Success, ZU_Success, ZU_Success}), done.results);
  EXPECT_EQ(ZU_Success, m_hook.Close(pDesc));
  EXPECT_EQ(data, m_dir.ReadFile("out.bin"));

  // A read past the end cannot deliver every byte: it fails.
  pDesc = OpenDirect("out.bin", ZU_OpenModeRead);
  ASSERT_NE(nullptr, pDesc);
  // The three write results must go, as infos[0] still points at the same collector and callback.
  done.results.clear();
  std::vector<ZuUInt8> buf(200);
  // The file ends at 300, so only 100 of the 200 bytes asked for from here exist.
  infos[0].uFilePosition = 200;
  infos[0].uBufferSize = infos[0].uRequestedSize = 200;
  infos[0].pBuffer = buf.data();
  items[0].pFileDesc = pDesc;
  m_hook.BatchRead(1, items);
  EXPECT_EQ((std::vector<ZURESULT>{ZU_Fail}), done.results);
  EXPECT_EQ(ZU_Success, m_hook.Close(pDesc));
}

TEST_F(PosixHookTest, FailedCloseStillFreesItsDescriptor) {
  m_hook.SetBanksPath(m_dir.Prefix().c_str());
  m_dir.WriteFile("a.bin", {1, 2, 3});
  const long live = MemHooks::LiveCount();
  ZuFileDesc* pDesc = OpenDirect("a.bin", ZU_OpenModeRead);
  ASSERT_NE(nullptr, pDesc);
  EXPECT_EQ(3, pDesc->iFileSize);
  EXPECT_EQ(0u, pDesc->uSector);
  ::close((int)(intptr_t)pDesc->hFile);  // the close that follows fails
  // hFile carries the POSIX descriptor number, which is already closed, so the hook's own close
  // gets an error. Nothing may open a file in between: it could take over the same number, and
  // this close would then succeed on it.
  EXPECT_EQ(ZU_Fail, m_hook.Close(pDesc));
  // The failure concerns only the system call; the memory of the descriptor must be gone
  // regardless.
  EXPECT_EQ(live, MemHooks::LiveCount());
  EXPECT_EQ(ZU_Fail, m_hook.Close(nullptr));
}
