// Opaque blocks that the game (or spatial audio) attaches to a plug-in type on a bus or node,
// optionally for one game object, read back by the plug-ins' contexts during processing.
//
// Written only between the frames' render jobs (the message handler, spatial audio's per-frame
// update): a write while render jobs run could move the array or free a block under a plug-in that
// reads it, so debug and test builds refuse it.
#pragma once

#include <atomic>

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

struct ZuPluginCustomGameDataListKey {
  ZuUniqueID uniqueID;
  ZuGameObjectID gameObjectID;  // ZU_INVALID_GAME_OBJECT (all ones): every game object
  ZuUInt32 uSlot;               // type + company x 16 + plug-in x 65536
  bool operator==(const ZuPluginCustomGameDataListKey& in_o) const {
    return uniqueID == in_o.uniqueID && gameObjectID == in_o.gameObjectID && uSlot == in_o.uSlot;
  }
};

struct ZuPluginCustomGameData {
  void* data;
  ZuUInt32 size;
  bool bManaged;  // the store frees the block (ZuMemID_Processing)
};

class ZuCustomPluginDataStore {
 public:
  static ZuUInt32 PackPluginID(ZuUInt32 in_eType, ZuUInt32 in_uCompanyID, ZuUInt32 in_uPluginID) {
    return (in_eType & 15) | (in_uCompanyID << 4) | (in_uPluginID << 16);
  }

  // Replaces (freeing a managed block) or removes (null data) the entry of that key, or appends one.
  // ZU_InsufficientMemory when the array cannot grow, ZU_Fail while render jobs run (debug and test
  // builds; nothing changes): either way a managed block is freed at once.
  static ZURESULT SetPluginCustomGameData(ZuUniqueID in_nodeID, ZuGameObjectID in_gameObjectID,
                                          ZuUInt32 in_eType, ZuUInt32 in_uCompanyID, ZuUInt32 in_uPluginID,
                                          void* in_pData, ZuUInt32 in_uSize, bool in_bManaged);
  // The entry of that key, else (without a game object of its own) the one for every game object;
  // null and 0 when there is none.
  static void GetPluginCustomGameData(ZuUniqueID in_nodeID, ZuGameObjectID in_gameObjectID,
                                      ZuUInt32 in_uPackedPluginID, void*& out_pData, ZuUInt32& out_uSize);
  // Frees every managed block and the array.
  static void TermPluginCustomGameData();

  // The lower engine marks the stretch of a frame in which render jobs run.
  static void SetRenderJobsRunning(bool in_bRunning) {
    s_bRenderJobsRunning.store(in_bRunning, std::memory_order_release);
  }

  struct Entry {
    ZuPluginCustomGameDataListKey key;
    ZuPluginCustomGameData data;
  };
  typedef ZuArray<Entry, const Entry&, ZuArrayAllocatorNoAlign<ZuMemID_Object>> EntryArray;
  static EntryArray m_PluginCustomGameData;

 private:
  static std::atomic<bool> s_bRenderJobsRunning;
};
