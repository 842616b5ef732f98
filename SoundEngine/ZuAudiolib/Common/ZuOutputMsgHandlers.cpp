/*
 * Carries queued output messages from the dispatcher to the output manager, the lower engine or a
 * single device. ZuSetOutputMsgHandlers ties each record type to one handler, and the dispatcher
 * then calls that handler with the record. A handler returns nothing, so the result of the call it
 * makes goes no further.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMsgHandlers.h"

#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZU/SoundEngine/Common/ZuMsgDispatch.h"

namespace {

void HandleSetOutputVolume(ZuQueuedMsg& io_msg, bool&, void*) {
  CZuOutputMgr::SetOutputVolume(io_msg.setoutputvolume.idDevice, io_msg.setoutputvolume.fVolume);
}

void HandleAddOutput(ZuQueuedMsg& io_msg, bool&, void*) {
  // The listeners are gathered in a local set first, so a failure half way leaves the manager
  // untouched. With no listeners in the record the set stays empty and the device is still
  // requested.
  const ZuQueuedMsg_AddOutput& add = io_msg.addOutput;
  ZuListenerSet listeners;
  for (ZuUInt32 i = 0; i < add.uNumListeners; ++i)
    if (!listeners.Set(add.aListenerIDs[i].gameObjID)) return;  // out of memory: the output is not added
  CZuOutputMgr::AddOutputDevice(add.pSettings, listeners);
}

void HandleRemoveOutput(ZuQueuedMsg& io_msg, bool&, void*) {
  CZuOutputMgr::RemoveOutputDevice(io_msg.removeOutput.idOutput, true);
}

void HandleStartStopCapture(ZuQueuedMsg& io_msg, bool&, void*) {
  // One record type serves both requests: a null name pointer means stop.
  if (const char* pszName = io_msg.outputCapture.szFileName.m_pPtr)
    CZuOutputMgr::StartOutputCapture(pszName);
  else
    CZuOutputMgr::StopOutputCapture();
}

void HandleCaptureMarker(ZuQueuedMsg& io_msg, bool&, void*) {
  CZuOutputMgr::AddOutputCaptureMarker(io_msg.captureMarker.szMarkerText.m_pPtr, io_msg.captureMarker.uMarkerTextLength);
}

void HandleSetPanningRule(ZuQueuedMsg& io_msg, bool&, void*) {
  CZuLEngine::SetPanningRule(io_msg.setPanningRule.idOutput, io_msg.setPanningRule.panRule);
}

// The angles are freed with the record.
void HandleSetSpeakerAngles(ZuQueuedMsg& io_msg, bool&, void*) {
  const ZuQueuedMsg_SetSpeakerAngles& angles = io_msg.setSpeakerAngles;
  // The ID is looked up when the record is handled, not when it was queued; if no such device is
  // found the angles are dropped.
  if (ZuDevice* pDevice = CZuOutputMgr::GetDevice(angles.idOutput))
    pDevice->SetSpeakerAngles(angles.pfSpeakerAngles.m_pPtr, angles.uNumAngles, angles.fHeightAngle);
}

void HandleSetDeviceEffect(ZuQueuedMsg& io_msg, bool&, void*) {
  const ZuQueuedMsg_SetDeviceEffect& fx = io_msg.setDeviceEffect;
  // As with the speaker angles, an override for a device that is not found is dropped.
  if (ZuDevice* pDevice = CZuOutputMgr::GetDevice(fx.outputDeviceID)) pDevice->OverrideEffect(fx.uFXIndex, fx.shareSetID);
}

}  // namespace

void ZuSetOutputMsgHandlers(CZuMsgDispatch& io_dispatch) {
  io_dispatch.SetMsgHandler(QueuedMsgType_SetOutputVolume, HandleSetOutputVolume);
  io_dispatch.SetMsgHandler(QueuedMsgType_AddOutput, HandleAddOutput);
  io_dispatch.SetMsgHandler(QueuedMsgType_RemoveOutput, HandleRemoveOutput);
  io_dispatch.SetMsgHandler(QueuedMsgType_StartStopOutputCapture, HandleStartStopCapture);
  io_dispatch.SetMsgHandler(QueuedMsgType_AddOutputCaptureMarker, HandleCaptureMarker);
  io_dispatch.SetMsgHandler(QueuedMsgType_SetPanningRule, HandleSetPanningRule);
  io_dispatch.SetMsgHandler(QueuedMsgType_SetSpeakerAngles, HandleSetSpeakerAngles);
  io_dispatch.SetMsgHandler(QueuedMsgType_SetDeviceEffect, HandleSetDeviceEffect);
}
