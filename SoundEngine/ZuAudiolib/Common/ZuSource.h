// Seam: stands in for a sound's source description until the sound node exists; only the source
// information the voice pipeline reads.
#pragma once

#include "ZU/SoundEngine/Common/ZuSrcType.h"

class CZuSource {
 public:
  CZuSource() : m_sSrcTypeInfo() {
    m_sSrcTypeInfo.mediaInfo.uFileID = ZU_INVALID_FILE_ID;
    m_sSrcTypeInfo.dwID = 0xFFFFFFFFu;
  }
  ZuSrcTypeInfo* GetSrcTypeInfo() { return &m_sSrcTypeInfo; }

  ZuSrcTypeInfo m_sSrcTypeInfo;
};
