// Seam: the random/sequence container, as far as continuation steps reach into it. Holds the place
// of the container node that comes with the containers; it records its calls.
#pragma once

#include "ZU/SoundEngine/Common/ZuBytesMem.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"
#include "ZU/SoundEngine/Common/ZuTransitionMode.h"

class CZuRanSeqCntr : public CZuParameterNodeBase {
 public:
  // Null when out of memory.
  static CZuRanSeqCntr* Create(ZuUniqueID in_id, ZuUInt16 in_uPlaylistLength);

  ZuUInt16 GetPlaylistLength() const { return m_uPlaylistLength; }
  ZuNodeCategory NodeCategory() override { return ZuNodeCategory_RanSeqCntr; }

  // The next item of a continuous playlist for the object (with a reference), or null; the stand-in
  // has none.
  virtual CZuParameterNodeBase* GetNextToPlayContinuous(CZuRegisteredObj* in_pGameObj, ZuUInt16& out_uPosition);
  // Forgets the object's playlist state.
  virtual void SafeResetSpecificInfo(CZuRegisteredObj* in_pGameObj);
  // How the next child follows in continuous mode, and after how many milliseconds (never negative);
  // the stand-in gives what a test stored.
  ZuTransitionMode TransitionMode() const { return m_eTransitionMode; }
  virtual ZuReal32 TransitionTime(const ZuRTPCKey& in_key);

  // The playlist history for save data: u8 container mode, u32 byte count, then the bytes a test
  // stored. Reading takes the same layout back; another mode, a count above the room or a short
  // read: ZU_Fail. A failed write: ZU_InsufficientMemory.
  static constexpr ZuUInt32 kMaxHistory = 16;
  ZURESULT SerializeHistory(ZU::IWriteBytes* in_pBytes);
  ZURESULT DeserializeHistory(ZU::IReadBytes* in_pBytes);

  ZuUInt16 m_uPlaylistLength;
  ZuUInt8 m_uHistoryMode = 0;
  ZuUInt32 m_uHistorySize = 0;
  ZuUInt8 m_aHistory[kMaxHistory] = {};
  ZuTransitionMode m_eTransitionMode = Transition_Disabled;
  ZuReal32 m_fTransitionTime = 0;  // ms

 protected:
  CZuRanSeqCntr(ZuUniqueID in_id, ZuUInt16 in_uLength) : CZuParameterNodeBase(in_id, false), m_uPlaylistLength(in_uLength) {}
};
