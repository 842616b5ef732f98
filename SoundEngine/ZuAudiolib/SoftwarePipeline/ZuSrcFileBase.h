// The base of sources that read their media through an automatic stream and decode it themselves.
// It opens the stream (a file by name or ID, or media already in memory), starts from a bank's
// prefetched head when there is one, has the decoder parse the header, waits for prebuffering, hands
// the stream's buffers to the decoder with the loop region cut out of them, re-aims the stream at the
// loop start while looping, seeks through the decoder's nearest decodable position and stops and
// restarts the stream for virtual voices. Derived decoders read the buffer cursor fields directly.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuFileParserBase.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcBaseEx.h"
#include "ZU/SoundEngine/Common/IZuStreamMgr.h"

class CZuSrcFileBase : public CZuSrcBaseEx {
 public:
  explicit CZuSrcFileBase(CZuPBI* in_pCtx);
  ~CZuSrcFileBase() override;

  // The decoder's: parses the media header from in_pBuffer (m_ulSizeLeft bytes). ZU_FormatNotReady
  // when more bytes are needed.
  virtual ZURESULT ParseHeader(ZuUInt8* in_pBuffer) = 0;
  virtual ZURESULT FindClosestFileOffset(ZuUInt32 in_uDesiredSample, ZuUInt32& out_uSeekedSample,
                                         ZuUInt32& out_uFileOffset) = 0;
  virtual ZURESULT ProcessStreamBuffer(ZuUInt8* in_pBuffer, bool in_bIsReadingPrefetch);
  virtual ZURESULT SeekStream(ZuUInt32 in_uDesiredSample, ZuUInt32& out_uSeekedSample);
  virtual ZURESULT ProcessFirstBuffer();

  ZURESULT StartStream(ZuUInt8* in_pData, ZuUInt32 in_uSize) override;
  void StopStream() override;
  ZURESULT StopLooping() override;
  void VirtualOn(ZuVirtualQueueBehavior in_eBehavior) override;
  ZURESULT VirtualOff(ZuVirtualQueueBehavior in_eBehavior, bool in_bUseSourceOffset) override;
  ZURESULT ChangeSourcePosition() override;
  bool SupportMediaRelocation() const override { return true; }
  ZURESULT RelocateMedia(ZuUInt8* in_pNewMedia, ZuUInt8* in_pOldMedia) override;
  bool MustRelocateAnalysisDataOnMediaRelocation() override;

  ZURESULT _StartStream(ZuAutoStmBufSettings& in_settings);
  ZURESULT CreateStream(ZuAutoStmBufSettings& in_settings, ZuUInt8 in_uMinNumBuffers);
  ZURESULT HandlePrefetch(bool& out_bUsePrefetchedData);
  ZURESULT IsInitialPrebufferingReady();
  ZURESULT IsPrebufferingReady();
  ZURESULT FetchStreamBuffer();
  ZURESULT SetStreamPosition(ZuUInt32 in_uFileOffset);
  ZURESULT SeekToSourceOffset();
  void ResetStreamingAfterSeek();
  void GetStreamLoopHeuristic(bool in_bLooping, ZuAutoStmHeuristics& out_heuristics);
  ZURESULT StoreAnalysisData(ZuFileParser::AnalysisDataChunk& in_chunk);
  static ZuFileSystemFlags CreateFileSystemFlags(ZuSrcTypeInfo* in_pSrcType);

  IZuAutoStream* m_pStream;
  ZuUInt8* m_pNextAddress;
  ZuUInt32 m_ulSizeLeft;
  ZuUInt32 m_uCurFileOffset;
  ZuUInt32 m_ulFileOffset;
  ZuUInt32 m_ulLoopStart;
  ZuUInt32 m_ulLoopEnd;
  ZuUInt16 m_uStreamLoopCnt;
  ZuUInt32 m_bIsLastStmBuffer : 1;
  ZuUInt32 m_bSkipBufferRelease : 1;
  ZuUInt32 m_bFormatReady : 1;
  ZuUInt32 m_bIsReadingPrefecth : 1;
  ZuUInt32 m_bHeaderFromBank : 1;
  ZuUInt32 m_bIsMemoryStream : 1;
  ZuUInt32 m_bNextFetchWillLoop : 1;

  // A header larger than this is refused rather than gathered.
  static const ZuUInt32 kMaxHeaderSize = 1024 * 1024;

 protected:
  // Gives the buffer in hand back (the bank's prefetched one only loses its flag); nothing is in hand after.
  void ReleaseCurrentBuffer();
  // Analysis data copied by this source is freed; data in the bank is only forgotten.
  void ForgetAnalysisData();
  ZuPriority InstancePriority() const;
  ZuUInt32 DataEnd() const { return m_uDataOffset + m_uDataSize; }

 private:
  ZURESULT GetStreamBuffer(ZuUInt8*& out_pBuffer, ZuUInt32& out_uSize);
  // The header did not fit the stream's first buffer: the buffers are gathered until it does.
  ZURESULT GatherHeader(ZuUInt8* in_pBuffer, ZuUInt32 in_uSize, bool in_bStreamEnded);
  void FreeHeaderBuffer();
  ZURESULT AfterHeader(ZuUInt8* in_pBuffer, bool in_bGathered);
  // The prebuffering test shared by the start and each decode; ZU_Success below the nominal
  // buffering, ZU_NoMoreData once reached or at the end, or the stream's failure.
  ZURESULT QueryPrebuffering();
  void ReportBuffering(ZURESULT in_eStatus, ZuUInt32 in_uAvailable);
  void UpdateBufferingInfo();
  void SetStreamLoop(ZuUInt32 in_uLoopStart, ZuUInt32 in_uLoopEnd);
  void ClearStreamLoopEnd();
  void RestartStreamLoop();

  ZuUInt8* m_pHeaderBuffer;
  ZuUInt32 m_uHeaderBufferSize;
  bool m_bAnalysisCopied;
};
