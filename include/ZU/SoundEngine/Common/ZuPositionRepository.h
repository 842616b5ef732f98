// Where the tracked sources of each playing ID are in their media, and how much of a streamed source
// is buffered. Sources report on the audio thread; the game asks from its own threads.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuLock.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuVPLSrcNode;  // a source of the voice pipeline, only a key here

struct ZuBufferPosInformation {
  ZuUInt32 uStartPos;   // sample at the start of the last buffer
  ZuReal32 fLastRate;   // playback rate
  ZuUInt32 uFileEnd;    // sample at which the media ends
  ZuUInt32 uSampleRate;
};

struct ZuBufferingInformation {
  ZuTimeMs uBuffering;
  ZURESULT eBufferingState;
};

struct ZuSourcePosition {
  ZuUniqueID audioNodeID;
  ZuUniqueID mediaID;
  ZuTimeMs msTime;
  ZuUInt32 samplePosition;
  ZuUInt32 updateBufferTick;
};

// The IDs a source reports with itself, so that queries never reach into the source.
struct ZuSourceIDs {
  ZuUniqueID audioNodeID;
  ZuUniqueID mediaID;
};

struct ZuPositionKey {
  ZuPlayingID playingID;
  const CZuVPLSrcNode* pNode;
  bool operator==(const ZuPositionKey& in_r) const { return playingID == in_r.playingID && pNode == in_r.pNode; }
};

struct ZuPositionInfo {
  ZuInt64 timeUpdated;
  ZuBufferPosInformation bufferPosInfo;
  ZuUInt32 updateBufferTick;
  ZuSourceIDs ids;
};

struct ZuBufferingInfo {
  const CZuVPLSrcNode* pNode;
  ZuBufferingInformation bufferingInfo;
};

class CZuPositionRepository {
 public:
  struct PosEntry {
    ZuPositionKey key;
    ZuPositionInfo item;
  };
  struct BufferingEntry {
    ZuPlayingID key;
    ZuBufferingInfo item;
  };

  static constexpr ZuUInt32 kReservedPositions = 8;

  CZuPositionRepository() : m_i64LastTimeUpdated(0), m_uNumPositions(0) {}
  ~CZuPositionRepository() { Term(); }

  ZURESULT Init();
  void Term();

  void AddSource(ZuPlayingID in_playingID, const CZuVPLSrcNode* in_pNode, const ZuSourceIDs& in_ids);
  void RemoveSource(ZuPlayingID in_playingID, const CZuVPLSrcNode* in_pNode);
  void SetRate(ZuPlayingID in_playingID, const CZuVPLSrcNode* in_pNode, ZuReal32 in_fRate);
  void UpdatePositionInfo(ZuPlayingID in_playingID, const ZuBufferPosInformation& in_posInfo,
                          const CZuVPLSrcNode* in_pNode, const ZuSourceIDs& in_ids);

  // With no array or a count of 0 it only counts the reporting sources of the playing ID.
  ZURESULT GetCurrPositions(ZuPlayingID in_playingID, ZuSourcePosition* out_pPositions, ZuUInt32& io_uCount,
                            bool in_bExtrapolate);

  void UpdateBufferingInfo(ZuPlayingID in_playingID, const CZuVPLSrcNode* in_pNode,
                           const ZuBufferingInformation& in_info);
  ZURESULT GetBuffering(ZuPlayingID in_playingID, ZuTimeMs& out_buffering, ZURESULT& out_state);
  void RemovePlayingIDForBuffering(ZuPlayingID in_playingID);

  // At the start of a frame's voice processing, without the lock: the frame's time, when any
  // position is tracked.
  void StampFrameTime(ZuInt64 in_now) {
    if (m_uNumPositions.load(std::memory_order_relaxed) != 0)
      m_i64LastTimeUpdated.store(in_now, std::memory_order_relaxed);
  }

  ZuArray<PosEntry> m_mapPosInfo;
  ZuArray<BufferingEntry> m_mapBufferingInfo;
  CZuLock m_lock;
  ZuAtomic64 m_i64LastTimeUpdated;

 private:
  ZuInt32 FindPos(ZuPlayingID in_playingID, const CZuVPLSrcNode* in_pNode) const;
  PosEntry* AppendPos(ZuPlayingID in_playingID, const CZuVPLSrcNode* in_pNode, const ZuSourceIDs& in_ids);
  void CountChanged() { m_uNumPositions.store(m_mapPosInfo.Length(), std::memory_order_relaxed); }

  std::atomic<ZuUInt32> m_uNumPositions;
};

extern CZuPositionRepository* g_pPositionRepository;
