/*
 * Answers an effect plug-in's questions about the voice or bus it runs on, and holds the media it
 * reads. FetchMedia fills the data array under CZuPluginSetupLock; after that, GetPluginMedia only
 * looks an index up and narrows the medium to the plug-in's part. When a bank slot or a block of
 * media data is about to go, the notify calls try to move the plug-in to another loaded copy and
 * otherwise tell the caller to drop it. The voice context falls back to defaults when its voice,
 * connection or device is absent, while the bus context forwards most calls to its CZuBusFX.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuEffectContext.h"

#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFileParserBase.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusFX.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuGlobalLock.h"
#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "ZU/SoundEngine/Common/ZuOfflineRendering.h"

namespace {

// Bounds the walk over a bus's media list.
const ZuUInt32 kMaxBusMedia = 0xFFFF;

// The plug-in data inside a held medium; false when the wrapper cannot be read.
bool NarrowToPluginData(ZuUInt8* in_pData, ZuUInt32 in_uSize, ZuUInt8*& out_rpData, ZuUInt32& out_rSize) {
  // The parser gets the whole medium through the same two variables that it rewrites, so a failure
  // has to clear them, or the caller could be left with a pointer to the unread wrapper.
  out_rpData = in_pData;
  out_rSize = in_uSize;
  if (ZuFileParser::GetPluginMediaData(out_rpData, out_rSize)) return true;
  out_rpData = nullptr;
  out_rSize = 0;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

void ZuDataReferenceArray::Term() {
  // The references go back first: once m_items is freed, there is no way left to reach them.
  for (Item& i : m_items) i.item.mediaRef.Release();
  m_items.Term();
}

ZuDataReference* ZuDataReferenceArray::Exists(ZuUInt32 in_uDataIndex) const {
  for (Item& i : m_items)
    if (i.key == in_uDataIndex) return &i.item;
  return nullptr;
}

// Reuses the index's entry when there is one, so an index has at most one entry. The medium is
// asked for again even then, and uSourceID follows the new source. The result points into m_items,
// so a later append or erase can make it stale.
ZuDataReference* ZuDataReferenceArray::AcquireData(ZuUInt32 in_uDataIndex, ZuUInt32 in_uSourceID) {
  ZuDataReference* pRef = Exists(in_uDataIndex);
  if (!pRef) {
    Item* pItem = m_items.AddLast();
    if (!pItem) return nullptr;
    pItem->key = in_uDataIndex;
    pItem->item.uSourceID = in_uSourceID;
    pRef = &pItem->item;
  }
  if (g_pBankManager) g_pBankManager->GetMedia(in_uSourceID, SrcTypeMemory, pRef->mediaRef);
  if (pRef->mediaRef.HasData()) {
    pRef->uSourceID = in_uSourceID;
    return pRef;
  }
  // An entry without data must not stay, or Exists would report the index as held. Erase takes a
  // position, so the entry is found again by its key, and pRef must not be used after it.
  pRef->mediaRef.Release();
  for (ZuUInt32 i = 0; i < m_items.Length(); ++i) {
    if (m_items[i].key != in_uDataIndex) continue;
    m_items.Erase(i);
    break;
  }
  return nullptr;
}

// Asks the bank manager for the same source ID again and compares data pointers: an equal pointer
// means that only the departing copy was found. The conditions run left to right, so RelocateMedia
// is reached only when both copies have been narrowed to plug-in data.
bool ZuDataReferenceArray::FindAlternateMedia(ZuDataReference& io_ref, IZuPlugin* in_pPlugin) {
  if (!in_pPlugin || !in_pPlugin->SupportMediaRelocation() || !g_pBankManager) return false;
  ZuMediaRef newRef;
  g_pBankManager->GetMedia(io_ref.uSourceID, SrcTypeMemory, newRef);
  ZuUInt8 *pNew, *pOld;
  ZuUInt32 uNew, uOld;
  // The copy that is going is no alternate.
  if (newRef.HasData() && newRef.pDataPtr != io_ref.mediaRef.pDataPtr &&
      NarrowToPluginData(newRef.pDataPtr, newRef.uDataSize, pNew, uNew) &&
      NarrowToPluginData(io_ref.mediaRef.pDataPtr, io_ref.mediaRef.uDataSize, pOld, uOld) &&
      in_pPlugin->RelocateMedia(pNew, pOld) == ZU_Success) {
    // The old copy is released only now, because RelocateMedia was handed a pointer into it.
    // newRef is not released on this path, since the entry takes over its reference.
    io_ref.mediaRef.Release();
    io_ref.mediaRef = newRef;
    return true;
  }
  // The entry keeps its old medium here, so whatever GetMedia put in newRef is given back.
  newRef.Release();
  return false;
}

// Stops at the first entry that cannot be moved; entries before it may already hold their new
// copy. If entries 0 and 2 match the slot and only 0 can be moved, the loop passes 0 and returns
// true at 2.
bool ZuDataReferenceArray::NotifySlotUnloading(const CZuUsageSlot* in_pSlot, IZuPlugin* in_pPlugin) {
  for (Item& i : m_items) {
    if (i.item.mediaRef.pUsageSlot != in_pSlot) continue;
    if (!FindAlternateMedia(i.item, in_pPlugin)) return true;
  }
  return false;
}

// Matches by data pointer instead of by slot. With in_bAllowRelocate false, the first match
// returns true without asking the plug-in.
bool ZuDataReferenceArray::NotifyMediaUnloading(const ZuUInt8* in_pData, IZuPlugin* in_pPlugin,
                                                bool in_bAllowRelocate) {
  for (Item& i : m_items) {
    if (i.item.mediaRef.pDataPtr != in_pData) continue;
    if (!in_bAllowRelocate || !FindAlternateMedia(i.item, in_pPlugin)) return true;
  }
  return false;
}

void ZuDataReferenceArray::GetPluginMedia(ZuUInt32 in_uDataIndex, ZuUInt8*& out_rpData, ZuUInt32& out_rDataSize) const {
  const ZuDataReference* pRef = Exists(in_uDataIndex);
  if (!pRef || !pRef->mediaRef.HasData()) {
    out_rpData = nullptr;
    out_rDataSize = 0;
    return;
  }
  // The result needs no check, because a failed read has already set both outputs to null and 0.
  NarrowToPluginData(pRef->mediaRef.pDataPtr, pRef->mediaRef.uDataSize, out_rpData, out_rDataSize);
}

// ---------------------------------------------------------------------------------------------------

ZU::IZuGlobalPluginContext* CZuEffectContextBase::GlobalContext() const {
  return ZU::SoundEngine::GetGlobalPluginContext();
}

ZU::IZuProcessorFeatures* CZuEffectContextBase::GetProcessorFeatures() {
  return ZU::ZuRuntimeEnvironmentMgr::Instance();
}

bool CZuEffectContextBase::IsRenderingOffline() const { return OfflineRendering::IsEnabled(); }

namespace {

// Media are acquired under the global lock. A voice or bus job of the frame (on a host worker too)
// is already under the frame thread's hold of it, and locking it there would wait for the frame to
// end: such a job takes the lock's job ownership instead, one at a time with the frame's locked jobs.
bool EnterJobOwnership() {
  // A thread that already owns the global lock needs no job ownership, and the false kept in
  // m_bJob makes the destructor end none.
  if (!ZU::JobMgr::CurrentThreadRunsJob() || g_globalLock.IsOwnedByCurrentThread()) return false;
  ZU::JobMgr::Internal::StartJobWithGlobalLock();
  return true;
}

}  // namespace

// The class declares m_bJob before m_lock, so job ownership is taken before the lock member is
// constructed. Keep the two members in that order.
CZuPluginSetupLock::CZuPluginSetupLock() : m_bJob(EnterJobOwnership()) {}

// The body runs before the members are destroyed, so job ownership ends before m_lock goes.
CZuPluginSetupLock::~CZuPluginSetupLock() {
  if (m_bJob) ZU::JobMgr::Internal::EndJobWithGlobalLock();
}

// Judges the outcome by what the array holds afterwards. With a media count of 2 and only index 0
// loaded, the loop stops at index 1 with ZU_FormatNotReady, and index 0 stays held. A null effect
// needs no media and succeeds.
ZURESULT CZuEffectContextBase::FetchMedia(CZuFxBase* in_pFx, bool in_bFromBus) {
  if (!in_pFx) return ZU_Success;
  CZuPluginSetupLock lock;
  in_pFx->FetchDataArray(m_dataArray, in_bFromBus);
  for (ZuUInt32 i = 0; i < in_pFx->GetMediaCount(); ++i) {
    const ZuDataReference* pRef = m_dataArray.Exists(i);
    if (!pRef || !pRef->mediaRef.HasData()) return ZU_FormatNotReady;
  }
  return ZU_Success;
}

bool CZuEffectContextBase::NotifySlotUnloading(CZuUsageSlot* in_pSlot, IZuPlugin* in_pPlugin) {
  return m_dataArray.NotifySlotUnloading(in_pSlot, in_pPlugin);
}

bool CZuEffectContextBase::NotifyMediaUnloading(ZuUInt8* in_pData, IZuPlugin* in_pPlugin, bool in_bAllowRelocate) {
  return m_dataArray.NotifyMediaUnloading(in_pData, in_pPlugin, in_bAllowRelocate);
}

void CZuEffectContextBase::GetHeldPluginMedia(ZuUInt32 in_uDataIndex, ZuUInt8*& out_rpData,
                                              ZuUInt32& out_rDataSize) const {
  m_dataArray.GetPluginMedia(in_uDataIndex, out_rpData, out_rDataSize);
}

// ---------------------------------------------------------------------------------------------------

ZU::IZuGameObjectPluginInfo* CZuInsertFXContext::GetGameObjectInfo() { return m_pCbx; }

// A voice context names no output: both values are zeroed and the result is an error, so callers
// must look at the result.
ZURESULT CZuInsertFXContext::GetOutputID(ZuUInt64& out_uOutputID, ZuPluginID& out_uDeviceType) const {
  out_uOutputID = 0;
  out_uDeviceType = 0;
  return ZU_NotCompatible;
}

void CZuInsertFXContext::GetPluginMedia(ZuUInt32 in_dataIndex, ZuUInt8*& out_rpData, ZuUInt32& out_rDataSize) {
  GetHeldPluginMedia(in_dataIndex, out_rpData, out_rDataSize);
}

void CZuInsertFXContext::GetPluginCustomGameData(void*& out_rpData, ZuUInt32& out_rDataSize) {
  out_rpData = nullptr;
  out_rDataSize = 0;
}

// Without a voice the gain is 1, the linear value of 0 dB, which leaves levels unchanged.
ZuReal32 CZuInsertFXContext::GetDownstreamGain() {
  return m_pCbx ? ZuMath::dBToLin(m_pCbx->m_fDownstreamGainDB) : 1.f;
}

// Takes the configuration from the voice's first direct connection. It fails with a default
// configuration while there is no connection or the connection has no output bus.
ZURESULT CZuInsertFXContext::GetParentChannelConfig(ZuChannelConfig& out_channelConfig) const {
  const ZuMixConnection* pConnection = m_pCbx ? m_pCbx->GetFirstDirectConnection() : nullptr;
  if (!pConnection || !pConnection->GetOutputBus()) {
    out_channelConfig = ZuChannelConfig();
    return ZU_Fail;
  }
  out_channelConfig = pConnection->GetOutputConfig();
  return ZU_Success;
}

ZuUniqueID CZuInsertFXContext::GetAudioNodeID() const { return m_pCbx ? m_pCbx->GetSoundID() : 0; }

// Follows the first direct connection to its bus, and the bus context to the device. Both outputs
// are reset up front, so a break anywhere in that chain returns ZU_Fail with defaults instead of
// old values.
ZURESULT CZuInsertFXContext::GetSinkChannelConfig(ZuChannelConfig& out_sinkConfig,
                                                  Zu3DAudioSinkCapabilities& out_3dAudioCaps) const {
  out_sinkConfig = ZuChannelConfig();
  out_3dAudioCaps = Zu3DAudioSinkCapabilities();
  const ZuMixConnection* pConnection = m_pCbx ? m_pCbx->GetFirstDirectConnection() : nullptr;
  ZuVPL* pBus = pConnection ? pConnection->GetOutputBus() : nullptr;
  const ZuDevice* pDevice = pBus ? CZuOutputMgr::FindDevice(pBus->GetBusContext()) : nullptr;
  if (!pDevice) return ZU_Fail;
  out_sinkConfig = pDevice->m_speakerConfig;
  out_3dAudioCaps = pDevice->m_3DAudioCaps;
  return ZU_Success;
}

ZU::IZuVoicePluginInfo* CZuInsertFXContext::GetVoiceInfo() { return m_pCbx; }

// Only the count is written; the other fields of io_objects stay as the caller left them.
void CZuInsertFXContext::GetOutputObjects(ZuAudioObjects& io_objects) { io_objects.uNumObjects = 0; }

// ---------------------------------------------------------------------------------------------------

ZU::IZuGameObjectPluginInfo* CZuBusFXContext::GetGameObjectInfo() { return m_pBusFX; }

// m_pBusFX is used without a null check here and in the other forwarding methods, so a bus context
// must be built with a valid one. m_pBuxCtx, in contrast, may be null.
ZURESULT CZuBusFXContext::GetOutputID(ZuUInt64& out_uOutputID, ZuPluginID& out_uDeviceType) const {
  m_pBusFX->_GetOutputID(out_uOutputID, out_uDeviceType);
  return ZU_Success;
}

void CZuBusFXContext::GetPluginMedia(ZuUInt32 in_dataIndex, ZuUInt8*& out_rpData, ZuUInt32& out_rDataSize) {
  GetHeldPluginMedia(in_dataIndex, out_rpData, out_rDataSize);
}

void CZuBusFXContext::GetPluginCustomGameData(void*& out_rpData, ZuUInt32& out_rDataSize) {
  m_pBusFX->GetPluginCustomGameDataForInsertFx(m_uFXIndex, out_rpData, out_rDataSize);
}

ZuReal32 CZuBusFXContext::GetDownstreamGain() { return ZuMath::dBToLin(m_pBusFX->m_fDownstreamGainDB); }

ZURESULT CZuBusFXContext::GetParentChannelConfig(ZuChannelConfig& out_channelConfig) const {
  return m_pBusFX->GetParentChannelConfig(out_channelConfig);
}

// ID 0 stands for a context built without a bus context.
ZuUniqueID CZuBusFXContext::GetAudioNodeID() const { return m_pBuxCtx ? m_pBuxCtx->ID() : 0; }

ZURESULT CZuBusFXContext::GetSinkChannelConfig(ZuChannelConfig& out_sinkConfig,
                                               Zu3DAudioSinkCapabilities& out_3dAudioCaps) const {
  return m_pBusFX->GetSinkChannelConfig(out_sinkConfig, out_3dAudioCaps);
}

bool CZuBusFXContext::IsSendModeEffect() const { return m_pBuxCtx && m_pBuxCtx->IsAuxBus(); }

ZU::IZuMixerPluginContext* CZuBusFXContext::GetMixerCtx() { return m_pBusFX; }

ZURESULT CZuBusFXContext::CreateOutputObjects(ZuChannelConfig in_channelConfig, ZuAudioObjects& io_objects) {
  return m_pBusFX->CreateOutputObjects(m_uFXIndex, in_channelConfig, io_objects);
}

void CZuBusFXContext::GetOutputObjects(ZuAudioObjects& io_objects) {
  m_pBusFX->GetOutputObjects(m_uFXIndex, io_objects);
}

// The cast keeps 16 bits, so the frame length is exact only up to 65535 samples.
ZuUInt16 CZuBusFXContext::GetMaxBufferLength() const { return (ZuUInt16)ZuAudioLibSettings::g_uNumSamplesPerFrame; }

ZURESULT CZuBusFXContext::_Compute3DPositioning(const ZuWorldTransform& in_emitter, ZuReal32 in_fCenterPerc,
                                                ZuReal32 in_fSpread, ZuReal32 in_fFocus, ZuReal32* io_pVolumes,
                                                ZuChannelConfig in_inputConfig, ZuChannelMask in_uOutputMask,
                                                ZuChannelConfig in_outputConfig) {
  return m_pBusFX->_Compute3DPositioning(in_emitter, in_fCenterPerc, in_fSpread, in_fFocus, io_pVolumes,
                                        in_inputConfig, in_uOutputMask, in_outputConfig);
}

ZURESULT CZuBusFXContext::ComputeSpeakerVolumesDirect(ZuChannelConfig in_inputConfig,
                                                      ZuChannelConfig in_outputConfig, ZuReal32 in_fCenterPerc,
                                                      ZuReal32* out_pVolumes) {
  return m_pBusFX->ComputeSpeakerVolumesDirect(in_inputConfig, in_outputConfig, in_fCenterPerc, out_pVolumes);
}

// Hides the base class's FetchMedia and returns no result. The effect's own list is fetched first,
// then the bus is asked for data index 0, 1, 2 and so on. If it names media for 0 and 1 and
// answers 0xFFFFFFFF for 2, the walk ends there. Without a bus context only the effect's list is
// fetched.
void CZuBusFXContext::FetchMedia(CZuFxBase* in_pFx, bool in_bFromBus) {
  CZuPluginSetupLock lock;
  if (in_pFx) in_pFx->FetchDataArray(m_dataArray, in_bFromBus);
  if (!m_pBuxCtx) return;
  for (ZuUInt32 uIndex = 0; uIndex < kMaxBusMedia; ++uIndex) {
    ZuUInt32 mediaID;
    m_pBuxCtx->GetFXDataID(m_uFXIndex, uIndex, mediaID);
    if (mediaID == 0xFFFFFFFFu) break;
    // An index that the effect's list already filled is kept as it is. A medium that cannot be
    // acquired leaves no entry and does not end the walk; GetPluginMedia then gives null and 0 for
    // that index.
    if (!m_dataArray.Exists(uIndex)) m_dataArray.AcquireData(uIndex, mediaID);
  }
}
