// The source of Ogg Opus media (codec 19), streamed from a file or read from memory: opusfile reads
// the stream's buffers through read, seek and tell callbacks over the Ogg data, one packet is decoded
// per call into the reader's block and de-interleaved into planes in pipeline order (mono is handed
// over without a copy). Seeks and loops go through op_pcm_seek. opusfile's seeks only note the
// position; the stream is moved when a read finds the position outside the buffer in hand. An open or
// a seek that finds the stream without data keeps the bytes it read and is made again with the next
// call, reading them from memory, so each attempt gets further.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcFileBase.h"
#include "ZuOggOpusFile.h"

class CZuSrcFileOpus : public CZuSrcFileBase {
 public:
  explicit CZuSrcFileOpus(CZuPBI* in_pCtx);
  ~CZuSrcFileOpus() override;

  void GetBuffer(ZuVPLState& io_state) override;
  void StopStream() override;
  void VirtualOn(ZuVirtualQueueBehavior in_eBehavior) override;
  ZURESULT OnLoopComplete(bool in_bEndOfFile) override;
  ZURESULT ParseHeader(ZuUInt8* in_pBuffer) override;
  ZURESULT FindClosestFileOffset(ZuUInt32, ZuUInt32&, ZuUInt32&) override { return ZU_NotImplemented; }
  ZURESULT ProcessStreamBuffer(ZuUInt8* in_pBuffer, bool in_bIsReadingPrefetch) override;
  ZURESULT SeekStream(ZuUInt32 in_uDesiredSample, ZuUInt32& out_uSeekedSample) override;

  // The bodies of the callbacks, in offsets of the Ogg data: bytes, 0 at the end of the data, -1
  // while the stream has none ready or failed; 0 or -1; the position.
  int Read(ZuUInt8* out_pDest, int in_iBytes);
  int SeekOpus(ZuInt64 in_iOffset, int in_iWhence);
  ZuInt64 Tell() const { return m_uOggPos; }

  OggOpusFile* m_pOpusFile;
  ZuOpusReader m_Reader;
  ZuUInt32 m_uSeekedSample;  // the pending seek; 0xFFFFFFFF when none
  ZuUInt32 m_uOpusFileStart; // file offset of the Ogg data
  bool m_bVirtual;
  ZuReal32* m_pOutputBuffer;
  ZuUInt32 m_uOutputBufferSize;

 private:
  // ZU_Success once open, ZU_NoDataReady while data is late, else a failure.
  ZURESULT Open();
  // The pending seek: ZU_Success, ZU_NoDataReady while data is late, else ZU_Fail (it stays pending).
  ZURESULT SeekHelper();
  // Moves the stream's cursor to the read position; false when the stream refuses.
  bool PlaceCursor();
  void Close();
  void FreeOutputBuffer();
  void BeginAttempt(bool in_bKeep);

  ZuOpusKeptBytes m_kept;
  ZuUInt32 m_uKeptForSeek;  // the seek target the kept bytes belong to; 0xFFFFFFFF for the open
  ZuUInt32 m_uOggPos;        // opusfile's position in the Ogg data
  ZuUInt8* m_pBufferStart;   // the buffer in hand and its file offset
  ZuUInt32 m_uBufferStartOffset;
  ZURESULT m_eReadFailure;   // why a read failed (ZU_Success: it did not, or only starved)
  bool m_bKeeping;
  bool m_bStarved;
  bool m_bOpenPending;       // an open starved: the next one continues it
  ZuUInt16 m_uChannels;
  ZuChannelConfig m_channelConfig;
  ZuUInt8 m_planeOf[255];
};

CZuVPLSrcNode* CreateZuSrcFileOpus(CZuPBI* in_pCtx);
