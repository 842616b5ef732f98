/*
 * Runs a source plug-in as the sample generator at the head of a voice. StartStream looks up the
 * settings, and StartWith fetches their media, creates the plug-in, clones its parameters, then
 * calls Init and Reset in that order. Once that has succeeded, each GetBuffer call lets the
 * plug-in execute into one reusable buffer, while seeks, skips and loop stops go straight to the
 * plug-in. m_pluginParams.pEffect is the shared state: null means no plug-in runs, and the
 * transport methods test it first. StopStream undoes a start at whatever step it ended but keeps
 * the media table, which the destructor and RestartSourcePlugin drop separately.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuSrcPhysModel.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuCustomPluginDataStore.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuGameObjectPluginInfo.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuCallback.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

// Codec 4 (Vorbis) of company 0: the codec whose grains source plug-ins decode.
const ZuUInt32 kGrainCodecKey = 0x40001;
// Mono, standard configuration, centre speaker.
const ZuUInt32 kMonoCentre = 0x4101;

// A float that may be anything (a plug-in's duration, a percentage) as a sample offset.
ZuUInt32 ToSampleOffset(ZuReal64 in_f) {
  // The negated test also sends NaN to 0, which a plain "in_f <= 0.0" would let through to the
  // cast.
  if (!(in_f > 0.0)) return 0;
  // Converting a double beyond the 32-bit range is undefined in C++, so larger values, infinity
  // included, stop at the maximum first.
  return in_f >= 4294967295.0 ? 0xFFFFFFFFu : (ZuUInt32)in_f;
}

}  // namespace

CZuSrcPhysModel::CZuSrcPhysModel(CZuPBI* in_pCtx)
    : CZuVPLSrcNode(in_pCtx), m_AudioFormat(), m_pOutputBuffer(nullptr), m_uOutputBytes(0),
      m_pProducing(nullptr), m_bSkippingTime(false) {
  m_AudioFormat.SetAll(0, ZuChannelConfig(), 0, 0, 0, 0);
}

CZuSrcPhysModel::~CZuSrcPhysModel() {
  // The plug-in goes before the media table, because GetPluginMedia hands it pointers out of that
  // table.
  StopStream();
  m_dataArray.Term();
}

CZuVPLSrcNode* CZuSrcPhysModel::Create(CZuPBI* in_pCtx) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(CZuSrcPhysModel));
  return p ? ::new (p) CZuSrcPhysModel(in_pCtx) : nullptr;
}

CZuFxCustom* CZuSrcPhysModel::LookUpSettings() const {
  const ZuSrcTypeInfo* pSrc = m_pCtx ? m_pCtx->GetSrcTypeInfo() : nullptr;
  // A result other than null therefore proves that m_pCtx is set, which StartWith relies on when
  // it dereferences it.
  if (!pSrc || !g_pIndex) return nullptr;
  return g_pIndex->GetPtrAndAddRef<CZuFxCustom>(pSrc->mediaInfo.sourceID);
}

ZURESULT CZuSrcPhysModel::StartStream(ZuUInt8*, ZuUInt32) {
  CZuFxCustom* pFx = LookUpSettings();
  if (!pFx) {
    StopStream();
    return ZU_Fail;
  }
  // The reference taken by the lookup is held over the whole start, so the settings stay alive
  // while their media are fetched and their parameters cloned. It is dropped on success and
  // failure alike.
  const ZURESULT eResult = StartWith(pFx);
  pFx->Release();
  return eResult;
}

// Expects that no plug-in is held: pEffect is overwritten without terminating an earlier one, so a
// restart calls StopStream first.
ZURESULT CZuSrcPhysModel::StartWith(CZuFxCustom* in_pFx) {
  IZuPlugin* pPlugin = nullptr;
  ZuPluginInfo info;
  {
    // The lock covers the media fetch and the creation of the plug-in, and ends with this block,
    // before the parameters are cloned and Init runs.
    CZuPluginSetupLock lock;
    const ZURESULT eMedia = in_pFx->FetchDataArray(m_dataArray, false);
    if (eMedia == ZU_FormatNotReady) {
      // The voice tries again while the media load.
      m_bWaitForBuffering = m_pCtx->m_bRequiresPreBuffering;
      // Nothing has been created yet, so this path returns without StopStream and leaves the node
      // ready for another StartStream.
      return ZU_FormatNotReady;
    }
    if (eMedia != ZU_Success) {
      StopStream();
      return eMedia;
    }
    m_pluginParams.fxID = in_pFx->GetFXID();
    const ZURESULT eAlloc = CZuEffectsMgr::Alloc(m_pluginParams.fxID, pPlugin, info);
    // A reported success with a null plug-in also counts as a failure and becomes ZU_Fail, so that
    // the caller never sees ZU_Success without a plug-in.
    if (eAlloc != ZU_Success || !pPlugin) {
      StopStream();
      return eAlloc != ZU_Success ? eAlloc : ZU_Fail;
    }
  }
  // Owned from here: StopStream terminates it whatever fails next.
  m_pluginParams.pEffect = static_cast<IZuSourcePlugin*>(pPlugin);
  // The plug-in must be of the source type before anything but Term is called on it. When this
  // check or the clone fails, StopStream calls Term on a plug-in whose Init never ran.
  if (CZuEffectsMgr::ValidatePluginInfo(m_pluginParams.fxID, ZuPluginTypeSource, info) !=
          ZU::Monitor::ErrorCode_NoError ||
      !m_pluginParams.Clone(in_pFx, m_pCtx)) {
    StopStream();
    return ZU_Fail;
  }
  const ZuChannelConfig mono = ZU::ChannelConfig::Deserialize(kMonoCentre);
  // This is the format offered to Init: mono 32-bit float planes at the pipeline rate. The plug-in
  // may change it, so everything later reads m_AudioFormat rather than these values.
  m_AudioFormat.SetAll(ZuAudioLibSettings::g_pipelineCoreFrequency, mono, 32, 4, ZU_FLOAT, ZU_NONINTERLEAVED);
  // Passing this as the context lets the plug-in call back during Init, for example for its media,
  // which is why the media table and the parameters are filled beforehand.
  ZURESULT eResult = m_pluginParams.pEffect->Init(&ZuFXMemAlloc::m_instanceLower, this, m_pluginParams.pParam,
                                                  m_AudioFormat);
  // A format without channels or sample rate is refused even if Init succeeded: buffer sizes and
  // seek offsets are computed from these two values.
  if (eResult == ZU_Success && (m_AudioFormat.GetNumChannels() == 0 || m_AudioFormat.uSampleRate == 0))
    eResult = ZU_Fail;
  if (eResult == ZU_Success) {
    // The block align follows the final channel count: a plug-in that switched to stereo but left
    // the offered 4 gets 4 * 2 = 8. Interleaved formats keep what the plug-in set.
    if (m_AudioFormat.uInterleaveID == ZU_NONINTERLEAVED) m_AudioFormat.uBlockAlign = 4 * m_AudioFormat.GetNumChannels();
    eResult = m_pluginParams.pEffect->Reset();
  }
  // One exit for a failed Init, an unusable format and a failed Reset.
  if (eResult != ZU_Success) {
    StopStream();
    return eResult;
  }
  // Published only after a complete start. ChangeSourcePosition takes its sample rate from this
  // copy.
  m_pCtx->m_sMediaFormat = m_AudioFormat;
  return ZU_Success;
}

void CZuSrcPhysModel::FreeOutputBuffer() {
  if (m_pOutputBuffer) ZU::MemoryMgr::Free(ZuMemID_Processing, m_pOutputBuffer);
  m_pOutputBuffer = nullptr;
  // The size must go to zero with the pointer, since GetBuffer allocates only when a pull needs
  // more than m_uOutputBytes.
  m_uOutputBytes = 0;
}

void CZuSrcPhysModel::StopStream() {
  FreeOutputBuffer();
  if (m_pluginParams.pEffect) {
    // Term comes before the parameters are released, because Init gave the plug-in a pointer to
    // them. Clearing pEffect lets StopStream be called again without a second Term.
    m_pluginParams.pEffect->Term(&ZuFXMemAlloc::m_instanceLower);
    m_pluginParams.pEffect = nullptr;
  }
  m_pluginParams.Term();
}

void CZuSrcPhysModel::GetBuffer(ZuVPLState& io_state) {
  IZuSourcePlugin* pPlugin = m_pluginParams.pEffect;
  if (!pPlugin) {
    io_state.ResetPipelineBuffer();
    io_state.result = ZU_Fail;
    return;
  }
  const ZuUInt16 uFrames = io_state.uMaxFrames;
  // A pull for no frames ends here with ZU_NoMoreData, and the plug-in is not executed.
  if (uFrames == 0) {
    io_state.result = ZU_NoMoreData;
    return;
  }
  // Planes of whole channels whatever the block align the plug-in left.
  const ZuUInt32 uPlanesBytes = 4 * m_AudioFormat.GetNumChannels();
  // Takes the larger of the two sizes. A stereo format with a block align of 4 still gets 8 bytes
  // per frame, so 512 frames need 4096 bytes.
  const ZuUInt32 uFrameBytes =
      m_AudioFormat.GetBlockAlign() > uPlanesBytes ? m_AudioFormat.GetBlockAlign() : uPlanesBytes;
  const ZuUInt32 uBytes = uFrames * uFrameBytes;
  // The buffer only grows; a smaller pull reuses it. Old contents are not carried over, so the old
  // block is freed before the new one is requested. If that fails, the recorded size is already
  // zero and the next pull tries again.
  if (uBytes > m_uOutputBytes) {
    FreeOutputBuffer();
    m_pOutputBuffer = static_cast<ZuReal32*>(ZU::MemoryMgr::Malign(ZuMemID_Processing, uBytes, 16));
    if (!m_pOutputBuffer) {
      io_state.ResetPipelineBuffer();
      io_state.result = ZU_Fail;
      return;
    }
    m_uOutputBytes = uBytes;
  }
  io_state.pData = m_pOutputBuffer;
  io_state.channelConfig = m_AudioFormat.channelConfig;
  // A plug-in that leaves eState alone thus reports ZU_DataNeeded as the result of the pull.
  io_state.eState = ZU_DataNeeded;
  io_state.uMaxFrames = uFrames;
  io_state.uValidFrames = 0;
  // Set just around Execute, so that Buffer() gives the marker service the state being filled and
  // null at other times.
  m_pProducing = &io_state;
  pPlugin->Execute(&io_state);
  m_pProducing = nullptr;
  // The chain reads no further than the planes hold.
  if (io_state.uValidFrames > uFrames) io_state.uValidFrames = uFrames;
  // The plug-in could write to the state, so the capacity and the data pointer are put back to
  // this node's own before the chain reads them.
  io_state.uMaxFrames = uFrames;
  io_state.pData = m_pOutputBuffer;
  io_state.result = io_state.eState;
}

ZURESULT CZuSrcPhysModel::TimeSkip(ZuUInt32& io_uFrames) {
  if (!m_pluginParams.pEffect) return ZU_DataReady;
  // The flag spans the base-class fallback too, so IsVirtual answers true whichever route skips
  // the time. It has to be cleared before the single return below.
  m_bSkippingTime = true;
  ZURESULT eResult = m_pluginParams.pEffect->TimeSkip(io_uFrames);
  // A plug-in without its own skip answers ZU_NotImplemented, and the general source-node skip
  // takes over.
  if (eResult == ZU_NotImplemented) eResult = CZuVPLSrcNode::TimeSkip(io_uFrames);
  m_bSkippingTime = false;
  return eResult;
}

CZuMarkersQueue* CZuSrcPhysModel::PendingMarkers() const {
  return m_pCtx && m_pCtx->m_pCbx ? &m_pCtx->m_pCbx->m_PendingMarkers : nullptr;
}

bool CZuSrcPhysModel::NotifiesMarkers() const { return m_pCtx && (m_pCtx->GetRegisteredNotif() & ZU_Marker) != 0; }

void CZuSrcPhysModel::VirtualOn(ZuVirtualQueueBehavior in_eBehavior) {
  // Any other behaviour leaves the plug-in at the position it had reached.
  if (in_eBehavior == ZuVirtualQueueBehavior_FromBeginning && m_pluginParams.pEffect) m_pluginParams.pEffect->Reset();
}

ZURESULT CZuSrcPhysModel::ChangeSourcePosition() {
  if (!m_pCtx) return ZU_Fail;
  const ZuUInt32 uRate = m_pCtx->m_sMediaFormat.uSampleRate;
  ZuUInt32 uOffset;
  // A relative seek scales the duration, taken as milliseconds, by the fraction: at 48000 Hz, 2000
  // ms and 0.5 give sample 48000.
  if (m_pCtx->m_bSeekRelativeToDuration)
    uOffset = ToSampleOffset((ZuReal64)uRate * 0.001 * (ZuReal64)GetDuration() * (ZuReal64)m_pCtx->m_fSeekPercent);
  else {
    const ZuUInt32 uEngineRate = ZuAudioLibSettings::g_pipelineCoreFrequency;
    // An absolute position counts samples at the engine rate and is converted to the source rate:
    // 96000 at 48000 Hz becomes 48000 for a 24000 Hz source. The product of two 32-bit values
    // needs the 64-bit type.
    const ZuUInt64 u = uEngineRate ? (ZuUInt64)m_pCtx->m_uSeekPosition * uRate / uEngineRate : 0;
    uOffset = u > 0xFFFFFFFFu ? 0xFFFFFFFFu : (ZuUInt32)u;
  }
  // The request is consumed before the seek is tried, so a failed seek, or one without a plug-in,
  // does not leave m_bSeekDirty set.
  m_pCtx->m_uSeekPosition = 0;
  m_pCtx->m_bSeekRelativeToDuration = 0;
  m_pCtx->m_bSeekDirty = 0;
  m_pCtx->m_bSnapSeekToMarker = 0;
  return m_pluginParams.pEffect ? m_pluginParams.pEffect->Seek(uOffset) : ZU_Fail;
}

ZuReal32 CZuSrcPhysModel::GetDuration() const {
  return m_pluginParams.pEffect ? m_pluginParams.pEffect->GetDuration() : 0.f;
}

ZuReal32 CZuSrcPhysModel::GetAnalyzedEnvelope(ZuUInt32) {
  if (!m_pluginParams.pEffect) return 0.f;
  // The tiny offset keeps the argument above zero when the envelope is silent, as zero has no
  // logarithm.
  return ZuMath::FastLinTodB(m_pluginParams.pEffect->GetEnvelope() + 1e-38f);
}

ZURESULT CZuSrcPhysModel::StopLooping() {
  return m_pluginParams.pEffect ? m_pluginParams.pEffect->StopLooping() : ZU_Fail;
}

bool CZuSrcPhysModel::NotifySlotUnloading(const CZuUsageSlot* in_pSlot) {
  // The media table gets the current plug-in along with the slot; the pointer is null while none
  // runs.
  return m_dataArray.NotifySlotUnloading(in_pSlot, m_pluginParams.pEffect);
}

bool CZuSrcPhysModel::NotifyMediaUnloading(const ZuUInt8* in_pData, bool in_bAllowRelocate) {
  return m_dataArray.NotifyMediaUnloading(in_pData, m_pluginParams.pEffect, in_bAllowRelocate);
}

ZURESULT CZuSrcPhysModel::RestartSourcePlugin(ZuUInt32 in_uSourceID) {
  CZuFxCustom* pFx = LookUpSettings();
  if (!pFx) return ZU_IDNotFound;
  const bool bUsed = pFx->IsUsingMedia(in_uSourceID);
  // The lookup's reference can go already, because StartStream takes its own.
  pFx->Release();
  // Media this plug-in does not use leave it running untouched.
  if (!bUsed) return ZU_PartialSuccess;
  StopStream();
  // Dropped only after the plug-in has stopped, so the new start fetches into an emptied table. If
  // the media are not ready, StartStream returns ZU_FormatNotReady and the voice has no plug-in
  // until a later start.
  m_dataArray.Term();
  return StartStream(nullptr, 0);
}

// ---------------------------------------------------------------------------------------------------
// The plug-in's context

void* CZuSrcPhysModel::GetOutputBusNode() {
  const CZuVPLSrcCbxNode* pVoice = m_pCtx ? m_pCtx->m_pCbx : nullptr;
  // Only the first direct connection is considered; a voice without a chain or a connection yields
  // null.
  const ZuMixConnection* pConnection = pVoice ? pVoice->GetFirstDirectConnection() : nullptr;
  return pConnection ? pConnection->GetOutputBus() : nullptr;
}

IZuGrainCodec* CZuSrcPhysModel::AllocGrainCodec() { return CZuEffectsMgr::AllocGrainCodec(kGrainCodecKey); }

void CZuSrcPhysModel::FreeGrainCodec(IZuGrainCodec* in_pCodec) {
  if (in_pCodec) CZuEffectsMgr::FreeGrainCodec(in_pCodec);
}

ZuInt16 CZuSrcPhysModel::GetNumLoops() const { return m_pCtx ? m_pCtx->m_LoopCount : 1; }

void* CZuSrcPhysModel::GetCookie() const {
  return g_pPlayingMgr && m_pCtx ? g_pPlayingMgr->GetCookie(m_pCtx->GetPlayingID()) : nullptr;
}

ZuMIDIEvent CZuSrcPhysModel::GetMidiEvent() const {
  if (m_pCtx) return m_pCtx->m_midiEvent;
  return ZuMidiEventEx();
}

ZU::IZuGlobalPluginContext* CZuSrcPhysModel::GlobalContext() const { return ZU::SoundEngine::GetGlobalPluginContext(); }

ZuUInt16 CZuSrcPhysModel::GetMaxBufferLength() const { return (ZuUInt16)ZuAudioLibSettings::g_uNumSamplesPerFrame; }

ZURESULT CZuSrcPhysModel::GetOutputID(ZuUInt64&, ZuPluginID&) const { return ZU_NotCompatible; }

void CZuSrcPhysModel::GetPluginMedia(ZuUInt32 in_dataIndex, ZuUInt8*& out_rpData, ZuUInt32& out_rDataSize) {
  m_dataArray.GetPluginMedia(in_dataIndex, out_rpData, out_rDataSize);
}

void CZuSrcPhysModel::GetPluginCustomGameData(void*& out_rpData, ZuUInt32& out_rDataSize) {
  // The data are looked up by game object and plug-in ID. Without a game object the key is
  // ZU_INVALID_GAME_OBJECT.
  ZuCustomPluginDataStore::GetPluginCustomGameData(0, GetGameObjectID(), m_pluginParams.fxID, out_rpData,
                                                   out_rDataSize);
}

// Fails in agreement with CanPostMonitorData, which returns false.
ZURESULT CZuSrcPhysModel::PostMonitorData(void*, ZuUInt32) { return ZU_Fail; }

ZURESULT CZuSrcPhysModel::PostMonitorMessage(const char*, ZuUInt32) { return ZU_Fail; }

ZURESULT CZuSrcPhysModel::GetParentChannelConfig(ZuChannelConfig& out_channelConfig) const {
  // The output is reset even though the call fails, so a plug-in that ignores the result reads a
  // default configuration.
  out_channelConfig = ZuChannelConfig();
  return ZU_Fail;
}

ZURESULT CZuSrcPhysModel::GetSinkChannelConfig(ZuChannelConfig& out_sinkConfig,
                                               Zu3DAudioSinkCapabilities& out_3dAudioCaps) const {
  out_sinkConfig = ZuChannelConfig();
  out_3dAudioCaps = Zu3DAudioSinkCapabilities();
  return ZU_Fail;
}

ZU::IZuProcessorFeatures* CZuSrcPhysModel::GetProcessorFeatures() { return ZU::ZuRuntimeEnvironmentMgr::Instance(); }

ZuPlayingID CZuSrcPhysModel::GetPlayingID() const { return m_pCtx ? m_pCtx->GetPlayingID() : 0; }

ZuPriority CZuSrcPhysModel::GetPriority() const {
  return m_pCtx ? (ZuPriority)m_pCtx->m_PriorityInfoCurrent.GetCurrent() : 0;
}

ZuPriority CZuSrcPhysModel::ComputePriorityWithDistance(ZuReal32 in_fDistance) const {
  return m_pCtx ? (ZuPriority)m_pCtx->ComputePriorityWithDistance(in_fDistance) : 0;
}

ZuUniqueID CZuSrcPhysModel::GetAudioNodeID() const { return m_pCtx ? m_pCtx->GetSoundID() : 0; }

ZuGameObjectID CZuSrcPhysModel::GetGameObjectID() const {
  const CZuRegisteredObj* p = m_pCtx ? m_pCtx->GetGameObjectPtr() : nullptr;
  return p ? p->ID() : ZU_INVALID_GAME_OBJECT;
}

// The game-object queries from here on hand m_pCtx over as it is, null included, unlike the
// getters above that test it first.
ZuUInt32 CZuSrcPhysModel::GetNumEmitterListenerPairs() const { return ZuGameObjectInfo::NumEmitterListenerPairs(m_pCtx); }

ZURESULT CZuSrcPhysModel::GetEmitterListenerPair(ZuUInt32 in_uIndex, ZuEmitterListenerPair& out_pair) const {
  return ZuGameObjectInfo::EmitterListenerPair(m_pCtx, in_uIndex, out_pair);
}

ZuUInt32 CZuSrcPhysModel::GetNumGameObjectPositions() const { return ZuGameObjectInfo::NumPositions(m_pCtx); }

ZU::SoundEngine::MultiPositionType CZuSrcPhysModel::GetGameObjectMultiPositionType() const {
  return ZuGameObjectInfo::MultiPositionType(m_pCtx);
}

ZuReal32 CZuSrcPhysModel::GetGameObjectScaling() const { return ZuGameObjectInfo::Scaling(m_pCtx); }

ZURESULT CZuSrcPhysModel::GetGameObjectPosition(ZuUInt32 in_uIndex, ZuWorldTransform& out_position) const {
  return ZuGameObjectInfo::Position(m_pCtx, in_uIndex, out_position);
}

bool CZuSrcPhysModel::GetListeners(ZuGameObjectID* out_aListeners, ZuUInt32& io_uSize) const {
  return ZuGameObjectInfo::Listeners(m_pCtx, out_aListeners, io_uSize);
}

ZURESULT CZuSrcPhysModel::GetListenerData(ZuGameObjectID in_listener, ZuListenerInfo& out_listener) const {
  // Depends on the listener ID alone; this voice plays no part in the answer.
  return ZuGameObjectInfo::ListenerData(in_listener, out_listener);
}

ZURESULT CZuSrcPhysModel::GetDistanceProbe(ZuGameObjectID in_listener, ZuWorldTransform& out_position) const {
  return ZuGameObjectInfo::DistanceProbe(in_listener, out_position);
}
