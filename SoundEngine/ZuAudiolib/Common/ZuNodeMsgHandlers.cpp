/*
 * Applies queued messages that change nodes. ZuSetNodeMsgHandlers puts one free function per
 * message type into the dispatch table, and the two working handlers look their target up by ID
 * when the message is handled, not when it was queued. RefNode supplies the node with a reference,
 * which the handler gives back once the change is made. A message whose node cannot be found is
 * dropped without an error.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuNodeMsgHandlers.h"

#include <string.h>

#include "ZU/SoundEngine/Common/ZuAction.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuMsgDispatch.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"

namespace {

// The caller owns the returned reference and must release it; the flag selects the index category
// that the ID is looked up in.
CZuParameterNodeBase* RefNode(ZuUniqueID in_id, bool in_bIsBus) {
  if (!g_pIndex) return nullptr;
  return static_cast<CZuParameterNodeBase*>(
      g_pIndex->GetPtrAndAddRef(in_bIsBus ? CZuIndexable::Busses : CZuIndexable::AudioNode, in_id));
}

// The game's effect outranks the bank's, so that a later reload of the bank does not undo it.
void HandleSetEffect(ZuQueuedMsg& io_msg, bool&, void*) {
  const ZuQueuedMsg_SetEffect& body = io_msg.setEffect;
  CZuParameterNodeBase* pNode = RefNode(body.audioNodeID, body.eNodeType == ZuNodeType_Bus);
  if (!pNode) return;
  pNode->SetFX(body.uFXIndex, body.shareSetID, true, SharedSetOverride_SDK);
  pNode->Release();
}

void HandleSetMixer(ZuQueuedMsg&, bool&, void*) {}

// The values are freed with the record.
void HandleGameObjectPropValues(ZuQueuedMsg& io_msg, bool&, void*) {
  const ZuQueuedMsg_GameObjectPropValues& body = io_msg.gameObjectPropValues;
  CZuRegisteredObj* pObj = nullptr;
  // The invalid ID leaves pObj null, so the values are set without an object. An ID that is merely
  // unregistered drops the message, so it is not widened to that case.
  if (body.gameObjectID != ZU_INVALID_GAME_OBJECT) {
    pObj = g_pRegistryMgr ? g_pRegistryMgr->GetObj(body.gameObjectID) : nullptr;
    if (!pObj) return;
  }
  const unsigned char* pValues = body.pValues.m_pPtr;
  if (!pValues || body.numValues == 0) return;
  CZuParameterNodeBase* pNode = RefNode(body.paramNodeID, body.nodeIsBus);
  if (!pNode) return;
  // The floats come first, then one byte per property ID: with three values, bytes 0 to 11 are
  // floats and 12 to 14 are IDs.
  const unsigned char* pProps = pValues + sizeof(ZuReal32) * body.numValues;
  for (ZuUInt32 i = 0; i < body.numValues; ++i) {
    ZuReal32 f;
    memcpy(&f, pValues + sizeof(ZuReal32) * i, sizeof(f));
    pNode->SetZuProp((ZuPropID)pProps[i], pObj, ZuValueMeaning_Independent, f, ZuCurveInterpolation_Linear, 0);
  }
  pNode->Release();
}

}  // namespace

void ZuSetNodeMsgHandlers(CZuMsgDispatch& io_dispatch) {
  io_dispatch.SetMsgHandler(QueuedMsgType_SetEffect, HandleSetEffect);
  io_dispatch.SetMsgHandler(QueuedMsgType_SetMixer, HandleSetMixer);
  io_dispatch.SetMsgHandler(QueuedMsgType_GameObjectPropValues, HandleGameObjectPropValues);
}
