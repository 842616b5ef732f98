/*
 * Loads device items into the object index in use, creating one only when none exists, and keeps
 * each returned object until Clear releases it.
 */
#include "support/ZuTestAudioDevices.h"

#include "ZU/SoundEngine/Common/ZuBankFormat.h"

namespace ZuTest {

ZURESULT AudioDeviceShareSets::Add(ZuUniqueID in_shareSetID, ZuPluginID in_sinkKey) {
  HircAudioDevice item;
  item.id = in_shareSetID;
  item.pluginID = in_sinkKey;
  return Add(item);
}

ZURESULT AudioDeviceShareSets::Add(const HircAudioDevice& in_item) {
  if (!g_pIndex) {
    m_pOwnIndex = new CZuAudioLibIndex;
    if (!m_pOwnIndex->Init()) {
      delete m_pOwnIndex;
      m_pOwnIndex = nullptr;
      return ZU_InsufficientMemory;
    }
    g_pIndex = m_pOwnIndex;
  }
  CZuIndexable* p = nullptr;
  const ZURESULT e = LoadHircItem(*g_pIndex, ZuBank::HIRCType_AudioDevice, WriteAudioDeviceBody(in_item), &p);
  // Kept whatever the result, so an object returned with an error is still released.
  if (p) m_loaded.push_back(p);
  return e;
}

void AudioDeviceShareSets::Clear() {
  for (CZuIndexable* p : m_loaded) p->Release();
  m_loaded.clear();
  if (m_pOwnIndex) {
    // Another index installed since then is left in place.
    if (g_pIndex == m_pOwnIndex) g_pIndex = nullptr;
    delete m_pOwnIndex;
    m_pOwnIndex = nullptr;
  }
}

}  // namespace ZuTest
