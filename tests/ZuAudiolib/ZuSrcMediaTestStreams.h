// Automatic streams for media-source tests: a stream over bytes the test owns that hands them out
// in buffers of a chosen size and records every call, and a stream manager that creates such
// streams (by name or ID, or over memory) in place of the real one.
#pragma once

#include <string.h>

#include <string>
#include <vector>

#include "ZU/SoundEngine/Common/IZuStreamMgr.h"

namespace ZuTest {

// One cursor, m_uPos, drives the stream: GetBuffer moves it on when it hands bytes out, not when
// they are released, and m_nHeld counts the buffers still out. The bytes are not copied, so they
// must outlive the stream.
class FakeAutoStream : public IZuAutoStream {
 public:
  FakeAutoStream(const ZuUInt8* in_pData, size_t in_uSize, ZuUInt32 in_uBufferSize, bool in_bMemory)
      : m_pData(in_pData), m_uSize(in_uSize), m_uBufferSize(in_uBufferSize), m_bMemory(in_bMemory) {
    memset(&m_heuristics, 0, sizeof(m_heuristics));
  }

  // Only marks the stream. The object stays alive until its manager deletes it, so a test can
  // still read the call log after the source has let go.
  void Destroy() override {
    Log("Destroy");
    m_bDestroyed = true;
  }
  void GetInfo(ZuStreamInfo& out_info) override { memset(&out_info, 0, sizeof(out_info)); }
  ZuFileDesc* GetFileDescriptor() override { return nullptr; }
  void GetHeuristics(ZuAutoStmHeuristics& out_h) override { out_h = m_heuristics; }
  ZURESULT SetHeuristics(const ZuAutoStmHeuristics& in_h) override {
    // Only a change of the loop points is logged; a call that repeats them, or changes another
    // field, is stored silently.
    if (in_h.uLoopStart != m_heuristics.uLoopStart || in_h.uLoopEnd != m_heuristics.uLoopEnd)
      Log("Loop " + std::to_string(in_h.uLoopStart) + " " + std::to_string(in_h.uLoopEnd));
    m_heuristics = in_h;
    return ZU_Success;
  }
  ZURESULT SetMinimalBufferSize(ZuUInt32 in_uSize) override {
    m_uMinBufferSize = in_uSize;
    return ZU_Success;
  }
  ZURESULT SetStreamName(const ZuOSChar*) override { return ZU_Success; }
  ZuUInt32 GetBlockSize() override { return 1; }
  // The scripted answers override each other in this order: m_iBuffered replaces the byte count,
  // then m_eBufferingStatus replaces the result, then a set m_eFailAt gives ZU_Fail wherever the
  // cursor is. With m_iBuffered at 0 the answer is ZU_DataReady with 0 bytes, even at the end.
  ZURESULT QueryBufferingStatus(ZuUInt32& out_uAvailable) override {
    const size_t uEnd = End();
    out_uAvailable = m_uPos < uEnd ? (ZuUInt32)(uEnd - m_uPos) : 0;
    if (m_iBuffered >= 0) out_uAvailable = (ZuUInt32)m_iBuffered;
    if (m_eBufferingStatus != ZU_Success) return m_eBufferingStatus;
    if (m_eFailAt != ZU_Success) return ZU_Fail;
    return m_uPos >= uEnd && m_iBuffered < 0 ? ZU_NoMoreData : ZU_DataReady;
  }
  ZuUInt32 GetNominalBuffering() override { return m_uNominal ? m_uNominal : m_uBufferSize * 2; }
  ZURESULT Start() override {
    Log("Start");
    m_bStarted = true;
    return ZU_Success;
  }
  ZURESULT Stop() override {
    Log("Stop");
    m_bStarted = false;
    return ZU_Success;
  }
  ZuUInt64 GetPosition(bool* out_pbEnd) override {
    if (out_pbEnd) *out_pbEnd = m_uPos >= m_uSize;
    return m_uPos;
  }
  // Takes absolute offsets only. A refused argument leaves no log entry, while a seek made to fail
  // is logged first and leaves the cursor where it was.
  ZURESULT SetPosition(ZuInt64 in_iOffset, ZuMoveMethod in_eMethod) override {
    if (in_eMethod != ZU_MoveBegin || in_iOffset < 0) return ZU_InvalidParameter;
    Log("SetPosition " + std::to_string(in_iOffset));
    if (m_bFailSetPosition) return ZU_Fail;
    m_uPos = (size_t)in_iOffset;
    return ZU_Success;
  }
  ZURESULT GetBuffer(void*& out_pBuffer, ZuUInt32& out_uSize, bool) override {
    out_pBuffer = nullptr;
    out_uSize = 0;
    ++m_nGetBuffer;
    // Pending answers are used up even before Start, and they count in m_nGetBuffer, which the gap
    // test below divides.
    if (m_nPendingReads > 0) {
      --m_nPendingReads;
      return ZU_NoDataReady;
    }
    // With m_uGapEvery at 3, calls 3, 6 and 9 miss; with 1 no call would deliver.
    if (m_uGapEvery && m_nGetBuffer % m_uGapEvery == 0) return ZU_NoDataReady;
    if (!m_bStarted) return ZU_NoDataReady;
    // The start of the read decides: a buffer that begins before m_uFailOffset is handed out
    // whole, even if it runs past it.
    if (m_eFailAt != ZU_Success && m_uPos >= m_uFailOffset) return m_eFailAt;
    const size_t uEnd = End();
    if (m_uPos >= uEnd) return ZU_NoMoreData;
    size_t n = uEnd - m_uPos;
    // Tied to the cursor being 0, so the special size applies again after a seek back to the
    // start.
    const ZuUInt32 uLimit = m_uPos == 0 && m_uFirstBufferSize ? m_uFirstBufferSize : m_uBufferSize;
    if (n > uLimit) n = uLimit;
    if (m_uPos < m_uSize) {
      // A buffer ends where the held bytes end, so none mixes them with the zeros. With 6000 bytes
      // held, a sparse size of 10000 and buffers of 4096, the reads give 4096, 1904 and 4000
      // bytes.
      if (n > m_uSize - m_uPos) n = m_uSize - m_uPos;
      out_pBuffer = const_cast<ZuUInt8*>(m_pData + m_uPos);
    } else {
      // Past the bytes held, a sparse file reads as zeros.
      m_zeros.assign(m_uBufferSize, 0);
      out_pBuffer = m_zeros.data();
    }
    out_uSize = (ZuUInt32)n;
    // The caller sees size 0, but the log and the cursor below still use n, so the stream goes on
    // to its end.
    if (m_bEmptyBuffers) out_uSize = 0;
    if (m_bLogBuffers) Log("GetBuffer " + std::to_string(m_uPos) + " " + std::to_string(n));
    m_uPos += n;
    ++m_nHeld;
    // The last buffer arrives together with ZU_NoMoreData. The same code without data comes from
    // the end test above, so a caller has to look at the buffer and not just at the result.
    return m_uPos >= uEnd ? ZU_NoMoreData : ZU_DataReady;
  }
  ZURESULT ReleaseBuffer() override {
    Log("ReleaseBuffer");
    // A release without a buffer out is counted and refused, so m_nHeld cannot go below 0.
    if (m_nHeld == 0) {
      ++m_nBadReleases;
      return ZU_Fail;
    }
    --m_nHeld;
    return ZU_Success;
  }
  ZuAutoStmKind GetStreamKind() override { return m_bMemory ? ZU_AutoStmKindMemory : ZU_AutoStmKindFile; }

  void Log(const std::string& in_s) { m_calls.push_back(in_s); }
  size_t End() const { return m_uSparseSize > m_uSize ? m_uSparseSize : m_uSize; }
  // Matches by prefix, so "GetBuffer" counts each logged read whatever its offset and size; Has
  // wants the whole entry.
  size_t Count(const std::string& in_prefix) const {
    size_t n = 0;
    for (const std::string& s : m_calls)
      if (s.compare(0, in_prefix.size(), in_prefix) == 0) ++n;
    return n;
  }
  bool Has(const std::string& in_call) const {
    for (const std::string& s : m_calls)
      if (s == in_call) return true;
    return false;
  }

  const ZuUInt8* m_pData;
  size_t m_uSize;
  ZuUInt32 m_uBufferSize;
  ZuUInt32 m_uFirstBufferSize = 0;  // the read at the start of the file, when set (the parser needs 12 bytes)
  bool m_bMemory;
  size_t m_uPos = 0;
  bool m_bStarted = false;
  bool m_bDestroyed = false;
  bool m_bFailSetPosition = false;
  int m_nPendingReads = 0;  // GetBuffer calls that answer "not yet"
  int m_uGapEvery = 0;      // every Nth GetBuffer call answers "not yet"; 0: none
  long long m_iBuffered = -1;  // the bytes QueryBufferingStatus reports; -1: those left
  ZURESULT m_eBufferingStatus = ZU_Success;  // another answer of QueryBufferingStatus
  ZuUInt32 m_uNominal = 0;     // 0: twice the buffer size
  size_t m_uSparseSize = 0;    // a larger file whose bytes past m_uSize are zeros
  bool m_bEmptyBuffers = false;  // buffers come with size 0
  bool m_bLogBuffers = true;
  std::vector<ZuUInt8> m_zeros;
  ZURESULT m_eFailAt = ZU_Success;  // another answer: reads at or after m_uFailOffset give it
  size_t m_uFailOffset = 0;
  int m_nGetBuffer = 0;
  int m_nHeld = 0;
  int m_nBadReleases = 0;
  ZuUInt32 m_uMinBufferSize = 0;
  ZuAutoStmHeuristics m_heuristics;
  std::vector<std::string> m_calls;
};

class FakeStreamMgr : public ZU::IZuStreamMgr {
 public:
  // The previous manager is saved before it is replaced, as members are initialised ahead of the
  // body. Nested fakes must therefore go in the reverse order of their creation.
  FakeStreamMgr() : m_pPrevious(m_pStreamMgr) { m_pStreamMgr = this; }
  ~FakeStreamMgr() override {
    // The streams are owned here and deleted whether or not Destroy was called on them; pointers
    // kept by a test end with the manager.
    for (FakeAutoStream* p : m_streams) delete p;
    m_pStreamMgr = m_pPrevious;
  }

  // The file every open by name or ID reads.
  void SetFile(const std::vector<ZuUInt8>& in_bytes) { m_file = in_bytes; }

  void Destroy() override {}
  ZU::IZuStreamMgrProfile* GetStreamMgrProfile() override { return nullptr; }
  ZURESULT CreateStd(const ZuFileOpenData&, IZuStdStream*&, bool) override { return ZU_NotImplemented; }
  ZURESULT CreateAuto(const ZuFileOpenData& in_open, const ZuAutoStmHeuristics& in_h, const ZuAutoStmBufSettings*,
                      IZuAutoStream*& out_pStream, bool in_bSync, bool) override {
    out_pStream = nullptr;
    m_lastOpen = in_open;
    // The flags are copied because the pointer in m_lastOpen is the caller's. Without flags the
    // copy of an earlier open stays.
    if (in_open.pFlags) m_lastFlags = *in_open.pFlags;
    m_bLastSync = in_bSync;
    if (m_eCreateResult != ZU_Success) return m_eCreateResult;
    // The stream points straight into m_file, so the file must not be replaced while a stream over
    // it is still read.
    FakeAutoStream* p = new FakeAutoStream(m_file.data(), m_file.size(), m_uBufferSize, false);
    p->m_heuristics = in_h;
    Script(p);
    m_streams.push_back(p);
    out_pStream = p;
    return ZU_Success;
  }
  ZURESULT CreateAuto(void* in_pBuffer, ZuUInt64 in_uSize, const ZuAutoStmHeuristics& in_h,
                      IZuAutoStream*& out_pStream) override {
    out_pStream = nullptr;
    if (m_eCreateResult != ZU_Success) return m_eCreateResult;
    FakeAutoStream* p = new FakeAutoStream(static_cast<ZuUInt8*>(in_pBuffer), (size_t)in_uSize, m_uBufferSize, true);
    p->m_heuristics = in_h;
    Script(p);
    m_streams.push_back(p);
    out_pStream = p;
    return ZU_Success;
  }
  ZURESULT PinFileInCache(ZuFileID, ZuFileSystemFlags*, ZuPriority) override { return ZU_NotImplemented; }
  ZURESULT UnpinFileInCache(ZuFileID, ZuPriority) override { return ZU_NotImplemented; }
  ZURESULT UpdateCachingPriority(ZuFileID, ZuPriority, ZuPriority) override { return ZU_NotImplemented; }
  ZURESULT GetBufferStatusForPinnedFile(ZuFileID, ZuReal32&, bool&) override { return ZU_NotImplemented; }
  ZURESULT RelocateMemoryStream(IZuAutoStream* in_pStream, ZuUInt8* in_pNewStart) override {
    // The cursor is an offset, so reading goes on at the same place in the moved bytes.
    static_cast<FakeAutoStream*>(in_pStream)->m_pData = in_pNewStart;
    return ZU_Success;
  }

  // New streams start not ready and then miss every m_nGapEvery-th read, when that is set.
  void Script(FakeAutoStream* io_p) const {
    // With m_nGapEvery at 3 the first read is pending, the second can deliver and the third
    // misses.
    io_p->m_uGapEvery = m_nGapEvery;
    io_p->m_uFirstBufferSize = m_uFirstBufferSize;
    io_p->m_nPendingReads = m_nGapEvery ? 1 : 0;
  }
  FakeAutoStream* Last() { return m_streams.empty() ? nullptr : m_streams.back(); }

  ZU::IZuStreamMgr* m_pPrevious;
  std::vector<FakeAutoStream*> m_streams;
  std::vector<ZuUInt8> m_file;
  ZuUInt32 m_uBufferSize = 4096;
  ZuUInt32 m_uFirstBufferSize = 0;
  ZURESULT m_eCreateResult = ZU_Success;
  int m_nGapEvery = 0;
  ZuFileOpenData m_lastOpen;
  ZuFileSystemFlags m_lastFlags;
  bool m_bLastSync = false;
};

}  // namespace ZuTest
