// Encoded bytes for a media codec, from an automatic stream over a file or over memory, or from a
// prefetched beginning held in a bank followed by the file. Looping, seeking and stop-looping at
// the byte level. The state is owned by the media source; nothing here keeps global state.
#pragma once

#include "ZU/SoundEngine/Common/IZuStreamMgr.h"
#include "ZU/SoundEngine/Common/ZuSrcType.h"

namespace ZU {
namespace SrcMedia {
namespace Stream {

enum Prefetch {
  Prefetch_None = 0,
  Prefetch_Available = 1,  // not yet handed out
  Prefetch_Read = 2,       // handed out
  Prefetch_Released = 3,   // consumed or abandoned
};

enum PrefetchCommit {
  PrefetchCommit_NotCommitted = 0,
  PrefetchCommit_CurrentlyCommitted = 1,  // the prefetch is the current buffer
  PrefetchCommit_Past = 2,
};

struct State {
  IZuAutoStream* pStream;
  ZuPriority priority;
  ZuUInt8* pPrefetch;
  ZuUInt8* pNextAddress;
  ZuUInt32 uSizeLeft;
  ZuUInt32 uPrefetchSize;
  ZuUInt32 uCurFileOffset;  // file offset of pNextAddress
  ZuUInt32 uFileOffset;     // file offset of the next buffer the stream delivers
  ZuUInt32 uFileSize;       // end of the audio data
  ZuUInt32 uLoopStart;
  ZuUInt32 uLoopEnd;
  ZuUInt16 uLoopCnt;
  ZuUInt32 bIsLastStmBuffer : 1;
  ZuUInt32 bIsMemoryStream : 1;
  ZuUInt32 bNextFetchWillLoop : 1;
  ZuUInt32 ePrefetch : 3;
  ZuUInt32 ePrefetchCommit : 2;
};

struct InitParams {
  ZuSrcTypeInfo* pSrcType;
  ZuUInt16 uLoopCnt;
  ZuPriority priority;
  ZuUInt8* pBuffer;  // the media in memory, or the prefetched part of a file; null otherwise
  ZuUInt32 uBufferSize;
};

ZuFileSystemFlags CreateFileSystemFlags(const ZuSrcTypeInfo* in_pSrcType);
ZURESULT Init(State* io_pState, const InitParams& in_params);
ZURESULT Reset(State* io_pState, const InitParams& in_params);
void Term(State* io_pState);
// Raw bytes, not made current (header reading).
ZURESULT ReadStreamBuffer(State* io_pState, ZuUInt8*& out_pBuffer, ZuUInt32& out_uSize);
// The next buffer, made current: ZU_DataReady.
ZURESULT FetchStreamBuffer(State* io_pState);
ZURESULT CommitStreamBuffer(State* io_pState, ZuUInt8* in_pBuffer, ZuUInt32 in_uSize);
// Gives the current buffer back: a prefetch that was read becomes released, else the stream's.
void ReleaseStreamBuffer(State* io_pState);
// Moves the cursor of the current buffer past in_uBytes of it (the codec has taken them).
void Consume(State* io_pState, ZuUInt32 in_uBytes);
// Gives the used-up buffer back and makes the next one current: ZU_NoMoreData after the last one.
ZURESULT NextStreamBuffer(State* io_pState);
ZURESULT StopLooping(State* io_pState);
ZURESULT SetStreamPosition(State* io_pState, ZuUInt32 in_uFileOffset);
// ZU_PartialSuccess when the offset lies in the current buffer: no new read is needed.
ZURESULT Seek(State* io_pState, ZuUInt32 in_uFileOffset, ZuUInt16 in_uLoopCnt);
ZURESULT RelocateMedia(State* io_pState, ZuUInt8* in_pNewMedia, ZuUInt8* in_pOldMedia);

}  // namespace Stream
}  // namespace SrcMedia
}  // namespace ZU
