#include "SoundEngine/ZuAudiolib/Common/ZuAudioObjectRegistry.h"

#include "SoundEngine/ZuAudiolib/Common/ZuSeamCalls.h"

ZURESULT ZuAudioObjectRegistry::Init(ZuUInt32 in_uMaxSystemAudioObjects) {
  ZuSeamCalls::Record("ZuAudioObjectRegistry::Init", in_uMaxSystemAudioObjects);
  m_uMaxSystemAudioObjects = in_uMaxSystemAudioObjects;
  m_bInitialized = true;
  return ZU_Success;
}

void ZuAudioObjectRegistry::Term() {
  if (!m_bInitialized) return;
  ZuSeamCalls::Record("ZuAudioObjectRegistry::Term");
  m_uMaxSystemAudioObjects = 0;
  m_bInitialized = false;
}

void ZuAudioObjectRegistry::EndOfFrame() { ZuSeamCalls::Record("ZuAudioObjectRegistry::EndOfFrame"); }
