/*
 * Collects recorded bytes in memory and streams them to their files from the engine's global
 * callback. Record appends to the last buffer of a recording while Process writes from the first,
 * so the two ends meet only when the recording closes. Each Process pass moves a recording at most
 * one step: wait for a full buffer, send it, retire it on completion, and after release send the
 * tail and then the final header. AddStream has to come before Record for a stream, and no Record
 * may follow its ReleaseStream. The manager lives as long as a recording or a recorder reference
 * needs it.
 */
#include "SoundEngine/Plugins/Effects/ZuRecorder/ZuRecorderManager.h"

#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"

CZuRecorderManager* CZuRecorderManager::pInstance = nullptr;

namespace {
constexpr ZuUInt64 kMaxRiffSize = 0xFFFFFFFFu;
constexpr ZuPriority kWritePriority = 50;
}  // namespace

bool CZuRecorderManager::StreamData::AddBuffer(IZuPluginMemAlloc* in_pAllocator) {
  if (uNumBuffers == uCapacity) {
    // Capacity goes 0, 1, 2, 5, 12: for instance 5 + 5 + 5 / 2 = 12.
    const ZuUInt32 uNew = uCapacity ? uCapacity + uCapacity + uCapacity / 2 : 1;
    ZuUInt8** p = static_cast<ZuUInt8**>(in_pAllocator->Malloc(uNew * sizeof(ZuUInt8*), __FILE__, __LINE__));
    if (!p) return false;
    if (uNumBuffers) memcpy(p, buffers, uNumBuffers * sizeof(ZuUInt8*));
    if (buffers) in_pAllocator->Free(buffers);
    buffers = p;
    uCapacity = uNew;
  }
  ZuUInt8* b = pFreeBuffer;
  if (b) {
    pFreeBuffer = nullptr;
  } else {
    b = static_cast<ZuUInt8*>(in_pAllocator->Malloc(kBufferSize, __FILE__, __LINE__));
    if (!b) return false;
  }
  buffers[uNumBuffers++] = b;
  return true;
}

void CZuRecorderManager::StreamData::RemoveBuffer(IZuPluginMemAlloc* in_pAllocator, ZuUInt32 in_uIndex) {
  // One spare at most is kept for the next AddBuffer, so steady recording swaps buffers without
  // new allocations.
  if (pFreeBuffer) in_pAllocator->Free(pFreeBuffer);
  pFreeBuffer = buffers[in_uIndex];
  // Only pointers move, so a buffer's address stays the same while the stream is reading from it.
  memmove(buffers + in_uIndex, buffers + in_uIndex + 1, (uNumBuffers - in_uIndex - 1) * sizeof(ZuUInt8*));
  --uNumBuffers;
}

CZuRecorderManager* CZuRecorderManager::Instance(IZuPluginMemAlloc* in_pAllocator) {
  if (!pInstance && in_pAllocator) pInstance = ZU_PLUGIN_NEW(in_pAllocator, CZuRecorderManager, in_pAllocator);
  return pInstance;
}

CZuRecorderManager::StreamData* CZuRecorderManager::Find(IZuStdStream* in_pStream) const {
  for (StreamData* p = m_streams; p; p = p->pNextLightItem)
    if (p->key == in_pStream) return p;
  return nullptr;
}

bool CZuRecorderManager::AddStream(IZuStdStream* in_pStream, ZuChannelConfig in_cfg, ZuUInt32 in_uSampleRate,
                                   ZuInt16 in_iFormat) {
  StreamData* p = ZU_PLUGIN_NEW(m_pAllocator, StreamData);
  if (!p) return false;
  // Zeroed pointers and counts are what AddBuffer and FreeRecord take as an empty recording.
  memset(p, 0, sizeof *p);
  p->key = in_pStream;
  p->eState = StreamState_WaitForBuffer;
  p->iFormat = in_iFormat;
  p->pNextLightItem = m_streams;
  // Linked before the Record call below, which looks the stream up in this list.
  m_streams = p;
  const ZuUInt32 uSize = ZuFileParser::BuildWaveHeader(p->hdr, p->Kind(), in_uSampleRate, 2, 1, in_cfg);
  ZuUInt8 initial[ZuFileParser::kWaveHeaderSize];
  // Record patches p->hdr as it stores, so it is given a separate copy to read from.
  memcpy(initial, p->hdr, uSize);
  // The header's own bytes are not data: they go in with all-bits sizes and leave the count at 0.
  if (!Record(in_pStream, initial, uSize)) {
    // Unlinked here so the record never outlives the stream its caller then destroys.
    m_streams = p->pNextLightItem;
    // FreeRecord and not Destroy: on failure the stream still belongs to the caller.
    FreeRecord(p);
    return false;
  }
  p->uDataSize = 0;
  ZuFileParser::SetWaveHeaderSizes(p->hdr, p->Kind(), 0, 0);
  return true;
}

bool CZuRecorderManager::Record(IZuStdStream* in_pStream, const void* in_pBytes, ZuUInt32 in_uCount) {
  StreamData* s = Find(in_pStream);
  if (!s) return false;
  if (in_uCount == 0) return true;
  const ZuUInt32 uHeader = ZuFileParser::HeaderSize(s->Kind());
  // Summed in 64 bits so the test itself cannot wrap. The 8 bytes taken off are the RIFF tag and
  // size field, which the RIFF size does not count.
  if ((ZuUInt64)s->uDataSize + in_uCount + uHeader - 8 > kMaxRiffSize) return true;
  const ZuUInt8* pIn = static_cast<const ZuUInt8*>(in_pBytes);
  ZuUInt32 uLeft = in_uCount;
  const ZuUInt32 uBuffers0 = s->uNumBuffers, uPos0 = s->uBufferPos, uData0 = s->uDataSize;
  while (uLeft) {
    // Position 0 means that there is no buffer yet or that the last one is exactly full.
    if (s->uBufferPos == 0 && !s->AddBuffer(m_pAllocator)) {
      // All or nothing: a partial store could split a frame.
      while (s->uNumBuffers > uBuffers0) s->RemoveBuffer(m_pAllocator, s->uNumBuffers - 1);
      s->uBufferPos = uPos0;
      s->uDataSize = uData0;
      ZuFileParser::SetWaveHeaderSizes(s->hdr, s->Kind(), uData0 + uHeader - 8, uData0);
      return false;
    }
    // With the position at 131000 and 100 bytes left, 72 go here and 28 into the next buffer.
    const ZuUInt32 n = kBufferSize - s->uBufferPos < uLeft ? kBufferSize - s->uBufferPos : uLeft;
    memcpy(s->buffers[s->uNumBuffers - 1] + s->uBufferPos, pIn, n);
    pIn += n;
    uLeft -= n;
    s->uDataSize += n;
    ZuFileParser::SetWaveHeaderSizes(s->hdr, s->Kind(), s->uDataSize + uHeader - 8, s->uDataSize);
    s->uBufferPos = (s->uBufferPos + n) % kBufferSize;
  }
  return true;
}

void CZuRecorderManager::ReleaseStream(IZuStdStream* in_pStream) {
  // Just a mark: the tail and the header are written by later Process passes, which then destroy
  // the stream.
  if (StreamData* s = Find(in_pStream)) s->bReleased = true;
}

// Starts the next write of a recording; false when the recording must be destroyed.
bool CZuRecorderManager::WriteNext(StreamData& io_s) {
  // The deadline is the play time of one buffer.
  const ZuUInt32 uAvgBytes = io_s.hdr[28] | (io_s.hdr[29] << 8) | (io_s.hdr[30] << 16) | ((ZuUInt32)io_s.hdr[31] << 24);
  // Milliseconds, hence 131072 * 1000: at 192000 bytes per second the deadline is about 683 ms. A
  // rate of 0 would divide by zero and gets one second.
  const ZuReal32 fDeadline = uAvgBytes ? (ZuReal32)(131072000.0 / (double)uAvgBytes) : 1000.0f;
  // Nothing to write yet, or the stream is still opening (its open is deferred; a write now would be
  // refused and the recording lost): wait for the next render.
  if ((io_s.uNumBuffers < 2 && !io_s.bReleased) || io_s.key->GetStatus() == ZU_StmStatusPending) {
    io_s.eState = StreamState_WaitForBuffer;
    return true;
  }
  ZuUInt8* pBuf = nullptr;
  ZuUInt32 uSize = 0;
  bool bHeader = false;
  // Record fills the last buffer alone, so with two or more the first is full.
  if (io_s.uNumBuffers >= 2) {
    pBuf = io_s.buffers[0];
    uSize = kBufferSize;
  } else if (io_s.uNumBuffers == 1) {
    pBuf = io_s.buffers[0];
    // For a lone last buffer, position 0 means full, not empty.
    uSize = io_s.uBufferPos ? io_s.uBufferPos : kBufferSize;
  } else {
    // Released and drained: go back to the start and replace the provisional header with the final
    // sizes.
    if (io_s.key->SetPosition(0, ZU_MoveBegin) != ZU_Success) return false;
    pBuf = io_s.hdr;
    uSize = ZuFileParser::HeaderSize(io_s.Kind());
    bHeader = true;
  }
  ZuUInt32 uOut = 0;
  // This starts the write; pBuf has to stay allocated until Process sees the status leave pending.
  if (io_s.key->Write(pBuf, uSize, false, kWritePriority, fDeadline, uOut) != ZU_Success) return false;
  io_s.eState = bHeader ? StreamState_HeaderSent : StreamState_BufferSent;
  return true;
}

void CZuRecorderManager::Process() {
  StreamData* s = m_streams;
  while (s) {
    // Read first, because Destroy frees s.
    StreamData* pNext = s->pNextLightItem;
    bool bKeep = true;
    if (s->eState == StreamState_BufferSent) {
      const ZuStmStatus st = s->key->GetStatus();
      if (st == ZU_StmStatusCompleted) {
        s->RemoveBuffer(m_pAllocator, 0);
        bKeep = WriteNext(*s);
      } else if (st != ZU_StmStatusPending) {
        bKeep = false;
      }
    } else if (s->eState == StreamState_WaitForBuffer) {
      bKeep = WriteNext(*s);
    } else {
      // Once the header is no longer pending the recording ends, whether the write succeeded or
      // failed.
      bKeep = s->key->GetStatus() == ZU_StmStatusPending;
    }
    if (!bKeep) Destroy(s);
    s = pNext;
  }
}

void CZuRecorderManager::FreeRecord(StreamData* in_pData) {
  for (ZuUInt32 i = 0; i < in_pData->uNumBuffers; ++i) m_pAllocator->Free(in_pData->buffers[i]);
  if (in_pData->buffers) m_pAllocator->Free(in_pData->buffers);
  if (in_pData->pFreeBuffer) m_pAllocator->Free(in_pData->pFreeBuffer);
  ZU::ZuPluginDelete(m_pAllocator, in_pData);
}

void CZuRecorderManager::Destroy(StreamData* in_pData) {
  // Walking the links themselves lets the head be unlinked like any other record.
  StreamData** pp = &m_streams;
  while (*pp && *pp != in_pData) pp = &(*pp)->pNextLightItem;
  if (*pp) *pp = in_pData->pNextLightItem;
  in_pData->key->Destroy();
  FreeRecord(in_pData);
}

void CZuRecorderManager::Execute(bool in_bTerm) {
  if (in_bTerm) {
    for (StreamData* s = m_streams; s; s = s->pNextLightItem) s->bReleased = true;
    // One write per recording and round: with two buffers left on an open stream, the rounds send
    // the first, the tail and the header, and the fourth destroys the recording.
    while (m_streams) {
      Process();
      for (StreamData* s = m_streams; s; s = s->pNextLightItem) s->key->WaitForPendingOperation();
    }
    m_bEngineTerminated = true;
  } else {
    Process();
    if (m_streams) return;
  }
  // This may delete the manager, so no member can be used after it.
  DestroyWhenUnused();
}

void CZuRecorderManager::DestroyWhenUnused() {
  if (m_streams || m_cRef != 0) return;
  pInstance = nullptr;
  ZU::ZuPluginDelete(m_pAllocator, this);
}

void CZuRecorderManager::Release() {
  if (m_cRef) --m_cRef;
  // Before termination the deletion is left to the next Execute.
  if (m_bEngineTerminated) DestroyWhenUnused();
}

void CZuRecorderManager::BehavioralExtension(ZU::IZuGlobalPluginContext*, ZuGlobalCallbackLocation in_eLocation,
                                             void*) {
  if (pInstance) pInstance->Execute(in_eLocation == ZuGlobalCallbackLocation_Term);
}
