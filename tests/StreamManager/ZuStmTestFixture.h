// Shared set-up of the stream-manager tests: the memory manager over counting hooks, a stream
// manager, devices without their own I/O thread unless a test asks for one, and temporary folders.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuStreamMgrModule.h"
#include "support/ZuTestFakeIOHook.h"
#include "support/ZuTestMemHooks.h"
#include "support/ZuTestPosixFileHook.h"

namespace ZuTest {

// A fresh folder under the system's temporary folder, removed with its files.
class TempDir {
 public:
  TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/fenvo_stm_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (mkdtemp(buf.data())) m_path = buf.data();
  }
  ~TempDir() { RemoveTree(m_path); }

  const std::string& Path() const { return m_path; }
  // With a trailing separator, as a banks path.
  std::string Prefix() const { return m_path + "/"; }

  std::string MakeDir(const std::string& in_rel) const {
    const std::string p = m_path + "/" + in_rel;
    mkdir(p.c_str(), 0755);
    return p;
  }
  std::string WriteFile(const std::string& in_rel, const std::vector<ZuUInt8>& in_bytes) const {
    const std::string p = m_path + "/" + in_rel;
    FILE* f = fopen(p.c_str(), "wb");
    if (f) {
      if (!in_bytes.empty()) fwrite(in_bytes.data(), 1, in_bytes.size(), f);
      fclose(f);
    }
    return p;
  }
  std::vector<ZuUInt8> ReadFile(const std::string& in_rel) const {
    std::vector<ZuUInt8> bytes;
    FILE* f = fopen((m_path + "/" + in_rel).c_str(), "rb");
    if (!f) return bytes;
    ZuUInt8 buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    return bytes;
  }

 private:
  static void RemoveTree(const std::string& in_path) {
    if (in_path.empty()) return;
    if (DIR* d = opendir(in_path.c_str())) {
      while (dirent* e = readdir(d)) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        const std::string child = in_path + "/" + e->d_name;
        if (e->d_type == DT_DIR)
          RemoveTree(child);
        else
          unlink(child.c_str());
      }
      closedir(d);
    }
    rmdir(in_path.c_str());
  }

  std::string m_path;
};

inline std::vector<ZuUInt8> PatternBytes(size_t in_uSize, ZuUInt32 in_uSeed = 1) {
  std::vector<ZuUInt8> bytes(in_uSize);
  ZuUInt32 x = in_uSeed * 2654435761u + 1;
  for (size_t i = 0; i < in_uSize; ++i) {
    x = x * 1664525u + 1013904223u;
    bytes[i] = (ZuUInt8)(x >> 24);
  }
  return bytes;
}

// Whether the bytes are those the fake hook's files hold from in_uFrom on.
inline bool MatchesFakePattern(const ZuUInt8* in_pBuf, ZuUInt64 in_uFrom, size_t in_uCount) {
  for (size_t i = 0; i < in_uCount; ++i)
    if (in_pBuf[i] != FakeIOHook::PatternByte(in_uFrom + i)) return false;
  return true;
}

// Polls until in_pred() holds; bounded, so that a broken build fails instead of hanging.
template <class Pred>
bool WaitUntil(Pred in_pred) {
  for (int i = 0; i < 200000; ++i) {
    if (in_pred()) return true;
    std::this_thread::yield();
    if (i > 1000) usleep(100);
  }
  return in_pred();
}

inline ZuDeviceSettings DefaultDeviceSettings() {
  ZuDeviceSettings settings;
  ZU::StreamMgr::GetDefaultDeviceSettings(settings);
  return settings;
}

class StreamMgrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(ZU_Success, MemHooks::InitMemoryMgr());
    MemHooks::Reset();
    m_liveAtStart = MemHooks::LiveCount();
    ZU::StreamMgr::SetUsingIOThread(UseIOThread());
    ZU::StreamMgr::SetDeviceDestroyTimeout(5000);
    ZuStreamMgrSettings settings;
    ZU::StreamMgr::GetDefaultSettings(settings);
    m_pMgr = ZU::StreamMgr::Create(settings);
    ASSERT_NE(nullptr, m_pMgr);
  }

  void TearDown() override {
    if (ZU::IZuStreamMgr::Get()) ZU::IZuStreamMgr::Get()->Destroy();
    ZU::StreamMgr::ResetUsingIOThread();
    ZU::StreamMgr::SetFileLocationResolver(nullptr);
    EXPECT_EQ(m_liveAtStart, MemHooks::LiveCount()) << "engine blocks left behind";
    MemHooks::TermMemoryMgr();
  }

  virtual bool UseIOThread() const { return false; }

  // Opens by name on the default resolution (device 0).
  ZURESULT OpenStd(const char* in_pszName, IZuStdStream*& out_pStream, ZuOpenMode in_eMode = ZU_OpenModeRead,
                   bool in_bSync = false, ZuFileSystemFlags* in_pFlags = nullptr) {
    ZuFileOpenData open;
    open.pszFileName = in_pszName;
    open.eOpenMode = in_eMode;
    open.pFlags = in_pFlags;
    return m_pMgr->CreateStd(open, out_pStream, in_bSync);
  }

  static ZuAutoStmHeuristics Heuristics(ZuReal32 in_fThroughput, ZuUInt32 in_uLoopStart = 0, ZuUInt32 in_uLoopEnd = 0,
                                        ZuPriority in_priority = 50) {
    const ZuAutoStmHeuristics h = {in_fThroughput, in_uLoopStart, in_uLoopEnd, 1, in_priority};
    return h;
  }

  // An automatic stream by name, or by ID when in_pszName is null, on the default resolution.
  ZURESULT OpenAuto(const char* in_pszName, ZuFileID in_fileID, const ZuAutoStmHeuristics& in_heuristics,
                    IZuAutoStream*& out_pStream, const ZuAutoStmBufSettings* in_pBufSettings = nullptr,
                    ZuFileSystemFlags* in_pFlags = nullptr, bool in_bSync = false) {
    ZuFileOpenData open;
    open.pszFileName = in_pszName;
    open.fileID = in_fileID;
    open.pFlags = in_pFlags;
    return m_pMgr->CreateAuto(open, in_heuristics, in_pBufSettings, out_pStream, in_bSync);
  }

  // Sweeps allocation failures over in_body(device ID), each run on a device of its own over
  // in_pHook (a device keeps spare records between streams, which would look like leaks).
  // in_body returns true when it succeeded; the number of failing runs is returned.
  template <class Body>
  static long SweepWithFreshDevice(IZuLowLevelIOHook* in_pHook, Body in_body) {
    // The device array keeps its slot once it has grown: grow it first.
    ZuDeviceID id = ZU_INVALID_DEVICE_ID;
    EXPECT_EQ(ZU_Success, ZU::StreamMgr::CreateDevice(DefaultDeviceSettings(), in_pHook, id));
    EXPECT_EQ(ZU_Success, ZU::StreamMgr::DestroyDevice(id));
    return SweepAllocationFailures([&]() {
      const ZURESULT rd = ZU::StreamMgr::CreateDevice(DefaultDeviceSettings(), in_pHook, id);
      if (rd != ZU_Success) {
        EXPECT_TRUE(rd == ZU_InsufficientMemory || rd == ZU_Fail) << rd;
        return false;
      }
      const bool ok = in_body(id);
      EXPECT_EQ(ZU_Success, ZU::StreamMgr::DestroyDevice(id));
      return ok;
    });
  }

  // Passes until nothing is left to do (thread-less devices only).
  static void RunIO(int in_nPasses = 64) {
    for (int i = 0; i < in_nPasses; ++i) ZU::StreamMgr::PerformIO();
  }

  ZU::IZuStreamMgr* m_pMgr = nullptr;
  long m_liveAtStart = 0;
};

class StreamMgrThreadTest : public StreamMgrTest {
 protected:
  bool UseIOThread() const override { return true; }
};

// A device 0 over the POSIX file hook, whose banks path is a fresh temporary folder.
template <class TBase>
class PosixDeviceTest : public TBase {
 protected:
  void SetUp() override {
    TBase::SetUp();
    m_hook.SetBanksPath(m_dir.Prefix().c_str());
    ASSERT_EQ(ZU_Success, m_hook.Init(DefaultDeviceSettings()));
  }
  void TearDown() override {
    EXPECT_EQ(ZU_Success, m_hook.Term());
    TBase::TearDown();
  }

  TempDir m_dir;
  PosixFileHook m_hook;
};

}  // namespace ZuTest
