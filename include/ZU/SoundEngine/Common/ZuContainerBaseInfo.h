// The selection state of a random or sequence playlist: what was played in the current cycle, what
// the avoid-repeat rule blocks and how much weight is left (random), or the direction and the last
// position (sequence). A container keeps one per game object (or one for all), a continuous playback
// its own; the history record is how the game saves and restores it.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuBytesMem.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

// The loop state of a continuous playback.
struct ZuLoop {
  ZuInt16 lLoopCount;
  ZuUInt8 bIsEnabled : 1;
  ZuUInt8 bIsInfinite : 1;
};

enum ZuContainerMode : ZuUInt8 {
  ContainerMode_Random = 0,
  ContainerMode_Sequence = 1,
};

enum ZuRandomMode : ZuUInt8 {
  RandomMode_Normal = 0,
  RandomMode_Shuffle = 1,
};

constexpr ZuUInt32 kZuDefaultPlaylistWeight = 50000;
// Weights are summed into a signed running sum: a playlist's total stays at or below this.
constexpr ZuUInt32 kZuMaxPlaylistTotalWeight = 0x7FFFFFFF;

class CZuContainerBaseInfo {
 public:
  virtual ~CZuContainerBaseInfo() {}
  // Destructs and frees.
  virtual void Destroy() = 0;
  virtual ZuContainerMode Type() const = 0;
  // A copy for a playlist of that length, or null.
  virtual CZuContainerBaseInfo* Clone(ZuUInt16 in_uPlaylistLength) = 0;
  // ZU_Fail when a write fails.
  virtual ZURESULT SerializeHistory(ZU::IWriteBytes* in_pBytes, ZuUInt16 in_uPlaylistLength) = 0;
  // ZU_Fail for a record that does not fit the playlist or is cut short; the state is unchanged then.
  virtual ZURESULT DeserializeHistory(ZU::IReadBytes* in_pBytes, ZuUInt16 in_uPlaylistLength) = 0;
};

class CZuRandomInfo : public CZuContainerBaseInfo {
 public:
  typedef ZuArray<ZuUInt16, ZuUInt16, ZuArrayAllocatorNoAlign<ZuMemID_Object>> AvoidList;

  // For n positions, before Init; null when out of memory.
  static CZuRandomInfo* Create(ZuUInt16 in_uLength);
  // The bit arrays (ZU_Fail) and room in the avoid list (ZU_InsufficientMemory).
  ZURESULT Init(ZuUInt16 in_uAvoidRepeatCount);

  void Destroy() override;
  ZuContainerMode Type() const override { return ContainerMode_Random; }
  CZuContainerBaseInfo* Clone(ZuUInt16 in_uPlaylistLength) override;
  ZURESULT SerializeHistory(ZU::IWriteBytes* in_pBytes, ZuUInt16 in_uPlaylistLength) override;
  ZURESULT DeserializeHistory(ZU::IReadBytes* in_pBytes, ZuUInt16 in_uPlaylistLength) override;

  // Positions at or past the length are never touched: reads give false.
  void FlagSetPlayed(ZuUInt16 in_p) { SetBit(m_pcArrayBeenPlayedFlag, in_p, true); }
  void FlagUnSetPlayed(ZuUInt16 in_p) { SetBit(m_pcArrayBeenPlayedFlag, in_p, false); }
  bool IsFlagSetPlayed(ZuUInt16 in_p) const { return GetBit(m_pcArrayBeenPlayedFlag, in_p); }
  void FlagAsBlocked(ZuUInt16 in_p) { SetBit(m_pcArrayBlockedFlag, in_p, true); }
  void FlagAsUnBlocked(ZuUInt16 in_p) { SetBit(m_pcArrayBlockedFlag, in_p, false); }
  bool IsFlagBlocked(ZuUInt16 in_p) const { return GetBit(m_pcArrayBlockedFlag, in_p); }
  // Both bit arrays cleared, every position drawable again.
  void ResetFlagsPlayedAndBlocked(ZuUInt16 in_uLength);
  // One generator step modulo the remaining weight (0 when none is left).
  ZuUInt32 GetRandomValue();

  ZuUInt16 Length() const { return m_wLength; }
  static ZuUInt32 BitBytes(ZuUInt32 in_uLength) { return (in_uLength + 7) / 8; }

  ZuUInt32 m_ulTotalWeight;
  ZuUInt32 m_ulRemainingWeight;
  ZuUInt16 m_wRemainingItemsToPlay;
  ZuUInt16 m_wCounter;
  AvoidList m_listAvoid;
  ZuUInt8* m_pcArrayBeenPlayedFlag;  // one allocation: the played bits, then the blocked bits
  ZuUInt8* m_pcArrayBlockedFlag;

 private:
  explicit CZuRandomInfo(ZuUInt16 in_uLength);
  ~CZuRandomInfo() override;
  void SetBit(ZuUInt8* io_pBits, ZuUInt16 in_p, bool in_bOn) {
    if (!io_pBits || in_p >= m_wLength) return;
    const ZuUInt8 mask = (ZuUInt8)(1u << (in_p & 7));
    io_pBits[in_p >> 3] = in_bOn ? (ZuUInt8)(io_pBits[in_p >> 3] | mask) : (ZuUInt8)(io_pBits[in_p >> 3] & ~mask);
  }
  bool GetBit(const ZuUInt8* in_pBits, ZuUInt16 in_p) const {
    return in_pBits && in_p < m_wLength && (in_pBits[in_p >> 3] >> (in_p & 7)) & 1;
  }

  ZuUInt16 m_wLength;  // positions the bit arrays hold
};

class CZuSequenceInfo : public CZuContainerBaseInfo {
 public:
  // Forward, nothing chosen yet; null when out of memory.
  static CZuSequenceInfo* Create();

  void Destroy() override;
  ZuContainerMode Type() const override { return ContainerMode_Sequence; }
  CZuContainerBaseInfo* Clone(ZuUInt16 in_uPlaylistLength) override;
  ZURESULT SerializeHistory(ZU::IWriteBytes* in_pBytes, ZuUInt16 in_uPlaylistLength) override;
  ZURESULT DeserializeHistory(ZU::IReadBytes* in_pBytes, ZuUInt16 in_uPlaylistLength) override;

  ZuUInt8 m_bIsForward;
  ZuInt16 m_i16LastPositionChosen;

 private:
  CZuSequenceInfo() : m_bIsForward(1), m_i16LastPositionChosen(-1) {}
};
