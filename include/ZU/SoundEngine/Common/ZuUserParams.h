// The custom parameter of a play (with its external sources) and the playing ID it plays for.
#pragma once

#include <string.h>

#include "ZU/SoundEngine/Common/ZuExternalSourceArray.h"
#include "ZU/SoundEngine/Common/ZuQueuedMsg.h"

class UserParams {
 public:
  UserParams() : m_PlayingID(0) { memset(&m_CustomParam, 0, sizeof(m_CustomParam)); }
  ~UserParams() { Term(); }

  // Copies the parameter, taking one reference on its external-source array.
  void Init(const ZuCustomParamType& in_param, ZuPlayingID in_playingID) {
    Term();
    m_CustomParam = in_param;
    if (ExternalSources()) ExternalSources()->AddRef();
    m_PlayingID = in_playingID;
  }
  // Gives the reference back.
  void Term() {
    if (ExternalSources()) ExternalSources()->Release();
    m_CustomParam.pExternalSrcs.m_pPtr = nullptr;
  }

  const ZuCustomParamType& CustomParam() const { return m_CustomParam; }
  ZuExternalSourceArray* ExternalSources() const { return m_CustomParam.pExternalSrcs.m_pPtr; }
  ZuPlayingID PlayingID() const { return m_PlayingID; }

 private:
  UserParams(const UserParams&) = delete;
  UserParams& operator=(const UserParams&) = delete;

  ZuCustomParamType m_CustomParam;
  ZuPlayingID m_PlayingID;
};
