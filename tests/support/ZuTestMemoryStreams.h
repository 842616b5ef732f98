// Standard streams that write into memory, and a stream manager that opens them: what a writer such
// as the recorder sees of the stream manager, with no file behind it. A test sets each stream's next
// status and write result and reads back the bytes, the writes and how often it was destroyed.
#pragma once

#include <string.h>

#include <list>
#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/IZuStreamMgr.h"

namespace ZuTest {

class MemoryStdStream : public IZuStdStream {
 public:
  void Destroy() override { ++m_iDestroyed; }
  void GetInfo(ZuStreamInfo&) override {}
  ZuFileDesc* GetFileDescriptor() override { return nullptr; }
  ZURESULT SetStreamName(const ZuOSChar*) override { return ZU_Success; }
  ZuUInt32 GetBlockSize() override { return 1; }
  ZURESULT Read(void*, ZuUInt32, bool, ZuPriority, ZuReal32, ZuUInt32&) override { return ZU_Fail; }
  ZURESULT Write(void* in_p, ZuUInt32 in_uSize, bool in_bWait, ZuPriority in_prio, ZuReal32 in_fDeadline,
                 ZuUInt32& out_uSize) override {
    // As the engine's streams do while their deferred open runs.
    if (m_bOpening) return ZU_TooManyConcurrentOperations;
    m_bAnyWait = m_bAnyWait || in_bWait;
    m_iPriority = in_prio;
    m_fDeadline = in_fDeadline;
    m_writes.push_back(in_uSize);
    if (m_pos + in_uSize > m_file.size()) m_file.resize(m_pos + in_uSize);
    memcpy(m_file.data() + m_pos, in_p, in_uSize);
    m_pos += in_uSize;
    out_uSize = in_uSize;
    m_status = m_eStatusAfterWrite;
    return m_eWriteResult;
  }
  ZuUInt64 GetPosition(bool*) override { return m_pos; }
  ZURESULT SetPosition(ZuInt64 in_iOffset, ZuMoveMethod in_eMethod) override {
    m_eLastMoveMethod = in_eMethod;
    m_pos = (size_t)in_iOffset;
    return ZU_Success;
  }
  void Cancel() override {}
  void* GetData(ZuUInt32&) override { return nullptr; }
  ZuStmStatus GetStatus() override { return m_bOpening ? ZU_StmStatusPending : m_status; }
  ZuStmStatus WaitForPendingOperation() override {
    if (m_bOpening) {
      m_bOpening = false;
      return m_status;
    }
    if (m_status == ZU_StmStatusPending) m_status = ZU_StmStatusCompleted;
    return m_status;
  }

  std::vector<uint8_t> m_file;
  std::vector<ZuUInt32> m_writes;
  size_t m_pos = 0;
  ZuStmStatus m_status = ZU_StmStatusIdle;
  ZuStmStatus m_eStatusAfterWrite = ZU_StmStatusPending;
  ZURESULT m_eWriteResult = ZU_Success;
  ZuReal32 m_fDeadline = 0.0f;
  bool m_bAnyWait = false;  // a write asked to wait
  int m_iPriority = -1;     // of the last write
  ZuMoveMethod m_eLastMoveMethod = ZU_MoveEnd;
  int m_iDestroyed = 0;
  bool m_bOpening = false;  // the open has not finished: writes are refused, the status pends
};

// Opens memory streams (kept until the manager goes, so that a writer finishing late still has
// them); m_eOpenResult other than ZU_Success refuses the open.
class MemoryStreamMgr : public ZU::IZuStreamMgr {
 public:
  void Destroy() override {}
  ZU::IZuStreamMgrProfile* GetStreamMgrProfile() override { return nullptr; }
  ZURESULT CreateStd(const ZuFileOpenData& in_open, IZuStdStream*& out_pStream, bool in_bSyncOpen) override {
    out_pStream = nullptr;
    m_names.push_back(in_open.pszFileName ? in_open.pszFileName : "");
    m_lastOpen = in_open;
    if (in_open.pFlags) m_lastFlags = *in_open.pFlags;
    m_bLastSyncOpen = in_bSyncOpen;
    if (m_eOpenResult != ZU_Success) return m_eOpenResult;
    out_pStream = &m_streams.emplace_back();
    return ZU_Success;
  }
  ZURESULT CreateAuto(const ZuFileOpenData&, const ZuAutoStmHeuristics&, const ZuAutoStmBufSettings*,
                      IZuAutoStream*& out_pStream, bool, bool) override {
    out_pStream = nullptr;
    return ZU_Fail;
  }
  ZURESULT CreateAuto(void*, ZuUInt64, const ZuAutoStmHeuristics&, IZuAutoStream*& out_pStream) override {
    out_pStream = nullptr;
    return ZU_Fail;
  }
  ZURESULT PinFileInCache(ZuFileID, ZuFileSystemFlags*, ZuPriority) override { return ZU_Fail; }
  ZURESULT UnpinFileInCache(ZuFileID, ZuPriority) override { return ZU_Fail; }
  ZURESULT UpdateCachingPriority(ZuFileID, ZuPriority, ZuPriority) override { return ZU_Fail; }
  ZURESULT GetBufferStatusForPinnedFile(ZuFileID, ZuReal32& out_fPercent, bool& out_bFull) override {
    out_fPercent = 0.0f;
    out_bFull = false;
    return ZU_Fail;
  }
  ZURESULT RelocateMemoryStream(IZuAutoStream*, ZuUInt8*) override { return ZU_Fail; }

  std::list<MemoryStdStream> m_streams;
  std::vector<std::string> m_names;
  ZuFileOpenData m_lastOpen;
  ZuFileSystemFlags m_lastFlags;
  bool m_bLastSyncOpen = true;
  ZURESULT m_eOpenResult = ZU_Success;
};

}  // namespace ZuTest
