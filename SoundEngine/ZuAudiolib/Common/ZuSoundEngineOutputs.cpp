// The output calls of the interface: checks on the caller's thread, then one record, or a read of
// the output manager under the global lock.
#include "ZU/SoundEngine/Common/ZuSoundEngineOutputs.h"

#include <math.h>
#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuAudioDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuIdHash.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

ZuOutputDeviceID Pack(ZuUniqueID in_shareSet, ZuUInt32 in_idDevice) {
  return ((ZuOutputDeviceID)in_idDevice << 32) | in_shareSet;
}

// A share set other than 0 must be loaded, "System" too: the main output does not come this way.
bool ShareSetKnown(ZuUniqueID in_shareSet) {
  ZuPluginID key = 0;
  return in_shareSet == 0 || CZuAudioDevice::FindSinkPlugin(in_shareSet, key);
}

ZURESULT QueueFixed(ZuQueuedMsgType in_eType, ZuUInt32 in_uSize, ZuQueuedMsg*& out_pMsg) {
  out_pMsg = g_pAudioMgr->ReserveQueue(in_eType, in_uSize);
  return out_pMsg ? ZU_Success : ZU_CommandTooLarge;
}

// The bytes copied into ZuMemID_Object, with a terminating zero after them; null when out of memory.
char* CopyBytes(const void* in_pData, ZuUInt32 in_uSize) {
  char* p = static_cast<char*>(ZU::MemoryMgr::Malloc(ZuMemID_Object, (size_t)in_uSize + 1));
  if (!p) return nullptr;
  memcpy(p, in_pData, in_uSize);
  p[in_uSize] = 0;
  return p;
}

ZURESULT QueueCaptureName(char* in_pszOwnedName) {
  ZuQueuedMsg* pMsg = nullptr;
  const ZURESULT e = QueueFixed(QueuedMsgType_StartStopOutputCapture, ZuQueuedMsg::Sizeof_StartStopCapture(), pMsg);
  if (e != ZU_Success) {
    if (in_pszOwnedName) ZU::MemoryMgr::Free(ZuMemID_Object, in_pszOwnedName);
    return e;
  }
  pMsg->outputCapture.szFileName.m_pPtr = in_pszOwnedName;
  g_pAudioMgr->FinishWrite(pMsg);
  return ZU_Success;
}

ZURESULT QueueMarker(const void* in_pData, ZuUInt32 in_uSize) {
  char* pCopy = CopyBytes(in_pData, in_uSize);
  if (!pCopy) return ZU_InsufficientMemory;
  ZuQueuedMsg* pMsg = nullptr;
  const ZURESULT e = QueueFixed(QueuedMsgType_AddOutputCaptureMarker, ZuQueuedMsg::Sizeof_AddOutputCaptureMarker(), pMsg);
  if (e != ZU_Success) {
    ZU::MemoryMgr::Free(ZuMemID_Object, pCopy);
    return e;
  }
  pMsg->captureMarker.szMarkerText.m_pPtr = pCopy;
  pMsg->captureMarker.uMarkerTextLength = in_uSize;
  g_pAudioMgr->FinishWrite(pMsg);
  return ZU_Success;
}

}  // namespace

namespace ZU {
namespace SoundEngine {

ZURESULT AddOutput(const ZuOutputSettings& in_settings, ZuOutputDeviceID* out_pDeviceID,
                   const ZuGameObjectID* in_pListenerIDs, ZuUInt32 in_uNumListeners) {
  if (WaitSoundEngineInit() != ZU_Success) return ZU_NotInitialized;
  if (in_pListenerIDs && in_uNumListeners == 0) return ZU_InvalidParameter;
  if (!in_pListenerIDs && in_uNumListeners > 0) return ZU_InvalidParameter;
  if (!ShareSetKnown(in_settings.audioDeviceShareset)) return ZU_IDNotFound;
  if (out_pDeviceID) *out_pDeviceID = Pack(in_settings.audioDeviceShareset, in_settings.idDevice);
  ZuQueuedMsg* pMsg = nullptr;
  const ZURESULT e = g_pAudioMgr->ReserveVariableSize(
      QueuedMsgType_AddOutput,
      ZuQueuedMsg::SizeForCount(ZuQueuedMsg::Sizeof_AddOutput(), sizeof(ZuQueuedMsg_GameObjectBase), in_uNumListeners),
      pMsg);
  if (e != ZU_Success) return e;
  pMsg->addOutput.pSettings = in_settings;
  pMsg->addOutput.uOp = 0;
  pMsg->addOutput.uNumListeners = in_uNumListeners;
  for (ZuUInt32 i = 0; i < in_uNumListeners; ++i) pMsg->addOutput.aListenerIDs[i].gameObjID = in_pListenerIDs[i];
  g_pAudioMgr->FinishWrite(pMsg);
  return ZU_Success;
}

ZURESULT RemoveOutput(ZuOutputDeviceID in_idOutput) {
  if (!IsInitialized()) return ZU_NotInitialized;
  ZuQueuedMsg* pMsg = nullptr;
  const ZURESULT e = QueueFixed(QueuedMsgType_RemoveOutput, ZuQueuedMsg::Sizeof_RemoveOutput(), pMsg);
  if (e != ZU_Success) return e;
  pMsg->removeOutput.idOutput = in_idOutput;
  g_pAudioMgr->FinishWrite(pMsg);
  return ZU_Success;
}

ZURESULT ReplaceOutput(const ZuOutputSettings& in_settings, ZuOutputDeviceID in_outputDeviceId,
                       ZuOutputDeviceID* out_pOutputDeviceId) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (!ShareSetKnown(in_settings.audioDeviceShareset)) return ZU_IDNotFound;
  if (out_pOutputDeviceId) *out_pOutputDeviceId = Pack(in_settings.audioDeviceShareset, in_settings.idDevice);
  ZuQueuedMsg* pMsg = nullptr;
  const ZURESULT e = QueueFixed(QueuedMsgType_ReplaceOutput, ZuQueuedMsg::Sizeof_ReplaceOutput(), pMsg);
  if (e != ZU_Success) return e;
  pMsg->replaceOutput.pSettings = in_settings;
  pMsg->replaceOutput.idOutput = in_outputDeviceId;
  g_pAudioMgr->FinishWrite(pMsg);
  return ZU_Success;
}

ZURESULT SetOutputVolume(ZuOutputDeviceID in_idOutput, ZuReal32 in_fVolume) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (!isfinite(in_fVolume)) return ZU_InvalidFloatValue;
  ZuQueuedMsg* pMsg = nullptr;
  const ZURESULT e = QueueFixed(QueuedMsgType_SetOutputVolume, ZuQueuedMsg::Sizeof_SetOutputVolume(), pMsg);
  if (e != ZU_Success) return e;
  pMsg->setoutputvolume.idDevice = in_idOutput;
  pMsg->setoutputvolume.fVolume = in_fVolume;
  g_pAudioMgr->FinishWrite(pMsg);
  return ZU_Success;
}

ZuOutputDeviceID GetOutputID(ZuUniqueID in_idShareset, ZuUInt32 in_idDevice) {
  if (IsInitialized() && (in_idShareset == 0 || in_idDevice == 0)) {
    CZuFunctionCritical lock;
    ZuUniqueID shareSet = in_idShareset;
    ZuUInt32 idDevice = in_idDevice;
    if (const ZuDevice* p = CZuOutputMgr::GetDevice(shareSet, idDevice, true)) return p->m_uDeviceID;
  }
  return Pack(in_idShareset, in_idDevice);
}

ZuOutputDeviceID GetOutputID(const char* in_szShareSet, ZuUInt32 in_idDevice) {
  return GetOutputID(in_szShareSet ? GetIDFromString(in_szShareSet) : 0, in_idDevice);
}

ZuChannelConfig GetSpeakerConfiguration(ZuOutputDeviceID in_idOutput) {
  if (WaitSoundEngineInit() != ZU_Success) return ZuChannelConfig();
  CZuFunctionCritical lock;
  const ZuDevice* p = CZuOutputMgr::GetDevice(in_idOutput);
  if (!p || !p->Sink()) return ZuChannelConfig();
  return p->m_bIsConfigObjectBased ? p->m_3DAudioCaps.channelConfig : p->m_speakerConfig;
}

ZURESULT GetOutputDeviceConfiguration(ZuOutputDeviceID in_idOutput, ZuChannelConfig& io_channelConfig,
                                      Zu3DAudioSinkCapabilities& io_capabilities) {
  if (WaitSoundEngineInit() != ZU_Success) return ZU_NotInitialized;
  CZuFunctionCritical lock;
  const ZuDevice* p = CZuOutputMgr::GetDevice(in_idOutput);
  if (!p || !p->Sink()) return ZU_IDNotFound;
  io_channelConfig = p->m_speakerConfig;
  io_capabilities = p->m_3DAudioCaps;
  return ZU_Success;
}

ZURESULT GetDeviceList(ZuUInt32 in_ulCompanyID, ZuUInt32 in_ulPluginID, ZuUInt32& io_maxNumDevices,
                       ZuDeviceDescription* out_deviceDescriptions) {
  const ZuUInt32 uMax = io_maxNumDevices;
  io_maxNumDevices = 0;
  CZuFunctionCritical lock;  // the registry changes under it
  if (in_ulCompanyID == 0 && in_ulPluginID == (ZuDevice::kDummySinkID >> 16)) return ZU_NotImplemented;
  if (!CZuEffectsMgr::KeyFits(ZuPluginTypeSink, in_ulCompanyID, in_ulPluginID)) return ZU_PluginNotRegistered;
  const CZuEffectsMgr::EffectTypeRecord* pRecord =
      CZuEffectsMgr::GetEffectTypeRecord(CZuEffectsMgr::GetMergedID(ZuPluginTypeSink, in_ulCompanyID, in_ulPluginID));
  if (!pRecord) return ZU_PluginNotRegistered;
  if (!pRecord->pGetDeviceListFunc) return ZU_NotImplemented;
  ZuUInt32 uCount = uMax;
  const ZURESULT e = pRecord->pGetDeviceListFunc(uCount, out_deviceDescriptions);
  // A plug-in that claims more than it was given room for is held to the room.
  if (e == ZU_Success) io_maxNumDevices = uCount < uMax ? uCount : uMax;
  return e;
}

ZURESULT GetDeviceList(ZuUniqueID in_audioDeviceShareSetID, ZuUInt32& io_maxNumDevices,
                       ZuDeviceDescription* out_deviceDescriptions) {
  if (in_audioDeviceShareSetID == 0) {
    io_maxNumDevices = 0;
    return ZU_InvalidID;
  }
  ZuPluginID key = 0;
  if (!CZuAudioDevice::FindSinkPlugin(in_audioDeviceShareSetID, key)) {
    if (in_audioDeviceShareSetID != ZuDevice::kSystemShareSet) {
      io_maxNumDevices = 0;
      return ZU_IDNotFound;
    }
    key = ZuDevice::kDefaultSinkID;
  }
  return GetDeviceList((key >> 4) & 0xFFF, key >> 16, io_maxNumDevices, out_deviceDescriptions);
}

ZURESULT RegisterAudioDeviceStatusCallback(ZuDeviceStatusCallbackFunc in_pCallback) {
  CZuOutputMgr::SetSinkCallback(in_pCallback);
  return ZU_Success;
}

ZURESULT UnregisterAudioDeviceStatusCallback() {
  CZuOutputMgr::SetSinkCallback(nullptr);
  return ZU_Success;
}

ZURESULT StartOutputCapture(const ZuOSChar* in_CaptureFileName) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (!in_CaptureFileName || !in_CaptureFileName[0]) return ZU_InvalidParameter;
  char* pCopy = CopyBytes(in_CaptureFileName, (ZuUInt32)strlen(in_CaptureFileName));
  if (!pCopy) return ZU_InsufficientMemory;
  return QueueCaptureName(pCopy);
}

ZURESULT StopOutputCapture() {
  if (!IsInitialized()) return ZU_NotInitialized;
  return QueueCaptureName(nullptr);
}

ZURESULT AddOutputCaptureMarker(const char* in_MarkerText) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (!in_MarkerText || !in_MarkerText[0]) return ZU_InvalidParameter;
  return QueueMarker(in_MarkerText, (ZuUInt32)strlen(in_MarkerText) + 1);
}

ZURESULT AddOutputCaptureBinaryMarker(const void* in_pMarkerData, ZuUInt32 in_uMarkerDataSize) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (!in_pMarkerData || in_uMarkerDataSize == 0) return ZU_InvalidParameter;
  return QueueMarker(in_pMarkerData, in_uMarkerDataSize);
}

ZURESULT RegisterCaptureCallback(ZuCaptureCallbackFunc in_pfnCallback, ZuOutputDeviceID in_idOutput, void* in_pCookie) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (!in_pfnCallback) return ZU_InvalidParameter;
  CZuFunctionCritical lock;
  ZuDevice* p = CZuOutputMgr::GetDevice(in_idOutput);
  if (!p) return ZU_DeviceNotFound;
  if (p->FindCaptureCallbackFunc(in_pfnCallback, in_pCookie)) return ZU_Success;
  ZuMemoryCaptureCallbackStruct* pRecord =
      ZuDeviceCapture::AllocMemoryRecord(in_pfnCallback, in_pCookie, p->m_uDeviceID, p->CaptureConfig());
  if (!pRecord) return ZU_InsufficientMemory;
  return p->AddCaptureCallbackStruct(pRecord);
}

ZURESULT UnregisterCaptureCallback(ZuCaptureCallbackFunc in_pfnCallback, ZuOutputDeviceID in_idOutput,
                                   void* in_pCookie) {
  if (!IsInitialized()) return ZU_NotInitialized;
  if (!in_pfnCallback) return ZU_InvalidParameter;
  CZuFunctionCritical lock;
  ZuDevice* p = CZuOutputMgr::GetDevice(in_idOutput);
  if (!p) return ZU_DeviceNotFound;
  p->RemoveCaptureCallback(in_pfnCallback, in_pCookie);
  return ZU_Success;
}

ZURESULT StartProfilerCapture(const ZuOSChar*) { return ZU_NotCompatible; }
ZURESULT StopProfilerCapture() { return ZU_NotCompatible; }

ZURESULT Suspend(bool in_bRenderAnyway, bool in_bFadeOut) {
  if (!IsInitialized()) return ZU_NotInitialized;
  const ZuUInt32 uDelay = in_bFadeOut ? (ZuUInt32)ZuAudioLibSettings::g_msPerBufferTick : 0u;
  return g_pAudioMgr->SuspendWakeup(true, in_bRenderAnyway, uDelay);
}

ZURESULT WakeupFromSuspend(ZuUInt32 in_uDelayMs) {
  if (!IsInitialized()) return ZU_NotInitialized;
  return g_pAudioMgr->SuspendWakeup(false, true, in_uDelayMs);
}

}  // namespace SoundEngine
}  // namespace ZU
