/*
 * Keeps plug-in data blocks in one static array, keyed by node, game object and packed plug-in ID.
 * Setting replaces, removes or appends an entry, and reading tries the exact object before the
 * entry for every object. Blocks marked managed belong to the store from the moment they are
 * passed in, even when the call fails.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuCustomPluginDataStore.h"

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

ZuCustomPluginDataStore::EntryArray ZuCustomPluginDataStore::m_PluginCustomGameData;
std::atomic<bool> ZuCustomPluginDataStore::s_bRenderJobsRunning{false};

namespace {

// Linear search, so the order of entries carries no meaning. The pointer is good only until the
// array next changes.
ZuCustomPluginDataStore::Entry* Find(const ZuPluginCustomGameDataListKey& in_key) {
  ZuCustomPluginDataStore::EntryArray& entries = ZuCustomPluginDataStore::m_PluginCustomGameData;
  for (ZuUInt32 i = 0; i < entries.Length(); ++i)
    if (entries[i].key == in_key) return &entries[i];
  return nullptr;
}

void FreeIfManaged(const ZuPluginCustomGameData& in_data) {
  // A managed block must come from the ZuMemID_Processing pool, since it is returned there.
  if (in_data.bManaged && in_data.data) ZU::MemoryMgr::Free(ZuMemID_Processing, in_data.data);
}

}  // namespace

ZURESULT ZuCustomPluginDataStore::SetPluginCustomGameData(ZuUniqueID in_nodeID, ZuGameObjectID in_gameObjectID,
                                                          ZuUInt32 in_eType, ZuUInt32 in_uCompanyID,
                                                          ZuUInt32 in_uPluginID, void* in_pData, ZuUInt32 in_uSize,
                                                          bool in_bManaged) {
  // Packing example: type 3, company 1, plug-in 2 gives 3 + 16 + 131072 = 131091. Readers must
  // pass an ID packed the same way.
  const ZuPluginCustomGameDataListKey key = {in_nodeID, in_gameObjectID,
                                             PackPluginID(in_eType, in_uCompanyID, in_uPluginID)};
  const ZuPluginCustomGameData data = {in_pData, in_uSize, in_bManaged};
#ifndef NDEBUG
  if (s_bRenderJobsRunning.load(std::memory_order_acquire)) {
    FreeIfManaged(data);
    return ZU_Fail;
  }
#endif
  if (Entry* pEntry = Find(key)) {
    FreeIfManaged(pEntry->data);
    // Null data removes the entry, so no stored entry ever has a null pointer. Subtracting the
    // array's start turns the found pointer into an index.
    if (in_pData)
      pEntry->data = data;
    else
      m_PluginCustomGameData.EraseSwap((ZuUInt32)(pEntry - &m_PluginCustomGameData[0]));
    return ZU_Success;
  }
  // Removing a key that has no entry counts as success.
  if (!in_pData) return ZU_Success;
  const Entry entry = {key, data};
  if (!m_PluginCustomGameData.AddLast(entry)) {
    FreeIfManaged(data);
    return ZU_InsufficientMemory;
  }
  return ZU_Success;
}

void ZuCustomPluginDataStore::GetPluginCustomGameData(ZuUniqueID in_nodeID, ZuGameObjectID in_gameObjectID,
                                                      ZuUInt32 in_uPackedPluginID, void*& out_pData,
                                                      ZuUInt32& out_uSize) {
  const Entry* pEntry = Find({in_nodeID, in_gameObjectID, in_uPackedPluginID});
  // An entry for the object itself hides the general one. The second search is skipped when the
  // request was already for every object.
  if (!pEntry && in_gameObjectID != ZU_INVALID_GAME_OBJECT)
    pEntry = Find({in_nodeID, ZU_INVALID_GAME_OBJECT, in_uPackedPluginID});
  out_pData = pEntry ? pEntry->data.data : nullptr;
  out_uSize = pEntry ? pEntry->data.size : 0;
}

void ZuCustomPluginDataStore::TermPluginCustomGameData() {
  // Blocks go first, because the entries hold the pointers needed to free them.
  for (ZuUInt32 i = 0; i < m_PluginCustomGameData.Length(); ++i) FreeIfManaged(m_PluginCustomGameData[i].data);
  m_PluginCustomGameData.Term();
}
