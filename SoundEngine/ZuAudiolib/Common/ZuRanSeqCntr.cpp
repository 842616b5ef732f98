#include "ZU/SoundEngine/Common/ZuRanSeqCntr.h"

#include <new>

CZuRanSeqCntr* CZuRanSeqCntr::Create(ZuUniqueID in_id, ZuUInt16 in_uPlaylistLength) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Structure, sizeof(CZuRanSeqCntr));
  return p ? ::new (p) CZuRanSeqCntr(in_id, in_uPlaylistLength) : nullptr;
}
