// An automatic stream over memory its creator owns: every buffer is the rest of the data from the
// reader's position, handed out without copying. Used from one thread; nothing here blocks.
#pragma once

#include "ZU/SoundEngine/Common/IZuStreamMgr.h"

namespace ZU {
namespace StreamMgr {

class CZuAutoStmMemory : public IZuAutoStream {
 public:
  CZuAutoStmMemory(ZuUInt8* in_pBuffer, ZuUInt64 in_uSize, const ZuAutoStmHeuristics& in_heuristics);
  ~CZuAutoStmMemory() override;

  void Destroy() override;
  void GetInfo(ZuStreamInfo& out_info) override;
  ZuFileDesc* GetFileDescriptor() override { return nullptr; }
  void GetHeuristics(ZuAutoStmHeuristics& out_heuristics) override { out_heuristics = m_Heuristics; }
  ZURESULT SetHeuristics(const ZuAutoStmHeuristics& in_heuristics) override;
  ZURESULT SetMinimalBufferSize(ZuUInt32 in_uMinBufferSize) override;
  ZURESULT SetStreamName(const ZuOSChar* in_pszStreamName) override;
  ZuUInt32 GetBlockSize() override { return 1; }
  ZURESULT QueryBufferingStatus(ZuUInt32& out_uNumBytesAvailable) override;
  ZuUInt32 GetNominalBuffering() override { return BytesLeft(); }
  ZURESULT Start() override { return ZU_Success; }
  ZURESULT Stop() override { return ZU_Success; }
  ZuUInt64 GetPosition(bool* out_pbEndOfStream) override;
  ZURESULT SetPosition(ZuInt64 in_iMoveOffset, ZuMoveMethod in_eMoveMethod) override;
  ZURESULT GetBuffer(void*& out_pBuffer, ZuUInt32& out_uSize, bool in_bWait) override;
  ZURESULT ReleaseBuffer() override;
  ZuAutoStmKind GetStreamKind() override { return ZU_AutoStmKindMemory; }

  // The data moved to in_pNewStart.
  void Relocate(ZuUInt8* in_pNewStart) { m_pBuffer = in_pNewStart; }
  ZuUInt64 GetCurBufferPosition() const { return m_uPosition; }

 private:
  // Bytes from the position to the end, as one buffer can hold them.
  ZuUInt32 BytesLeft() const;

  ZuAutoStmHeuristics m_Heuristics;  // stored and returned only
  ZuUInt32 m_uMinBufferSize;
  ZuUInt8* m_pBuffer;
  ZuUInt64 m_uSize;
  ZuUInt64 m_uPosition;  // never beyond m_uSize
  ZuUInt32 m_uNumBuffers;  // handed out and not released
  ZuOSChar* m_pszStreamName;
};

}  // namespace StreamMgr
}  // namespace ZU
