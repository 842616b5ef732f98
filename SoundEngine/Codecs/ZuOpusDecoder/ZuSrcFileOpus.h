// The source of Ogg Opus media (codec 19), streamed from a file or read from memory: the stream's
// buffers feed opusfile through a read callback, one packet is decoded per call into opusfile's block
// and de-interleaved into planes in pipeline order (mono is handed over without a copy). An open that
// runs out of data keeps what it read and opens again from those bytes with the next buffer. Loops and
// seeks reopen the stream at the start of its data and drop the frames before the target, so the
// samples after a jump are those of the continuous decode.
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

  // The body of the read callback: bytes, 0 at the end of the data, -1 while the stream has none ready.
  int Read(ZuUInt8* out_pDest, int in_iBytes);

  OggOpusFile* m_pOpusFile;
  ZuOpusReader m_Reader;
  ZuUInt32 m_uSeekedSample;  // where decoding resumes after a reopen; 0xFFFFFFFF when none is pending
  ZuUInt32 m_uDiscard;       // frames still to drop after a reopen
  bool m_bVirtual;
  ZuReal32* m_pOutputBuffer;
  ZuUInt32 m_uOutputBufferSize;
  ZuUInt8* m_pOpenBytes;     // what opusfile read while its open waited for data
  ZuUInt32 m_uOpenBytes;
  bool m_bOpening;
  bool m_bStarved;
  bool m_bReadFailed;
  bool m_bRestartPending;  // the pass ended at the loop end: reopen at the loop start
  ZuUInt16 m_uChannels;
  ZuChannelConfig m_channelConfig;
  ZuUInt8 m_planeOf[255];

 private:
  // ZU_Success once open, ZU_NoDataReady while data is late, else a failure.
  ZURESULT Open();
  void Close();
  void FreeOpenBytes();
  ZURESULT Restart(ZuUInt32 in_uSample);
};

CZuVPLSrcNode* CreateZuSrcFileOpus(CZuPBI* in_pCtx);
