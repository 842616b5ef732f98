#include "SoundEngine/ZuAudiolib/Common/ZuPluginMsgHandlers.h"

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuCustomPluginDataStore.h"
#include "ZU/SoundEngine/Common/ZuMsgDispatch.h"

namespace {

void HandlePluginCustomGameData(ZuQueuedMsg& io_msg, bool&, void*) {
  ZuQueuedMsg_PluginCustomGameData& body = io_msg.pluginCustomGameData;
  void* pData = body.pData.m_pPtr;
  body.pData.m_pPtr = nullptr;  // the store owns it now, and frees it when it refuses it
  ZuCustomPluginDataStore::SetPluginCustomGameData(body.busID, body.busObjectID, body.eType, body.uCompanyID,
                                                   body.uPluginID, pData, body.uSizeInBytes, true);
}

}  // namespace

void ZuSetPluginMsgHandlers(CZuMsgDispatch& io_dispatch) {
  io_dispatch.SetMsgHandler(QueuedMsgType_PluginCustomGameData, HandlePluginCustomGameData);
}
