// The one sequential reader of banks and loose media files: over a bank already in memory, or over
// a file through a standard stream with two buffers, one read ahead of the consumer. Small pieces
// that lie in one buffer are handed out in place; larger ones are copied. Used by one thread at a
// time (the thread running bank commands).
#pragma once

#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuBankReader {
 public:
  static constexpr ZuUInt32 kMaxFileNameLength = 258;
  static constexpr ZuUInt32 kNoReposition = 0xFFFFFFFFu;
  static constexpr ZuUInt32 kBufferAlignment = 32;

  CZuBankReader();
  ~CZuBankReader();

  // ZU_PartialSuccess when already initialised.
  ZURESULT Init();
  ZURESULT Term();

  // Throughput in bytes per millisecond (0: no urgency); priority 0-100.
  ZURESULT SetBankLoadIOSettings(ZuReal32 in_fThroughput, ZuPriority in_priority);

  // A bank in memory, read in place.
  ZURESULT SetFile(const void* in_pBank, ZuUInt32 in_uSize);
  // A file by name or, without a name, by ID.
  ZURESULT SetFile(const ZuOSChar* in_pszFileName, ZuFileID in_fileID, ZuUInt32 in_uFileOffset,
                   ZuUInt32 in_uCodecID, void* in_pCookie, bool in_bIsLanguageSpecific);
  ZURESULT SetFile(const ZuOSChar* in_pszFileName, ZuUInt32 in_uFileOffset);
  ZURESULT FinalizeStreamInit(ZuUInt32 in_uFileOffset);

  // The next in_uSize bytes, in place when they lie in one buffer, else in a temporary that
  // ReleaseData frees; null when they cannot all be had.
  const ZuUInt8* GetData(ZuUInt32 in_uSize);
  void ReleaseData();
  // Why the last GetData gave null: ZU_InsufficientMemory (no temporary) or ZU_BankReadError.
  ZURESULT GetDataFailure() const { return m_eGetDataFailure; }

  // Copies the next bytes into out_pDest; a short file is not an error (out_ruNumBytesRead tells).
  // in_startPosition other than kNoReposition first discards the buffers and, when non-zero, moves
  // the stream there from the start.
  ZURESULT FillData(void* out_pDest, ZuUInt32 in_uSize, ZuUInt32& out_ruNumBytesRead,
                    ZuUInt32 in_startPosition = kNoReposition);
  // ZU_BankReadError when fewer than in_uSize bytes came.
  ZURESULT FillDataEx(void* out_pDest, ZuUInt32 in_uSize);
  ZURESULT Skip(ZuUInt32 in_uSize, ZuUInt32& out_ruSizeSkipped);

  ZURESULT CloseFile();
  void GetInfo(ZuStreamInfo& out_info);
  void Reset();
  static ZuUInt32 GetNextBufferIndex(ZuUInt32 in_i) { return 1 - in_i; }

  // Bytes not yet handed out before the end of the bank (memory) or the file (stream): what a
  // count or size read from the bank may claim at most.
  ZuUInt64 BytesLeft();
  // Whether the reader walks a bank in memory (no stream).
  bool IsReadingFromMemory() const { return m_pStream == nullptr && m_pMemoryFile != nullptr; }
  // The next byte of a bank in memory; null when reading a file.
  const void* CurrentMemoryPtr() const { return m_pMemoryFile; }

  ZuUInt32 GetStreamBufferSize() const { return m_uStreamBufferSize; }
  ZuReal32 GetThroughput() const { return m_fThroughput; }
  ZuPriority GetPriority() const { return m_priority; }
  bool IsInitDone() const { return m_bIsInitDone; }

 private:
  ZURESULT OpenStream(const ZuOSChar* in_pszFileName, ZuFileID in_fileID, ZuUInt32 in_uFileOffset,
                      ZuFileSystemFlags* in_pFlags);
  ZURESULT EnsureBufferMemory(ZuUInt32 in_uBlockSize);
  void FreeBufferMemory();
  ZuReal32 Deadline(ZuUInt32 in_uBytes) const;
  ZuUInt32 RoundToBlock(ZuUInt64 in_uBytes) const;
  // Waits for the read ahead and makes its buffer current.
  ZURESULT WaitAndSwitch();
  ZURESULT IssueReadAhead(ZuUInt32& out_uAccepted);
  // Moves the stream to an absolute file position; a position inside a block is reached by dropping
  // the block's first bytes from the next buffer.
  ZURESULT SeekTo(ZuUInt64 in_uPosition);
  void Advance(ZuUInt32 in_uBytes);
  ZuUInt64 LogicalStreamPosition() const { return m_uStreamPos + m_uDiscard; }

  void* m_pStreamBuffers[2];
  ZuUInt8* m_pStreamReadBuffer;
  ZuUInt32 m_uBufferBytesRemaining[2];
  ZuUInt32 m_uCurrentBufferIdx;
  ZuUInt32 m_uStreamBufferSize;
  void* m_pStreamBufferMemory;
  ZuUInt32 m_uDeviceBlockSize;
  void* m_pUserReadBuffer;
  IZuStdStream* m_pStream;
  ZuReal32 m_fThroughput;
  ZuPriority m_priority;
  const ZuUInt8* m_pMemoryFile;
  bool m_bIsInitDone;

  bool m_bReadPending;     // a read ahead into the other buffer is in the stream's hands
  ZuUInt64 m_uFileSize;    // of the open stream
  ZuUInt64 m_uStreamPos;   // where the stream's next transfer starts
  ZuUInt32 m_uDiscard;     // bytes to drop from the next transfer (a seek inside a block)
  ZuOSChar m_szFileName[kMaxFileNameLength + 2];
  ZuFileSystemFlags m_flags;
  ZURESULT m_eGetDataFailure;
};
