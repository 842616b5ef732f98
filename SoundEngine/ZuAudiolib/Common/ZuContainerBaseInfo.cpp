/*
 * Keeps the playback history of random and sequence playlists: played and blocked items, weights,
 * recent picks, direction and last position. A random state is made by Create and then needs Init,
 * which allocates its flag bits; a clone arrives with its own. History can be written to a byte
 * stream and read back, and the reader expects the fields in the order the writer used. Reading
 * replaces the current state only after the record has passed its checks.
 */
#include "ZU/SoundEngine/Common/ZuContainerBaseInfo.h"

#include <string.h>

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuHistoryBytes.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuRandom.h"

using namespace ZuHistoryBytes;

// ---- random

CZuRandomInfo::CZuRandomInfo(ZuUInt16 in_uLength)
    : m_ulTotalWeight((ZuUInt32)in_uLength * kZuDefaultPlaylistWeight),
      m_ulRemainingWeight((ZuUInt32)in_uLength * kZuDefaultPlaylistWeight),
      m_wRemainingItemsToPlay(in_uLength),
      m_wCounter(in_uLength),
      m_pcArrayBeenPlayedFlag(nullptr),
      m_pcArrayBlockedFlag(nullptr),
      m_wLength(in_uLength) {}

CZuRandomInfo::~CZuRandomInfo() {
  // Frees both flag arrays, since the blocked flags are the second half of this block.
  if (m_pcArrayBeenPlayedFlag) ZU::MemoryMgr::Free(ZuMemID_Object, m_pcArrayBeenPlayedFlag);
  m_listAvoid.Term();
}

CZuRandomInfo* CZuRandomInfo::Create(ZuUInt16 in_uLength) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(CZuRandomInfo));
  return p ? ::new (p) CZuRandomInfo(in_uLength) : nullptr;
}

void CZuRandomInfo::Destroy() {
  this->~CZuRandomInfo();
  ZU::MemoryMgr::Free(ZuMemID_Object, this);
}

ZURESULT CZuRandomInfo::Init(ZuUInt16 in_uAvoidRepeatCount) {
  // One block holds both bit arrays: 10 items need 2 bytes for each, so 4 in all. An empty
  // playlist gets no block, which is why later code tests the pointer.
  const ZuUInt32 uBytes = 2 * BitBytes(m_wLength);
  if (uBytes) {
    m_pcArrayBeenPlayedFlag = static_cast<ZuUInt8*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, uBytes));
    if (!m_pcArrayBeenPlayedFlag) return ZU_Fail;
    memset(m_pcArrayBeenPlayedFlag, 0, uBytes);
    m_pcArrayBlockedFlag = m_pcArrayBeenPlayedFlag + BitBytes(m_wLength);
  }
  // The reservation is capped at four entries: a repeat count of 2 reserves 2, a count of 10
  // reserves 4.
  const ZuUInt32 uAvoid = in_uAvoidRepeatCount < 4 ? in_uAvoidRepeatCount : 4;
  return m_listAvoid.Reserve(uAvoid) == ZU_Success ? ZU_Success : ZU_InsufficientMemory;
}

void CZuRandomInfo::ResetFlagsPlayedAndBlocked(ZuUInt16 in_uLength) {
  // Never past the arrays this state has, whatever the caller's length.
  const ZuUInt16 uLength = in_uLength < m_wLength ? in_uLength : m_wLength;
  if (m_pcArrayBeenPlayedFlag) {
    memset(m_pcArrayBeenPlayedFlag, 0, BitBytes(uLength));
    memset(m_pcArrayBlockedFlag, 0, BitBytes(uLength));
  }
  // Uses the clamped length, so the count cannot exceed the items that have flags. Weights,
  // counter and avoid list are not touched here.
  m_wRemainingItemsToPlay = uLength;
}

// Gives a point on the remaining weight, from 0 to one below it: random 400 with 150 left gives
// 100. Zero weight returns 0 instead of dividing by zero.
ZuUInt32 CZuRandomInfo::GetRandomValue() {
  const ZuUInt32 v = ZURANDOM::g_ZuRng.Random();
  return m_ulRemainingWeight ? v % m_ulRemainingWeight : 0;
}

// The caller's length is tested for zero and not used otherwise.
CZuContainerBaseInfo* CZuRandomInfo::Clone(ZuUInt16 in_uPlaylistLength) {
  if (in_uPlaylistLength == 0) return nullptr;
  // The copy has this state's own size: its bits are what it copies.
  CZuRandomInfo* p = Create(m_wLength);
  if (!p) return nullptr;
  p->m_ulTotalWeight = m_ulTotalWeight;
  p->m_ulRemainingWeight = m_ulRemainingWeight;
  p->m_wRemainingItemsToPlay = m_wRemainingItemsToPlay;
  p->m_wCounter = m_wCounter;
  const ZuUInt32 uBytes = 2 * BitBytes(m_wLength);
  if (m_pcArrayBeenPlayedFlag && uBytes) {
    p->m_pcArrayBeenPlayedFlag = static_cast<ZuUInt8*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, uBytes));
    if (!p->m_pcArrayBeenPlayedFlag) {
      // Destroy copes with a half-built copy, because the constructor set both array pointers to
      // null.
      p->Destroy();
      return nullptr;
    }
    memcpy(p->m_pcArrayBeenPlayedFlag, m_pcArrayBeenPlayedFlag, uBytes);
    // Derived from the copy's own block; taking over the source's pointer would make both states
    // share their blocked flags.
    p->m_pcArrayBlockedFlag = p->m_pcArrayBeenPlayedFlag + BitBytes(m_wLength);
  }
  if (p->m_listAvoid.Copy(m_listAvoid) != ZU_Success) {
    p->Destroy();
    return nullptr;
  }
  return p;
}

// Layout: length, total weight, remaining weight, items left, counter, avoid count, played bits,
// blocked bits, avoid entries. DeserializeHistory depends on this order. The first failed write
// ends the output, and bytes already written stay in the stream.
ZURESULT CZuRandomInfo::SerializeHistory(ZU::IWriteBytes* in_pBytes, ZuUInt16 in_uPlaylistLength) {
  const ZuUInt32 uBits = BitBytes(in_uPlaylistLength);
  // A state sized for another length writes zero bits rather than read past its own.
  const bool bOwnBits = m_pcArrayBeenPlayedFlag && in_uPlaylistLength == m_wLength;
  bool bOk = WriteField(in_pBytes, in_uPlaylistLength) && WriteField(in_pBytes, m_ulTotalWeight) &&
             WriteField(in_pBytes, m_ulRemainingWeight) && WriteField(in_pBytes, m_wRemainingItemsToPlay) &&
             WriteField(in_pBytes, m_wCounter) && WriteField(in_pBytes, (ZuUInt16)m_listAvoid.Length());
  for (ZuUInt32 k = 0; bOk && k < 2; ++k) {
    if (bOwnBits) {
      bOk = Write(in_pBytes, k == 0 ? m_pcArrayBeenPlayedFlag : m_pcArrayBlockedFlag, uBits);
    } else {
      for (ZuUInt32 i = 0; bOk && i < uBits; ++i) bOk = WriteField(in_pBytes, (ZuUInt8)0);
    }
  }
  for (ZuUInt32 i = 0; bOk && i < m_listAvoid.Length(); ++i) bOk = WriteField(in_pBytes, m_listAvoid[i]);
  return bOk ? ZU_Success : ZU_Fail;
}

namespace {

ZuUInt32 CountBits(const ZuUInt8* in_pBits, ZuUInt32 in_uBytes) {
  ZuUInt32 n = 0;
  for (ZuUInt32 i = 0; i < in_uBytes; ++i)
    for (ZuUInt8 b = in_pBits[i]; b; b &= (ZuUInt8)(b - 1)) ++n;
  return n;
}

}  // namespace

ZURESULT CZuRandomInfo::DeserializeHistory(ZU::IReadBytes* in_pBytes, ZuUInt16 in_uPlaylistLength) {
  // Everything is read and checked before anything is stored: a bad record leaves the state as it
  // was, and no stored counter or position can lead a later pick past the playlist.
  ZuUInt16 uLength = 0;
  // The length must match this state as well as the caller, because the bits are copied into
  // arrays of exactly this size.
  if (!ReadField(in_pBytes, uLength) || uLength != in_uPlaylistLength || uLength != m_wLength) return ZU_Fail;
  ZuUInt32 uTotal = 0, uRemaining = 0;
  ZuUInt16 uItems = 0, uCounter = 0, uAvoid = 0;
  if (!ReadField(in_pBytes, uTotal) || !ReadField(in_pBytes, uRemaining) || !ReadField(in_pBytes, uItems) ||
      !ReadField(in_pBytes, uCounter) || !ReadField(in_pBytes, uAvoid))
    return ZU_Fail;
  const ZuUInt32 uBits = BitBytes(uLength);
  // 2 x 8192 bytes at most: on the stack of the caller's thread is too much, a scratch block it is.
  ZuUInt8* pBits = nullptr;
  ZuUInt16* pAvoid = nullptr;
  ZURESULT eResult = ZU_Fail;
  // One allocation for both bit arrays followed by the avoid entries at 2 bytes each.
  const ZuUInt32 uScratch = 2 * uBits + 2 * (ZuUInt32)uAvoid;
  if (uScratch) {
    pBits = static_cast<ZuUInt8*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, uScratch));
    if (!pBits) return ZU_InsufficientMemory;
    pAvoid = reinterpret_cast<ZuUInt16*>(pBits + 2 * uBits);
  }
  // The loop body runs once. A break on a failed check leads to the shared free below, with the
  // result still ZU_Fail.
  do {
    if (!Read(in_pBytes, pBits, 2 * uBits)) break;
    bool bOk = true;
    for (ZuUInt32 i = 0; bOk && i < uAvoid; ++i) {
      ZuUInt16 p = 0;
      bOk = ReadField(in_pBytes, p);
      memcpy(pAvoid + i, &p, 2);
    }
    if (!bOk) break;
    // The checks.
    if (uCounter > uLength || uRemaining > uTotal || uTotal > kZuMaxPlaylistTotalWeight) break;
    // At most one less than the playlist, so the avoid list cannot cover all items: 5 items allow
    // 4 entries.
    if (uAvoid > (uLength ? uLength - 1 : 0)) break;
    for (ZuUInt32 i = 0; bOk && i < uAvoid; ++i) {
      ZuUInt16 p;
      memcpy(&p, pAvoid + i, 2);
      bOk = p < uLength;
    }
    if (!bOk) break;
    // Unused bits of the last byte must be clear, or the counts below would be wrong. For length
    // 10 the mask is 0xFC on the second byte of each array.
    if ((uLength & 7) && uBits) {
      const ZuUInt8 past = (ZuUInt8)(0xFF << (uLength & 7));
      if ((pBits[uBits - 1] & past) || (pBits[2 * uBits - 1] & past)) break;
    }
    // The drawable count of either random mode: not blocked (normal), neither played nor blocked
    // (shuffle).
    ZuUInt32 uFree = 0;
    for (ZuUInt32 i = 0; i < uBits; ++i) {
      const ZuUInt8 notBoth = (ZuUInt8)~(pBits[i] | pBits[uBits + i]);
      for (ZuUInt8 b = notBoth; b; b &= (ZuUInt8)(b - 1)) ++uFree;
    }
    // Bits past the length are clear in both arrays, so they counted as free: take them away.
    uFree -= uBits * 8 - uLength;
    const ZuUInt32 uUnblocked = uLength - CountBits(pBits + uBits, uBits);
    // The record does not say which mode wrote it, so either count is accepted. With 10 items, 3
    // played and a different one blocked, 12 of 16 bits are free, less 6 past the end, giving 6;
    // unblocked are 9. Items left must be 6 or 9.
    if (uItems != uFree && uItems != uUnblocked) break;
    // Commit.
    if (m_listAvoid.Reserve(uAvoid) != ZU_Success) {
      eResult = ZU_InsufficientMemory;
      break;
    }
    // The reserve above can still fail, so it comes before the first change; from here the old
    // state is being replaced.
    m_listAvoid.RemoveAll();
    for (ZuUInt32 i = 0; i < uAvoid; ++i) {
      ZuUInt16 p;
      memcpy(&p, pAvoid + i, 2);
      m_listAvoid.AddLast(p);
    }
    if (m_pcArrayBeenPlayedFlag && uBits) memcpy(m_pcArrayBeenPlayedFlag, pBits, 2 * uBits);
    m_ulTotalWeight = uTotal;
    m_ulRemainingWeight = uRemaining;
    m_wRemainingItemsToPlay = uItems;
    m_wCounter = uCounter;
    eResult = ZU_Success;
  } while (false);
  if (pBits) ZU::MemoryMgr::Free(ZuMemID_Object, pBits);
  return eResult;
}

// ---- sequence

CZuSequenceInfo* CZuSequenceInfo::Create() {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(CZuSequenceInfo));
  return p ? ::new (p) CZuSequenceInfo() : nullptr;
}

void CZuSequenceInfo::Destroy() {
  this->~CZuSequenceInfo();
  ZU::MemoryMgr::Free(ZuMemID_Object, this);
}

// A sequence state has no arrays, so the playlist length does not matter to the copy.
CZuContainerBaseInfo* CZuSequenceInfo::Clone(ZuUInt16) {
  CZuSequenceInfo* p = Create();
  if (!p) return nullptr;
  p->m_bIsForward = m_bIsForward;
  p->m_i16LastPositionChosen = m_i16LastPositionChosen;
  return p;
}

ZURESULT CZuSequenceInfo::SerializeHistory(ZU::IWriteBytes* in_pBytes, ZuUInt16) {
  return WriteField(in_pBytes, m_bIsForward) && WriteField(in_pBytes, m_i16LastPositionChosen) ? ZU_Success
                                                                                               : ZU_Fail;
}

// Both fields are read and checked before either is stored, so a short or bad record leaves
// direction and position as they were.
ZURESULT CZuSequenceInfo::DeserializeHistory(ZU::IReadBytes* in_pBytes, ZuUInt16 in_uPlaylistLength) {
  ZuUInt8 bForward = 0;
  ZuInt16 iLast = 0;
  if (!ReadField(in_pBytes, bForward) || !ReadField(in_pBytes, iLast)) return ZU_Fail;
  // A last position outside the playlist would make the next step index past it.
  if (iLast < -1 || iLast >= (ZuInt32)in_uPlaylistLength) return ZU_Fail;
  // Any nonzero byte is reduced to 1, so the flag holds just 0 or 1 after a load.
  m_bIsForward = bForward ? 1 : 0;
  m_i16LastPositionChosen = iLast;
  return ZU_Success;
}
