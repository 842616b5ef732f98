/*
 * Remembers the last position reported by each source, keyed by playing ID and source node, and
 * one buffering summary per playing ID. Reports are stored raw with a time stamp, and
 * GetCurrPositions later turns them into milliseconds, moved forward by the playback rate on
 * request. The stamps come from m_i64LastTimeUpdated, a counter value shared by the entries. Every
 * method here takes m_lock itself except FindPos and AppendPos, which rely on their caller holding
 * it.
 */
#include "ZU/SoundEngine/Common/ZuPositionRepository.h"

#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuClock.h"

CZuPositionRepository* g_pPositionRepository = nullptr;

// The audio manager's buffer tick, read without a lock; 0 before the engine has one.
static ZuUInt32 CurrentBufferTick() { return g_pAudioMgr ? g_pAudioMgr->GetBufferTick() : 0; }

// Only the position array is reserved; the buffering array grows as entries arrive. A failed
// reserve is reported as ZU_InsufficientMemory whatever the array answered.
ZURESULT CZuPositionRepository::Init() {
  ZuAutoLock<CZuLock> lock(m_lock);
  return m_mapPosInfo.Reserve(kReservedPositions) == ZU_Success ? ZU_Success : ZU_InsufficientMemory;
}

void CZuPositionRepository::Term() {
  ZuAutoLock<CZuLock> lock(m_lock);
  m_mapPosInfo.Term();
  m_mapBufferingInfo.Term();
  CountChanged();
}

// The index is good only while the caller keeps the lock, since an erase or an append may move
// entries.
ZuInt32 CZuPositionRepository::FindPos(ZuPlayingID in_playingID, const CZuVPLSrcNode* in_pNode) const {
  const ZuPositionKey key{in_playingID, in_pNode};
  for (ZuUInt32 i = 0; i < m_mapPosInfo.Length(); ++i)
    if (m_mapPosInfo[i].key == key) return (ZuInt32)i;
  return -1;
}

// Does not look for a duplicate, so callers run FindPos first. Null when the array cannot grow.
CZuPositionRepository::PosEntry* CZuPositionRepository::AppendPos(ZuPlayingID in_playingID,
                                                                  const CZuVPLSrcNode* in_pNode,
                                                                  const ZuSourceIDs& in_ids) {
  PosEntry* p = m_mapPosInfo.AddLast();
  if (!p) return nullptr;
  p->key = ZuPositionKey{in_playingID, in_pNode};
  p->item.timeUpdated = m_i64LastTimeUpdated.load(std::memory_order_relaxed);
  // A sample rate of 1 marks a source that has not reported a position yet.
  p->item.bufferPosInfo = ZuBufferPosInformation{0xFFFFFFFFu, 1.0f, 0xFFFFFFFFu, 1};
  p->item.updateBufferTick = 0;
  p->item.ids = in_ids;
  CountChanged();
  return p;
}

// A known pair keeps its entry and position untouched. A failed append is silent;
// UpdatePositionInfo tries again with the first report.
void CZuPositionRepository::AddSource(ZuPlayingID in_playingID, const CZuVPLSrcNode* in_pNode,
                                      const ZuSourceIDs& in_ids) {
  ZuAutoLock<CZuLock> lock(m_lock);
  if (FindPos(in_playingID, in_pNode) < 0) AppendPos(in_playingID, in_pNode, in_ids);
}

void CZuPositionRepository::RemoveSource(ZuPlayingID in_playingID, const CZuVPLSrcNode* in_pNode) {
  ZuAutoLock<CZuLock> lock(m_lock);
  const ZuInt32 i = FindPos(in_playingID, in_pNode);
  if (i >= 0) {
    m_mapPosInfo.Erase((ZuUInt32)i);
    CountChanged();
  }
}

void CZuPositionRepository::SetRate(ZuPlayingID in_playingID, const CZuVPLSrcNode* in_pNode, ZuReal32 in_fRate) {
  ZuAutoLock<CZuLock> lock(m_lock);
  const ZuInt32 i = FindPos(in_playingID, in_pNode);
  if (i < 0) return;
  m_mapPosInfo[(ZuUInt32)i].item.bufferPosInfo.fLastRate = in_fRate;
  // Extrapolation multiplies the rate by the time since the stamp, so the stamp is renewed
  // together with the rate.
  m_mapPosInfo[(ZuUInt32)i].item.timeUpdated = m_i64LastTimeUpdated.load(std::memory_order_relaxed);
}

void CZuPositionRepository::UpdatePositionInfo(ZuPlayingID in_playingID, const ZuBufferPosInformation& in_posInfo,
                                               const CZuVPLSrcNode* in_pNode, const ZuSourceIDs& in_ids) {
  ZuAutoLock<CZuLock> lock(m_lock);
  const ZuInt32 i = FindPos(in_playingID, in_pNode);
  PosEntry* p;
  if (i >= 0) {
    p = &m_mapPosInfo[(ZuUInt32)i];
  } else {
    p = AppendPos(in_playingID, in_pNode, in_ids);
    if (!p) return;
    // Only a newly appended entry moves the shared stamp to the present; it must happen before the
    // stamp is copied below, as AppendPos stored the older value.
    m_i64LastTimeUpdated.store(ZUPLATFORM::PerformanceCounter(), std::memory_order_relaxed);
  }
  p->item.bufferPosInfo = in_posInfo;
  p->item.timeUpdated = m_i64LastTimeUpdated.load(std::memory_order_relaxed);
  p->item.updateBufferTick = CurrentBufferTick();
}

// io_uCount is the capacity on entry and the number of positions on return. With a null array or a
// capacity of 0 nothing is written and the matching sources are just counted, so a caller can size
// its array first.
ZURESULT CZuPositionRepository::GetCurrPositions(ZuPlayingID in_playingID, ZuSourcePosition* out_pPositions,
                                                 ZuUInt32& io_uCount, bool in_bExtrapolate) {
  ZuAutoLock<CZuLock> lock(m_lock);
  if (m_mapPosInfo.IsEmpty()) {
    io_uCount = 0;
    return ZU_PlayingIDNotFound;
  }
  const bool bFill = out_pPositions && io_uCount > 0;
  // The clock is read once, so the positions of one call refer to the same instant.
  const ZuInt64 now = (bFill && in_bExtrapolate) ? ZUPLATFORM::PerformanceCounter() : 0;
  const ZuUInt32 uTick = CurrentBufferTick();
  ZuUInt32 uFound = 0;
  for (ZuUInt32 i = 0; i < m_mapPosInfo.Length(); ++i) {
    const PosEntry& e = m_mapPosInfo[i];
    // Rate 1: not reported yet. Rate 0 comes only from a broken source and has no time.
    if (e.key.playingID != in_playingID || e.item.bufferPosInfo.uSampleRate <= 1) continue;
    if (bFill) {
      if (uFound == io_uCount) break;
      const ZuBufferPosInformation& b = e.item.bufferPosInfo;
      // Sample 24000 at 48000 Hz gives 500 ms. With extrapolation, 20 ms since the stamp at rate 2
      // add 40 ms, for 540 ms.
      ZuReal32 fPos = (ZuReal32)b.uStartPos * 1000.0f / (ZuReal32)b.uSampleRate;
      if (in_bExtrapolate && ZU::g_fFreqRatio > 0.0f)
        fPos += b.fLastRate * (ZuReal32)(now - e.item.timeUpdated) / ZU::g_fFreqRatio;
      const ZuReal32 fEnd = (ZuReal32)b.uFileEnd * 1000.0f / (ZuReal32)b.uSampleRate;
      // Extrapolation cannot run past the end of the file.
      const ZuReal32 fMs = fPos < fEnd ? fPos : fEnd;
      ZuSourcePosition& out = out_pPositions[uFound];
      // Truncation toward zero, kept inside the type's range.
      out.msTime = !(fMs > 0.0f) ? 0 : (fMs >= 2147483647.0f ? 2147483647 : (ZuTimeMs)fMs);
      // The position as reported, without extrapolation, so it can lie behind msTime.
      out.samplePosition = b.uStartPos;
      out.audioNodeID = e.item.ids.audioNodeID;
      out.mediaID = e.item.ids.mediaID;
      out.updateBufferTick = uTick;
    }
    ++uFound;
  }
  io_uCount = uFound;
  return uFound ? ZU_Success : ZU_PlayingIDNotFound;
}

void CZuPositionRepository::UpdateBufferingInfo(ZuPlayingID in_playingID, const CZuVPLSrcNode* in_pNode,
                                                const ZuBufferingInformation& in_info) {
  ZuAutoLock<CZuLock> lock(m_lock);
  for (ZuUInt32 i = 0; i < m_mapBufferingInfo.Length(); ++i) {
    ZuBufferingInfo& e = m_mapBufferingInfo[i].item;
    if (m_mapBufferingInfo[i].key != in_playingID) continue;
    if (e.pNode == in_pNode) {
      e.bufferingInfo = in_info;
    } else if (in_info.eBufferingState != ZU_Fail) {
      // Sources of one playing ID: the one with the least buffered decides.
      if (in_info.uBuffering < e.bufferingInfo.uBuffering) e.bufferingInfo.uBuffering = in_info.uBuffering;
      if (e.bufferingInfo.eBufferingState != ZU_Success) e.bufferingInfo.eBufferingState = in_info.eBufferingState;
    }
    // The latest reporter becomes the owner of the entry, which decides whether the next report
    // replaces the summary or is merged into it.
    e.pNode = in_pNode;
    return;
  }
  BufferingEntry* p = m_mapBufferingInfo.AddLast();
  if (!p) return;
  p->key = in_playingID;
  p->item.pNode = in_pNode;
  p->item.bufferingInfo = in_info;
}

// Both outputs stay untouched when the playing ID has no entry.
ZURESULT CZuPositionRepository::GetBuffering(ZuPlayingID in_playingID, ZuTimeMs& out_buffering, ZURESULT& out_state) {
  ZuAutoLock<CZuLock> lock(m_lock);
  for (ZuUInt32 i = 0; i < m_mapBufferingInfo.Length(); ++i) {
    if (m_mapBufferingInfo[i].key != in_playingID) continue;
    out_buffering = m_mapBufferingInfo[i].item.bufferingInfo.uBuffering;
    out_state = m_mapBufferingInfo[i].item.bufferingInfo.eBufferingState;
    return ZU_Success;
  }
  return ZU_PlayingIDNotFound;
}

void CZuPositionRepository::RemovePlayingIDForBuffering(ZuPlayingID in_playingID) {
  ZuAutoLock<CZuLock> lock(m_lock);
  for (ZuUInt32 i = 0; i < m_mapBufferingInfo.Length(); ++i) {
    if (m_mapBufferingInfo[i].key == in_playingID) {
      // UpdateBufferingInfo keeps one entry per playing ID, so the search can end here.
      m_mapBufferingInfo.Erase(i);
      return;
    }
  }
}
