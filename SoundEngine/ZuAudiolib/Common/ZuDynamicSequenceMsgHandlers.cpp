/*
 * Turns dynamic-sequence messages into calls on the sequence each one names, with one handler
 * registered per message type. An open message comes first in the life of a sequence, since it
 * supplies the game object without which no item is started.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuDynamicSequenceMsgHandlers.h"

#include "SoundEngine/ZuAudiolib/Common/ZuDynamicSequence.h"
#include "ZU/SoundEngine/Common/ZuMsgDispatch.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"

namespace {

void HandleOpen(ZuQueuedMsg& io_msg, bool&, void*) {
  const ZuQueuedMsg_OpenDynamicSequence& body = io_msg.opendynamicsequence;
  CZuDynamicSequence* pSeq = body.pDynamicSequence.m_pPtr;
  if (!pSeq || !g_pRegistryMgr) return;
  // An ID that is not registered leaves the sequence without an object; a later Play then finds no
  // item to start. The sequence takes its own reference, independent of the message.
  if (CZuRegisteredObj* pObj = g_pRegistryMgr->GetObj(body.gameObjID)) pSeq->SetGameObject(pObj);
}

// A close's accounting (the playing ID's active item and the opening reference) is the
// dispatcher's release of the record, the same whether or not the record is read.
void HandleCmd(ZuQueuedMsg& io_msg, bool&, void*) {
  const ZuQueuedMsg_DynamicSequenceCmd& body = io_msg.dynamicsequencecmd;
  CZuDynamicSequence* pSeq = body.pDynamicSequence.Get();
  if (!pSeq) return;
  switch (body.eCommand) {
    case ZuQueuedMsg_DynamicSequenceCmd::Play: pSeq->Play(body.uTransitionDuration, body.eFadeCurve); break;
    case ZuQueuedMsg_DynamicSequenceCmd::Pause: pSeq->Pause(body.uTransitionDuration, body.eFadeCurve); break;
    case ZuQueuedMsg_DynamicSequenceCmd::Resume: pSeq->Resume(body.uTransitionDuration, body.eFadeCurve); break;
    case ZuQueuedMsg_DynamicSequenceCmd::Stop: pSeq->Stop(body.uTransitionDuration, body.eFadeCurve); break;
    case ZuQueuedMsg_DynamicSequenceCmd::Break: pSeq->Break(); break;
    case ZuQueuedMsg_DynamicSequenceCmd::ResumeWaiting: pSeq->ResumeWaiting(); break;
    case ZuQueuedMsg_DynamicSequenceCmd::Close:
      // Closing stops nothing: an item already playing or queued goes on, and only those still in
      // the playlist are reported as ended.
      pSeq->Close();
      pSeq->DropPlaylist();
      break;
  }
}

void HandleSeek(ZuQueuedMsg& io_msg, bool&, void*) {
  const ZuQueuedMsg_DynamicSequenceSeek& body = io_msg.dynamicsequenceSeek;
  if (CZuDynamicSequence* pSeq = body.pDynamicSequence.Get()) pSeq->Seek(body);
}

}  // namespace

void ZuSetDynamicSequenceMsgHandlers(CZuMsgDispatch& io_dispatch) {
  io_dispatch.SetMsgHandler(QueuedMsgType_OpenDynamicSequence, HandleOpen);
  io_dispatch.SetMsgHandler(QueuedMsgType_DynamicSequenceCmd, HandleCmd);
  io_dispatch.SetMsgHandler(QueuedMsgType_DynamicSequenceSeek, HandleSeek);
}
