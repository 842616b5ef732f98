/*
 * Runs one voice of the software pipeline, from its sources to its mix connections. StartRun
 * decides for each frame whether the voice is silent, waiting or stopping, and builds the chain
 * the first time it is really due to sound. Audio is then pulled: GetBuffer feeds source buffers
 * to the pitch node until it can answer, and the effects in slot order, the low/high-pass filter
 * and the volume automation follow. A second source may wait behind the current one, and
 * SwitchToNextSrc puts it at the head of the same chain. The instance behind the current source
 * carries the state these steps share: frame offset, stop offset and seek position.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"

#include <string.h>

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFileParserBase.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "SoundEngine/ZuAudiolib/Common/ZuListenerMix.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLFilterNode.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLFilterNodeOutOfPlace.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLPitchNode.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuPlaybackSpeed.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuBankMgr.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuPlayingMgr.h"
#include "ZU/SoundEngine/Common/ZuPositionRepository.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

// Marks "no stop requested". Zero cannot serve, since an offset of 0 is a real request to stop
// before the first frame.
const ZuUInt32 kNoStopOffset = 0xFFFFFFFFu;

// The game's report of each connection's matrix, only for a voice that registered for it: the
// report's IDs are looked up then, else it is null.
SpeakerVolumeMatrixCallback* MatrixReport(const CZuPBI* in_pCtx, const CZuVPL3dMixable& in_voice,
                                          SpeakerVolumeMatrixCallback& io_report) {
  // Returning null here spares GetVolumes the report for voices whose game never asked for it.
  if (!(in_pCtx->GetRegisteredNotif() & ZU_SpeakerVolumeMatrix)) return nullptr;
  io_report.playingID = in_pCtx->GetPlayingID();
  io_report.gameObjID = in_voice.GetGameObjectID();
  return &io_report;
}
// Room for markers reserved when the chain is built; AddPipeline fails if it cannot be had.
const ZuUInt32 kMarkerReserve = 5;
// Fills both cached make-up values in the constructor. It is a placeholder, not a gain:
// NewMakeUpLinearNormalized has to store a real pair before the linear value is used.
const ZuReal32 kLargestFloat = 3.40282347e38f;


// Counterpart of NewNode: the memory came from the engine's allocator, so the destructor is called
// by hand and the block is freed separately. T may be a base class, because the nodes' destructor
// is virtual.
template <class T>
void DeleteNode(T* in_p) {
  if (!in_p) return;
  in_p->~T();
  ZU::MemoryMgr::Free(ZuMemID_Processing, in_p);
}

// Returns null when the allocation fails, without running a constructor, so callers must test the
// result. Arguments are passed by value.
template <class T, class... A>
T* NewNode(A... in_args) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(T));
  return p ? ::new (p) T(in_args...) : nullptr;
}

// ZU_NoMoreData counts as data because the last buffer of a source can still carry frames that
// must go through the pitch node.
bool HasData(ZURESULT in_e) { return in_e == ZU_DataReady || in_e == ZU_NoMoreData; }

// The instance's frames for in_uFrames of output at its playback speed; never negative.
ZuInt32 FramesAtSpeed(const CZuPBI* in_pCtx, ZuUInt32 in_uFrames) {
  // At an effective speed of 2, 512 frames of output use up 1024 frames of the instance; at 0.5
  // they use up 256.
  return ZuRoundToInt32(ZuEffectivePlaybackSpeed(in_pCtx->m_fPlaybackSpeed) * (ZuReal32)in_uFrames);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

void ZuVPLSrcCbxRec::ClearVPL() {
  // Each effect is terminated before its memory goes. Null entries are tolerated, as RebuildSlot
  // empties a slot for a moment while it replaces the effect.
  for (ZuUInt32 i = 0; i < m_Filters.Length(); ++i) {
    CZuVPLFilterNodeBase* p = m_Filters[i].pFilter;
    if (!p) continue;
    p->Term();
    DeleteNode(p);
  }
  m_Filters.RemoveAll();
  m_BQF.m_LpHpFilter.Term();
}

// Nearest effect below a slot. The loop stops at the first index that is not lower, so it relies
// on the list being sorted by slot: with effects in 0, 2 and 3, asking for 3 gives the node of 2,
// and asking for 0 gives null.
CZuVPLFilterNodeBase* ZuVPLSrcCbxRec::FindLower(ZuUInt32 in_uSlot) const {
  CZuVPLFilterNodeBase* pFound = nullptr;
  for (ZuUInt32 i = 0; i < m_Filters.Length() && m_Filters[i].fxIndex < in_uSlot; ++i)
    if (m_Filters[i].pFilter) pFound = m_Filters[i].pFilter;
  return pFound;
}

// Nearest effect above a slot. The first match is the nearest because the list ascends; null means
// that the low/high-pass filter comes next.
CZuVPLFilterNodeBase* ZuVPLSrcCbxRec::FindHigher(ZuUInt32 in_uSlot) const {
  for (ZuUInt32 i = 0; i < m_Filters.Length(); ++i)
    if (m_Filters[i].fxIndex > in_uSlot && m_Filters[i].pFilter) return m_Filters[i].pFilter;
  return nullptr;
}

// ---------------------------------------------------------------------------------------------------

CZuVPLSrcCbxNode::CZuVPLSrcCbxNode()
    : pNextItem(nullptr),
      m_pSources(),
      m_pPitch(nullptr),
      m_eState(NodeStateInit),
      m_eVirtualBehavior(ZuVirtualQueueBehavior_FromBeginning),
      m_eBelowThresholdBehavior(ZuBelowThresholdBehavior_ContinueToPlay),
      m_bHasStarved(false),
      m_bPipelineAdded(false),
      m_bOutputReleased(false),
      m_channelConfig(),
      m_previousMakeUpGainDB(kLargestFloat),
      m_previousMakeUpGainLinearNormalized(kLargestFloat),
      m_playingID(0),
      m_priority(50),
      m_soundID(0) {}

// Term deletes the effects and empties the list; the list's own storage is given up after that.
CZuVPLSrcCbxNode::~CZuVPLSrcCbxNode() {
  Term();
  m_cbxRec.m_Filters.Term();
}

// Without a current instance, the ID kept in the node answers instead.
ZuPlayingID CZuVPLSrcCbxNode::GetPlayingID() const {
  const CZuPBI* p = GetCurrentPBI();
  return p ? p->GetPlayingID() : m_playingID;
}

ZuPriority CZuVPLSrcCbxNode::GetPriority() const {
  const CZuPBI* p = GetCurrentPBI();
  return p ? (ZuPriority)p->m_PriorityInfoCurrent.GetCurrent() : m_priority;
}

ZuPriority CZuVPLSrcCbxNode::ComputePriorityWithDistance(ZuReal32 in_fDistance) const {
  const CZuPBI* p = GetCurrentPBI();
  if (p) return (ZuPriority)p->ComputePriorityWithDistance(in_fDistance);
  // Fallback without an instance: one priority point is lost per 10 units of distance. Priority 50
  // at distance 100 gives 40; at distance 600 the result would be -10 and is held at 0.
  const ZuReal32 f = (ZuReal32)m_priority - in_fDistance / 10.f;
  return (ZuPriority)(f > 0.f ? f : 0.f);
}

ZuUniqueID CZuVPLSrcCbxNode::GetSoundID() const { return m_pContext ? m_pContext->GetSoundID() : m_soundID; }

// ---------------------------------------------------------------------------------------------------
// Sources

void CZuVPLSrcCbxNode::DeleteSource(CZuVPLSrcNode*& io_pSrc, ZuCtxDestroyReason in_eReason) {
  // The pointer is taken by reference and cleared at the end, so the slot it came from is empty
  // afterwards and a second call does nothing.
  if (!io_pSrc) return;
  io_pSrc->Term(in_eReason);
  io_pSrc->~CZuVPLSrcNode();
  ZU::MemoryMgr::Free(ZuMemID_Processing, io_pSrc);
  io_pSrc = nullptr;
}

// Two output frames' worth of instance time: at speed 1 with 512 samples per frame this is 1024. A
// start offset of 1024 or more keeps the voice waiting; 1023 lets it go ahead.
ZuInt32 CZuVPLSrcCbxNode::LookAheadFrames(const CZuPBI* in_pCtx) const {
  const ZuReal32 fLookAhead = 1.f;  // the continuous-playback look-ahead setting's default
  return ZuRoundToInt32(ZuEffectivePlaybackSpeed(in_pCtx->m_fPlaybackSpeed) * (ZuReal32)ZuAudioLibSettings::g_uNumSamplesPerFrame *
                       (fLookAhead + 1.f));
}

// Works out the source type and plug-in from the media, then creates the source node and hands it
// to the other overload. Until that node exists nothing else here ends the instance, so each
// failure after the null test destroys it explicitly.
ZURESULT CZuVPLSrcCbxNode::AddSrc(CZuPBI* in_pCtx, bool in_bActive) {
  if (!in_pCtx) return ZU_Fail;
  ZuSrcTypeInfo* pInfo = in_pCtx->GetSrcTypeInfo();
  ZuSrcType eType = pInfo ? (ZuSrcType)pInfo->Type : SrcTypeNone;
  ZuUInt32 uPluginID = pInfo ? pInfo->dwID : 0xFFFFFFFFu;
  ZURESULT eRef = ZU_Success;
  if (g_pBankManager && !in_pCtx->m_mediaRef.IsEmpty()) eRef = g_pBankManager->UpdateMediaRef(in_pCtx->m_mediaRef);
  // Media that is not ready yet is not parsed: the type and plug-in ID stay as the source info
  // gave them.
  if (eRef != ZU_FormatNotReady) {
    ZuUInt8* pData = in_pCtx->m_mediaRef.GetDataPtr();
    const ZuUInt32 uSize = in_pCtx->m_mediaRef.GetDataSize();
    if (pData && uSize) {
      ZuFileParser::FormatInfo fmt{};
      ZuUInt32 uLoopStart = 0, uLoopEnd = 0, uDataSize = 0, uDataOffset = 0;
      // The header decides what really gets created, so it is parsed before the type and plug-in
      // ID are settled.
      const ZURESULT e = ZuFileParser::Parse(pData, uSize, fmt, nullptr, uLoopStart, uLoopEnd, uDataSize, uDataOffset,
                                             nullptr, nullptr, true);
      if (e != ZU_Success) {
        in_pCtx->Destroy(CtxDestroyReasonPlayFailed);
        return e;
      }
      if (fmt.format.wFormatTag == 0xFFFE) uPluginID = 0x10001u;
      // The source is played from memory only if the whole data chunk is there. With 1000 bytes
      // loaded, an offset of 44 and a data size of 5000, the type stays as it was. The sum is done
      // in 64 bits so that it cannot wrap.
      if ((ZuUInt64)uSize >= (ZuUInt64)uDataOffset + uDataSize) eType = SrcTypeMemory;
      // The corrected values are written back, because TrySwitchToNextSrc later compares the
      // plug-in IDs of two sources.
      if (pInfo) {
        pInfo->dwID = uPluginID;
        pInfo->Type = eType;
      }
    } else if (eType == SrcTypeMemory) {
      // A memory source without data has nothing to play, while other types may still get theirs
      // through the fetch below.
      in_pCtx->Destroy(CtxDestroyReasonPlayFailed);
      return ZU_Fail;
    }
  }
  CZuVPLSrcNode* pSrc = CZuVPLSrcNode::Create(eType, uPluginID, in_pCtx);
  if (!pSrc) {
    in_pCtx->Destroy(CtxDestroyReasonPlayFailed);
    return ZU_Fail;
  }
  return AddSrc(pSrc, in_bActive, true);
}

// Takes ownership of the source: on a failure, or when the voice is killed at birth, it is deleted
// here and the caller must not touch it. ZU_PartialSuccess reports the killed voice, and
// ZU_FormatNotReady a voice that is kept but has to wait.
ZURESULT CZuVPLSrcCbxNode::AddSrc(CZuVPLSrcNode* in_pSrc, bool in_bActive, bool in_bFirstTime) {
  CZuPBI* pCtx = in_pSrc->GetContext();
  pCtx->m_pCbx = this;
  // The voice takes its virtual behaviour from its first active source; one queued behind it does
  // not change it.
  if (in_bActive && in_bFirstTime) {
    ZuUInt32 eVirtual = 0;
    m_eBelowThresholdBehavior = pCtx->GetVirtualBehavior(eVirtual);
    m_eVirtualBehavior = (ZuVirtualQueueBehavior)eVirtual;
    // Room for one more ray is secured now, so that a lack of memory shows up before the voice
    // starts.
    if (pCtx->m_arVolumeData.Reserve(pCtx->m_arVolumeData.Length() + 1) != ZU_Success) {
      DeleteSource(in_pSrc, CtxDestroyReasonPlayFailed);
      return ZU_Fail;
    }
  }
  ZURESULT eFetch = ZU_Success;
  bool bFetched = true;
  if (m_eBelowThresholdBehavior != ZuBelowThresholdBehavior_ContinueToPlay && pCtx->IsInitiallyUnderThreshold(nullptr)) {
    if (m_eBelowThresholdBehavior == ZuBelowThresholdBehavior_KillVoice) {
      DeleteSource(in_pSrc, CtxDestroyReasonPlayFailed);
      return ZU_PartialSuccess;
    }
    // A voice that starts inaudible and plays from the beginning when it returns needs no data
    // yet. Its fetch is left to StartRun, which makes it once the voice becomes audible.
    if (in_bActive && in_bFirstTime && m_eVirtualBehavior == ZuVirtualQueueBehavior_FromBeginning) {
      if (m_bAudible) pCtx->Virtualize();
      m_bAudible = false;
      bFetched = false;
    }
  }
  if (bFetched) {
    eFetch = in_pSrc->FetchStreamedData();
    if (eFetch != ZU_Success && eFetch != ZU_FormatNotReady) {
      DeleteSource(in_pSrc, CtxDestroyReasonPlayFailed);
      return eFetch;
    }
  }
  // A queued source only fills the second slot. The current context, game object and limiter state
  // stay with the source that is playing until SwitchToNextSrc.
  if (!in_bActive) {
    m_pSources[1] = in_pSrc;
    return eFetch;
  }
  m_pSources[0] = in_pSrc;
  m_pContext = pCtx;
  TakeGameObjectOf(pCtx);
  pCtx->m_bIsExemptedFromLimiter = false;
  // A source still opening keeps its voice waiting, as does one that starts beyond the look-ahead.
  if (bFetched && eFetch == ZU_FormatNotReady) return ZU_FormatNotReady;
  if (in_bFirstTime && bFetched && eFetch == ZU_Success && pCtx->m_iFrameOffset >= LookAheadFrames(pCtx))
    return ZU_FormatNotReady;
  return ZU_Success;
}

// Polls a voice that is still waiting to start. Success needs both an opened source and a frame
// offset inside the look-ahead.
ZURESULT CZuVPLSrcCbxNode::FetchStreamedData(CZuPBI* in_pCtx) {
  CZuVPLSrcNode* pSrc = m_pSources[0];
  if (!pSrc) return ZU_Fail;
  const ZURESULT e = pSrc->FetchStreamedData();
  if (e != ZU_Success && e != ZU_FormatNotReady) return ZU_Fail;
  ZURESULT eResult = ZU_FormatNotReady;
  if (e == ZU_Success) eResult = in_pCtx->m_iFrameOffset >= LookAheadFrames(in_pCtx) ? ZU_FormatNotReady : ZU_Success;
  // A negative offset means that the start time has already gone by. The delay is recorded as
  // starvation, which makes StartRun resynchronise the voice, unless the source is waiting for
  // buffering.
  if (in_pCtx->m_iFrameOffset < 0 && !pSrc->m_bWaitForBuffering) HandleSourceStarvation();
  return eResult;
}

// ---------------------------------------------------------------------------------------------------
// Building the chain

void CZuVPLSrcCbxNode::FreeFilterNode(CZuVPLFilterNodeBase* in_pNode) {
  if (!in_pNode) return;
  in_pNode->Term();
  DeleteNode(in_pNode);
}

// Success with a null node is a normal result: the slot is empty, or its plug-in is absent,
// rejected or failed to initialise, and the voice plays without it. Failure is kept for a node
// that cannot be allocated and for an out-of-place object processor met while the chain is first
// built.
ZURESULT CZuVPLSrcCbxNode::CreateFilterNode(ZuUInt32 in_uSlot, const ZuFXDesc& in_desc, ZuAudioFormat& io_format,
                                            CZuVPLFilterNodeBase*& out_pNode, bool in_bFromUpdate) {
  out_pNode = nullptr;
  if (!in_desc.pFx) return ZU_Success;
  const ZuUInt32 uKey = in_desc.pFx->GetFXID();
  IZuPlugin* pPlugin = nullptr;
  ZuPluginInfo info;
  if (CZuEffectsMgr::Alloc(uKey, pPlugin, info) != ZU_Success || !pPlugin) return ZU_Success;
  // Besides plug-ins whose information does not validate, a voice refuses in-place effects that
  // change the rate and effects made for devices. The plug-in has no node yet, so it is terminated
  // directly.
  if (CZuEffectsMgr::ValidatePluginInfo(uKey, ZuPluginTypeEffect, info) != ZU::Monitor::ErrorCode_NoError ||
      (info.bIsInPlace && info.bCanChangeRate) || info.bIsDeviceEffect) {
    pPlugin->Term(&ZuFXMemAlloc::m_instanceLower);
    return ZU_Success;
  }
  CZuVPLFilterNodeBase* pNode = nullptr;
  if (info.bCanProcessObjects && info.bIsInPlace) {
    pNode = NewNode<CZuVPLFilterNodeObjectProc>();
  } else if (info.bCanProcessObjects) {
    pPlugin->Term(&ZuFXMemAlloc::m_instanceLower);
    // A live edit of the slot just loses the effect, whereas the first build of the chain is
    // abandoned.
    return in_bFromUpdate ? ZU_Success : ZU_Fail;
  } else if (!info.bIsInPlace) {
    pNode = NewNode<CZuVPLFilterNodeOutOfPlace>();
  } else {
    pNode = NewNode<CZuVPLFilterNode>();
  }
  if (!pNode) {
    pPlugin->Term(&ZuFXMemAlloc::m_instanceLower);
    return ZU_Fail;
  }
  if (pNode->Init(pPlugin, in_desc, in_uSlot, this, io_format) != ZU_Success) {
    // The node terminates the plug-in it took; one it refused is terminated here.
    if (!pNode->GetPlugin()) pPlugin->Term(&ZuFXMemAlloc::m_instanceLower);
    FreeFilterNode(pNode);
    return ZU_Success;
  }
  out_pNode = pNode;
  return ZU_Success;
}

// Builds the chain from the source outwards. The format is handed from slot to slot, so effects
// are created in slot order and connected afterwards, once the filter and the volume automation
// are initialised too. After a failure the nodes made so far stay held until ClearVPL frees them.
ZURESULT CZuVPLSrcCbxNode::AddPipeline() {
  CZuVPLSrcNode* pSrc = m_pSources[0];
  if (!pSrc) return ZU_Fail;
  CZuPBI* pCtx = pSrc->GetContext();
  if (!m_PendingMarkers.Reserve(kMarkerReserve)) return ZU_InsufficientMemory;
  m_PendingMarkers.Clear();
  // A copy, because the stages below rewrite it; the instance's media format must go on describing
  // the source.
  ZuAudioFormat format = pCtx->m_sMediaFormat;
  // The chain takes 16-bit integers or 32-bit floats, nothing else.
  const bool bFloat = format.uTypeID == ZU_FLOAT && format.GetBitsPerSample() == 32;
  const bool bInt16 = format.uTypeID == ZU_INT && format.GetBitsPerSample() == 16;
  if (format.channelConfig.uNumChannels == 0 || !(bFloat || bInt16)) return ZU_Fail;
  const ZuUInt32 uRate = ZuAudioLibSettings::g_pipelineCoreFrequency;
  // A source that resamples by itself gets no pitch node and becomes the head of the chain.
  if (!pSrc->SupportResampling()) {
    m_pPitch = NewNode<CZuVPLPitchNode>();
    if (!m_pPitch) return ZU_InsufficientMemory;
    if (m_pPitch->Init(&format, pCtx, uRate) != ZU_Success) return ZU_Fail;
  }
  m_bPipelineAdded = true;
  format.uSampleRate = uRate;
  // After the pitch stage the chain works on planar 32-bit floats at the pipeline rate. The block
  // size is 4 bytes per channel, so 8 for stereo.
  format.SetAll(uRate, format.channelConfig, 32, 4 * format.channelConfig.uNumChannels, ZU_FLOAT, ZU_NONINTERLEAVED);

  const ZuEffectSlots* pSlots = pCtx->GetFXs();
  const ZuUInt32 uSlots = pSlots ? pSlots->Length() : 0;
  if (uSlots && m_cbxRec.m_Filters.Reserve(uSlots) != ZU_Success) return ZU_InsufficientMemory;
  for (ZuUInt32 i = 0; i < uSlots; ++i) {
    const ZuUInt32 uSlot = pSlots->At(i)->slot;
    ZuFXDesc desc;
    pCtx->GetFX(uSlot, desc);
    if (!desc.pFx) continue;
    CZuVPLFilterNodeBase* pNode = nullptr;
    if (CreateFilterNode(uSlot, desc, format, pNode, false) != ZU_Success) return ZU_Fail;
    // No entry is made for a slot without a node, which is why the loops below can use pFilter
    // without a test.
    if (!pNode) continue;
    FilterNodeEntry* pEntry = m_cbxRec.m_Filters.Set((ZuUInt8)uSlot);
    if (!pEntry) {
      FreeFilterNode(pNode);
      return ZU_Fail;
    }
    pEntry->pFilter = pNode;
  }

  // The format has now been through the last effect, so this is the layout that leaves the chain
  // and that the mix matrices must match.
  m_channelConfig = format.channelConfig;
  ZURESULT e = m_cbxRec.m_BQF.m_LpHpFilter.Init(m_channelConfig);
  if (e != ZU_Success) return e;
  e = m_cbxRec.m_VolAutm.Init(pCtx);
  if (e != ZU_Success) return e;

  // Connect names a node's input, so the links run backwards from each node to the one before it:
  // source, pitch, effects in ascending slots, filter, volume automation.
  CZuVPLNode* pPrev = m_pPitch ? static_cast<CZuVPLNode*>(m_pPitch) : static_cast<CZuVPLNode*>(pSrc);
  if (m_pPitch) m_pPitch->Connect(pSrc);
  for (ZuUInt32 i = 0; i < m_cbxRec.m_Filters.Length(); ++i) {
    m_cbxRec.m_Filters[i].pFilter->Connect(pPrev);
    pPrev = m_cbxRec.m_Filters[i].pFilter;
  }
  m_cbxRec.m_BQF.Connect(pPrev);
  m_cbxRec.m_VolAutm.Connect(&m_cbxRec.m_BQF);
  if (m_pPitch) m_pPitch->PipelineAdded(&format);
  for (ZuUInt32 i = 0; i < m_cbxRec.m_Filters.Length(); ++i) {
    ZuFXDesc desc;
    pCtx->GetFX(m_cbxRec.m_Filters[i].fxIndex, desc);
    m_cbxRec.m_Filters[i].pFilter->m_iBypassed = desc.iBypassed;
  }
  return ZU_Success;
}

void CZuVPLSrcCbxNode::DeletePitch() {
  if (!m_pPitch) return;
  m_pPitch->Term();
  DeleteNode(m_pPitch);
  m_pPitch = nullptr;
}

// A label is freed only if SwitchToNextSrc made a copy of it; otherwise the node does not own the
// text. Both fields are cleared so that a label cannot be freed twice, and the count is limited to
// the queue's length.
void CZuVPLSrcCbxNode::FreeOwnedLabels(ZuUInt32 in_uCount) {
  for (ZuUInt32 i = 0; i < in_uCount && i < m_PendingMarkers.m_Length; ++i) {
    ZuMarkerNotification& n = m_PendingMarkers.m_pHead[i];
    if (n.bLabelAllocated && n.marker.strLabel)
      ZU::MemoryMgr::Free(ZuMemID_Processing, const_cast<char*>(n.marker.strLabel));
    n.bLabelAllocated = false;
    n.marker.strLabel = nullptr;
  }
}

// Takes down the chain and the marker queue but leaves the sources, which lets UpdateSource
// rebuild the chain around them.
void CZuVPLSrcCbxNode::ClearVPL() {
  DeletePitch();
  m_cbxRec.ClearVPL();
  m_bPipelineAdded = false;
  m_bOutputReleased = false;
  FreeOwnedLabels(m_PendingMarkers.m_Length);
  m_PendingMarkers.Term();
}

void CZuVPLSrcCbxNode::RemovePipeline(ZuCtxDestroyReason in_eReason) {
  // The volume automation lets go of the instance before the source that leads to it is deleted.
  m_cbxRec.m_VolAutm.SetPBI(nullptr);
  DeleteSource(m_pSources[0], in_eReason);
  ClearVPL();
  // Back to the starting state: StartRun acts on changes of this flag, and a reused node must not
  // look as if it were returning from virtual.
  m_bAudible = true;
}

// Unlike RemovePipeline, this also deletes the queued source. It can run again from the
// destructor, since empty slots are skipped.
void CZuVPLSrcCbxNode::Term() {
  m_cbxRec.m_VolAutm.SetPBI(nullptr);
  DeleteSource(m_pSources[0], CtxDestroyReasonFinished);
  DeleteSource(m_pSources[1], CtxDestroyReasonFinished);
  ClearVPL();
  m_bAudible = true;
}

// ---------------------------------------------------------------------------------------------------
// Transport

void CZuVPLSrcCbxNode::StopSource() {
  if (m_pSources[0]) m_pSources[0]->Stop();
}

// Valid once, from the initial state. A call while playing or paused ends the voice, and a stopped
// voice stays stopped.
void CZuVPLSrcCbxNode::Start() {
  if (m_eState == NodeStateInit) {
    if (m_pSources[0]) m_pSources[0]->Start();
    m_eState = NodeStatePlay;
  } else if (m_eState != NodeStateStop) {
    StopSource();
    m_eState = NodeStateStop;
  }
}

void CZuVPLSrcCbxNode::Stop() {
  StopSource();
  m_eState = NodeStateStop;
}

// Only a playing voice can be paused. Pausing twice or after a stop changes nothing, and pausing
// before Start stops the voice.
void CZuVPLSrcCbxNode::Pause() {
  if (m_eState == NodeStatePlay) {
    if (m_pSources[0]) m_pSources[0]->Pause();
    m_eState = NodeStatePause;
  } else if (m_eState == NodeStateStop) {
  } else if (m_eState != NodeStatePause) {
    StopSource();
    m_eState = NodeStateStop;
  }
}

void CZuVPLSrcCbxNode::Resume() {
  if (m_eState == NodeStatePause) {
    // The source is told the rate the voice last ran at; without a pitch node that is 1.
    const ZuReal32 fRate = m_pPitch ? m_pPitch->GetLastRate() : 1.f;
    if (m_pSources[0]) m_pSources[0]->Resume(fRate);
    m_eState = NodeStatePlay;
  } else if (m_eState == NodeStateStop) {
  } else if (m_eState != NodeStatePlay) {
    StopSource();
    m_eState = NodeStateStop;
  }
}

// ---------------------------------------------------------------------------------------------------
// The frame

void CZuVPLSrcCbxNode::RefreshInstanceParameters(CZuPBI* in_pCtx) {
  if (in_pCtx) in_pCtx->RefreshStaleParameters();
}

// A new make-up value: worked out and kept for the buffers after.
ZuReal32 CZuVPLSrcCbxNode::NewMakeUpLinearNormalized(ZuReal32 in_fDB) {
  // Decibels become a linear gain, multiplied by the media's normalisation. The downmix gain
  // applies whenever there is analysis data, the loudness gain only if the instance asks for it.
  // With 20 dB and a downmix gain of 0.5 the result is 10 * 0.5 = 5. The current source must
  // exist.
  const CZuPBI* pCtx = GetCurrentPBI();
  ZuReal32 fNorm = 1.f;
  const ZuFileParser::AnalysisData* pAnalysis = m_pSources[0]->GetAnalysisData();
  if (pAnalysis) {
    fNorm = pAnalysis->fDownmixNormalizationGain;
    if (pCtx->m_EffectiveParams.bNormalizeLoudness) fNorm *= pAnalysis->fLoudnessNormalizationGain;
  }
  const ZuReal32 fLin = in_fDB == 0.f ? 1.f : ZuMath::dBToLin(in_fDB);
  m_previousMakeUpGainDB = in_fDB;
  m_previousMakeUpGainLinearNormalized = fLin * fNorm;
  return m_previousMakeUpGainLinearNormalized;
}

ZURESULT CZuVPLSrcCbxNode::VirtualTimeSkip(CZuPBI* in_pCtx, ZuUInt32 in_uFrames) {
  // The voice starts after this buffer, so no playing time has passed that would need skipping.
  if (in_pCtx->m_iFrameOffset >= (ZuInt32)in_uFrames) return ZU_NoDataNeeded;
  if (!m_pSources[0]->m_bSourceInitialized) {
    // An unopened source cannot skip. The time is added to the seek position instead, so that the
    // source opens further into the sound.
    in_pCtx->m_uSeekPosition += in_uFrames;
    return ZU_NoDataNeeded;
  }
  ZuUInt32 uFrames = in_uFrames;
  // With a chain, the skip enters at the filter and travels up to the source, so nodes that hold
  // input can count it; without one, the source is asked directly.
  const ZURESULT e = m_bPipelineAdded ? m_cbxRec.m_BQF.TimeSkip(uFrames) : m_pSources[0]->TimeSkip(uFrames);
  if (e == ZU_NoMoreData) return ZU_NoMoreData;
  if (e != ZU_DataReady && e != ZU_NoDataNeeded && e != ZU_Success) return e;
  return ZU_NoDataNeeded;
}

// Decides what the voice does in this frame. True means that a buffer must be pulled through the
// chain; false means that nothing is to be played, either for now or because the voice has
// stopped. The order matters: silence selects the virtual handling, starvation may reseek, and the
// frame offset is counted down even for a virtual voice.
bool CZuVPLSrcCbxNode::StartRun(ZuVPLState& io_state) {
  CZuVPLSrcNode* pSrc = m_pSources[0];
  if (!pSrc) return false;
  CZuPBI* pCtx = pSrc->GetContext();

  // 1. Stop offset.
  if (pCtx->m_ulStopOffset != kNoStopOffset) {
    // The state becomes stopped already, but an offset above 0 still lets this last buffer run,
    // and ConsumeBuffer cuts it at the offset. At 0 there is nothing left to play.
    m_eState = NodeStateStop;
    if (pCtx->m_ulStopOffset == 0) return false;
  }
  // 2.
  io_state.pData = nullptr;
  io_state.uValidFrames = 0;
  io_state.channelConfig = m_channelConfig;
  io_state.uMaxFrames = (ZuUInt16)ZuAudioLibSettings::g_uNumSamplesPerFrame;
  const ZuReal32 fMakeUp = UpdateMakeUpLinearNormalized();

  // 3. Silence from the connections.
  bool bAllNextSilent = true, bAllPrevSilent = true;
  // The voice is silent only if each of its connections is. With no connections both flags stay
  // true, so an unconnected voice counts as silent.
  for (ZuMixConnection* p = m_connections.First(); p; p = p->pNextLightItem) {
    bAllNextSilent = bAllNextSilent && p->m_bNextSilent;
    bAllPrevSilent = bAllPrevSilent && p->m_bPrevSilent;
  }
  // Before the first buffer there is no previous volume, so the target volume decides alone. Later
  // both must be silent, which leaves an audible voice one more buffer to fade out.
  bool bSilent = m_bFirstBufferProcessed ? (bAllNextSilent && bAllPrevSilent) : bAllNextSilent;
  // Forced virtualisation drives the connections to the -4096 dB floor. A voice already under way
  // stays audible until the previous volumes are silent as well, and so fades out; a new one
  // becomes silent at once.
  if (!bSilent && pCtx->IsForcedToVirtualize()) {
    for (ZuMixConnection* p = m_connections.First(); p; p = p->pNextLightItem) {
      p->m_fCumulDownstreamVolumeDB = -4096.f;
      p->m_bNextSilent = pCtx->m_fThresholdDB >= -4096.f;
      if (!m_bFirstBufferProcessed) p->m_bPrevSilent = true;
    }
    bSilent = m_bFirstBufferProcessed ? bAllPrevSilent : true;
  }
  // 4. Filter values.
  CZuSrcLpHpFilter& filter = m_cbxRec.m_BQF.m_LpHpFilter;
  filter.SetLPFPar(pCtx->m_EffectiveParams.fLPF);
  filter.SetHPFPar(pCtx->m_EffectiveParams.fHPF);
  // 5. The frames this buffer moves the frame offset by; counted only where read, as a voice under
  // way has a negative offset.
  const ZuUInt32 uMaxFrames = io_state.uMaxFrames;
  // 6 and 7.
  bool bAudible = true;
  bool bRun = true;
  if (bSilent) {
    bAudible = false;
    if (m_eBelowThresholdBehavior == ZuBelowThresholdBehavior_KillVoice) {
      pCtx->Stop();
      m_eState = NodeStateStop;
      bRun = false;
    } else if (m_eBelowThresholdBehavior == ZuBelowThresholdBehavior_SetAsVirtualVoice) {
      bRun = false;
      // Only the change to virtual goes through the chain; a voice that is already virtual just
      // keeps its time below.
      if (m_bAudible) {
        if (m_bPipelineAdded) m_cbxRec.m_BQF.VirtualOn(m_eVirtualBehavior);
        else pSrc->VirtualOn(m_eVirtualBehavior);
        // With the resume behaviour the voice goes on from the same samples, so its buffer and
        // markers are kept. Otherwise that audio will not be heard, so the buffer is released and
        // the whole marker queue is delivered now.
        if (m_eVirtualBehavior != ZuVirtualQueueBehavior_Resume) {
          if (m_bPipelineAdded) ReleaseBuffer();
          io_state.uPendingMarkerIndex = 0;
          io_state.uPendingMarkerLength = m_PendingMarkers.m_Length;
          NotifyMarkers(&io_state);
        }
      }
      if (m_eVirtualBehavior == ZuVirtualQueueBehavior_FromElapsedTime)
        io_state.result = VirtualTimeSkip(pCtx, (ZuUInt32)FramesAtSpeed(pCtx, uMaxFrames));
      else
        io_state.result = ZU_NoDataNeeded;
    }
  } else {
    // GetVolumes works on the connections' objects, so these are matched to the current rays
    // first.
    PrepareConnectionObjects(pCtx);
    SpeakerVolumeMatrixCallback report(0, 0);
    GetVolumes(pCtx, fMakeUp, pCtx->m_bNeedsFadeIn, MatrixReport(pCtx, *this, report));
    if (!m_bAudible && m_eBelowThresholdBehavior == ZuBelowThresholdBehavior_SetAsVirtualVoice) {
      // The voice was virtual from the start and was never fetched, so the source is opened now.
      // While it is not ready the voice stays virtual and the next frame tries again; any other
      // result stops it.
      if (!pSrc->m_bSourceInitialized) {
        const ZURESULT e = pSrc->FetchStreamedData();
        if (e != ZU_Success) {
          bAudible = false;
          bRun = false;
          if (e != ZU_FormatNotReady) Stop();
        }
      } else {
        // The answer steers the return: failure ends the voice, and success makes the source take
        // its position from the instance.
        const ZURESULT eNotify = pCtx->NotifyVirtualOff(m_eVirtualBehavior);
        if (eNotify == ZU_Fail) {
          Stop();
          return false;
        }
        const ZURESULT eOff = m_bPipelineAdded ? m_cbxRec.m_BQF.VirtualOff(m_eVirtualBehavior, eNotify == ZU_Success)
                                               : pSrc->VirtualOff(m_eVirtualBehavior, eNotify == ZU_Success);
        if (eOff != ZU_Success) {
          Stop();
          return false;
        }
      }
    } else if (m_eBelowThresholdBehavior == ZuBelowThresholdBehavior_SetAsVirtualVoice && !pSrc->m_bSourceInitialized) {
      // The same wait for a voice that counts as audible but whose source is still not open.
      const ZURESULT e = pSrc->FetchStreamedData();
      if (e != ZU_Success) {
        bAudible = false;
        bRun = false;
        if (e != ZU_FormatNotReady) Stop();
      }
    }
  }
  // 8. Resynchronise after starvation.
  if (m_bHasStarved) {
    // Time ran on while the source delivered nothing, so the instance is asked for the right
    // position, as on a return from virtual.
    const ZURESULT e = pCtx->NotifyVirtualOff(m_eVirtualBehavior);
    if (e == ZU_Fail) {
      Stop();
      bRun = false;
    } else if (e == ZU_Success) {
      if (m_eVirtualBehavior == ZuVirtualQueueBehavior_FromBeginning &&
          m_eBelowThresholdBehavior == ZuBelowThresholdBehavior_SetAsVirtualVoice) {
        // Such a voice keeps no seek, so a pending one is dropped, just as in SeekSource.
        pCtx->m_bSeekDirty = false;
        pCtx->m_uSeekPosition = 0;
      } else if (pSrc->m_bSourceInitialized && m_bPipelineAdded) {
        // The held buffer belongs to the old position and must go before the chain seeks.
        ReleaseBuffer();
        if (m_cbxRec.m_BQF.Seek() != ZU_Success) {
          Stop();
          bRun = false;
        }
      }
      // The audio after the jump does not continue what was heard before, so the connections start
      // again from silence.
      SetPreviousSilentOnAllConnections(true);
    }
    m_bHasStarved = false;
  }
  // 9. Frame offset.
  const ZuInt32 iOldOffset = pCtx->m_iFrameOffset;
  // At speed 1 with 512 frames, an offset of 700 drops to 188 and this buffer is not run, as 700
  // >= 512. Next time 188 drops to -324 and the voice runs, with its start inside that buffer.
  // From then on the offset is negative and is not counted here any more.
  const ZuInt32 iFrames = iOldOffset >= 0 ? FramesAtSpeed(pCtx, uMaxFrames) : 0;
  if (iOldOffset >= 0) pCtx->m_iFrameOffset -= iFrames;
  // 10. Audibility.
  if (m_eBelowThresholdBehavior != ZuBelowThresholdBehavior_ContinueToPlay) {
    // The instance hears only about changes. A voice that always continues to play is never
    // reported as virtual.
    if (bAudible && !m_bAudible) pCtx->Devirtualize(true);
    else if (!bAudible && m_bAudible) pCtx->Virtualize();
  }
  m_bAudible = bAudible;
  // 11.
  m_bFirstBufferProcessed = true;
  // The chain is built as late as this, so a voice that is virtual or still waiting for its start
  // does not allocate one.
  if (!bRun || iOldOffset >= iFrames) return false;
  if (m_bPipelineAdded) return true;
  if (AddPipeline() != ZU_Success) {
    Stop();
    return false;
  }
  // Only now is the chain's output layout known, so everything derived from it is done again: the
  // make-up gain, the layout of the connections' objects, and the volumes.
  RefreshInstanceParameters(pCtx);
  pCtx->InvalidatePrevPosParams();
  io_state.channelConfig = m_channelConfig;
  // Cleared while the volumes are recomputed, so that this pass is treated as the first buffer
  // too, and set again right after.
  m_bFirstBufferProcessed = false;
  UpdateMakeUpLinearNormalized();
  for (ZuMixConnection* p = m_connections.First(); p; p = p->pNextLightItem) {
    if (p->m_objects.Length() == 0) continue;
    p->m_objects[0].m_desiredInputCfg = m_channelConfig;
    p->m_objects[0].m_lastFrame = false;
  }
  SpeakerVolumeMatrixCallback report(0, 0);
  GetVolumes(pCtx, m_previousMakeUpGainLinearNormalized, pCtx->m_bNeedsFadeIn, MatrixReport(pCtx, *this, report));
  m_bFirstBufferProcessed = true;
  return true;
}

void CZuVPLSrcCbxNode::ResetObject(ZuConnectedObject& io_obj, CZuPBI* in_pCtx, bool in_bSkipNewRamp,
                                   bool in_bMultiRay) {
  io_obj.m_desiredInputCfg = m_channelConfig;
  io_obj.m_lastFrame = false;
  ZuAudioObject& meta = io_obj.metadata;
  // The defaults would wipe the object's identity, so its key and the allocator of its custom
  // metadata are handed through.
  meta.SetDefaults(meta.key, meta.arCustomMetadata.GetAllocator());
  in_pCtx->AppendObjectMetadata(meta.arCustomMetadata);
  meta.instigatorID = in_pCtx->m_PipelineID;
  meta.priority = (ZuPriority)in_pCtx->m_PriorityInfoCurrent.GetCurrent();
  io_obj.m_skipNewMxDirectRamp = in_bSkipNewRamp;
  io_obj.m_bMultiRaySource = in_bMultiRay;
}

void CZuVPLSrcCbxNode::PrepareConnectionObjects(CZuPBI* in_pCtx) {
  const ZuUInt32 uRays = in_pCtx->m_arVolumeData.Length();
  for (ZuMixConnection* p = m_connections.First(); p; p = p->pNextLightItem) {
    const bool bReflections = p->m_eType == ConnectionType_ReflectionsSend;
    // Quick path for the common case: a single object serves a connection whose output is not
    // object-based, one with a single ray, or a reflections send.
    if (p->m_objects.Length() == 1 &&
        (p->GetOutputConfig().eConfigType != ZU_ChannelConfigType_Objects || uRays == 1 || bReflections)) {
      ResetObject(p->m_objects[0], in_pCtx, true, false);
      continue;
    }
    bool bAnyValid = false;
    for (ZuUInt32 i = 0; i < p->m_objects.Length(); ++i) {
      // Clearing the layout marks the object as unclaimed. ResetObject gives it back to the
      // objects matched below, and CollectObjects then deals with the connection's list. A layout
      // that was valid before shows that the connection was already in use, so a new object may
      // then ramp in.
      ZuChannelConfig& cfg = p->m_objects[i].m_desiredInputCfg;
      if ((cfg.eConfigType < 4 && cfg.uNumChannels) || cfg.eConfigType == ZU_ChannelConfigType_Objects) bAnyValid = true;
      cfg = ZuChannelConfig();
    }
    const bool bSkipNewRamp = !bAnyValid;
    // Matching by ray: one object per ray of the connection's listener, else one for ray 0.
    const bool bByRay =
        !bReflections && in_pCtx->HasListenerRelativeRouting() && in_pCtx->SpatializationMode() != 0;
    for (ZuUInt32 r = 0; r < (bByRay ? uRays : 1u); ++r) {
      // The instance's rays cover several listeners; a connection takes only those of its own.
      if (bByRay && in_pCtx->m_arVolumeData[r].m_uListenerID != p->m_ListenerID) continue;
      const ZuRayID rayID = bByRay ? (ZuRayID)in_pCtx->m_arVolumeData[r].id : (ZuRayID)0;
      ZuConnectedObject* pObj = nullptr;
      for (ZuUInt32 i = 0; i < p->m_objects.Length() && !pObj; ++i)
        if (p->m_objects[i].inputKey == 0 && p->m_objects[i].rayID == rayID) pObj = &p->m_objects[i];
      // No object carried over for this ray. If one cannot be created the ray is left out, and the
      // others still play.
      if (!pObj) pObj = p->CreateObject(0, rayID);
      if (pObj) ResetObject(*pObj, in_pCtx, bSkipNewRamp, bByRay);
    }
    p->CollectObjects(m_channelConfig);
  }
}

void CZuVPLSrcCbxNode::HandleSourceStarvation() {
  CZuVPLSrcNode* pSrc = m_pSources[0];
  if (!pSrc) return;
  // Read and cleared by the next StartRun, which brings the voice back to its proper position.
  m_bHasStarved = true;
  pSrc->NotifySourceStarvation();
  if (g_pPlayingMgr) g_pPlayingMgr->NotifyStarvation(GetPlayingID(), GetSoundID());
}

void CZuVPLSrcCbxNode::HandleStarvation(ZURESULT in_eResult) {
  // A source that is deliberately buffering has not starved, so its lack of data is neither
  // reported nor resynchronised.
  if (in_eResult != ZU_NoDataReady || !m_pSources[0] || m_pSources[0]->m_bWaitForBuffering) return;
  HandleSourceStarvation();
}

void CZuVPLSrcCbxNode::GetOneSourceBuffer(ZuVPLState& io_state) {
  // Reset before each pull, because the source takes the size of its request from this field and
  // the same state is passed around the loop in GetBuffer.
  io_state.uMaxFrames = (ZuUInt16)ZuAudioLibSettings::g_uNumSamplesPerFrame;
  m_pSources[0]->GetBuffer(io_state);
  HandleStarvation(io_state.result);
}

void CZuVPLSrcCbxNode::GetBuffer(ZuVPLState& io_state) {
  m_bOutputReleased = false;
  if (m_pPitch) {
    // The pitch node is asked first, since it may still hold input from the last frame. It answers
    // ZU_DataNeeded when that is not enough, and one source buffer may not suffice: at a ratio of
    // 2, 512 output frames need about 1024 input frames.
    m_pPitch->GetBuffer(io_state);
    while (io_state.result == ZU_DataNeeded) {
      GetOneSourceBuffer(io_state);
      // An error or a lack of data leaves the loop with its result in io_state, for the caller to
      // handle.
      if (!HasData(io_state.result)) break;
      m_pPitch->ConsumeBuffer(io_state);
    }
    return;
  }
  // Without a pitch node the source's buffer is the output. If the source ends while another is
  // queued, the switch is tried within the same frame and the new source is read at once if there
  // is room.
  GetOneSourceBuffer(io_state);
  if (io_state.result == ZU_NoMoreData && m_pSources[1]) {
    io_state.result = TrySwitchToNextSrc(io_state);
    if (io_state.result == ZU_DataNeeded) GetOneSourceBuffer(io_state);
  }
}

ZURESULT CZuVPLSrcCbxNode::TrySwitchToNextSrc(ZuPipelineBuffer& io_buffer) {
  CZuVPLSrcNode* pNext = m_pSources[1];
  if (!pNext) return ZU_NoMoreData;
  CZuPBI* pNextCtx = pNext->GetContext();
  // The queued sound starts later, so the current one ends here and the offset is reduced by the
  // unused rest of the buffer. With 200 of 512 frames filled at speed 1, 312 are left: an offset
  // of 1000 becomes 688, and one of 300 becomes 0.
  if (pNextCtx->m_iFrameOffset >= 1) {
    const ZuInt32 iLeft = FramesAtSpeed(pNextCtx, (ZuUInt32)(io_buffer.uMaxFrames - io_buffer.uValidFrames));
    pNextCtx->m_iFrameOffset = pNextCtx->m_iFrameOffset > iLeft ? pNextCtx->m_iFrameOffset - iLeft : 0;
    return ZU_NoMoreData;
  }
  if (!m_pSources[0]) return ZU_NoMoreData;
  const ZURESULT eFetch = pNext->FetchStreamedData();
  // A source that is not open yet cannot join without a gap, so the current one is simply reported
  // as finished.
  if (eFetch == ZU_FormatNotReady) return ZU_NoMoreData;
  if (eFetch != ZU_Success) return ZU_Fail;
  const CZuPBI* pCtx = m_pSources[0]->GetContext();
  const bool bCurResamples = m_pSources[0]->SupportResampling();
  const bool bNextResamples = pNext->SupportResampling();
  // The chain is reused as it stands, so both sources must have the same channels and both or
  // neither must need a pitch node. Sources that resample by themselves must also share the same
  // plug-in.
  bool bCompatible = ZU::ChannelConfig::IsEqual(pNextCtx->m_sMediaFormat.channelConfig, pCtx->m_sMediaFormat.channelConfig) &&
                     bCurResamples == bNextResamples;
  if (bCompatible && bCurResamples) {
    const ZuSrcTypeInfo* a = const_cast<CZuPBI*>(pCtx)->GetSrcTypeInfo();
    const ZuSrcTypeInfo* b = pNextCtx->GetSrcTypeInfo();
    bCompatible = a && b && a->dwID == b->dwID;
  }
  if (!bCompatible) return ZU_NoMoreData;
  // The new instance's parameters have to be current before its first samples go through the
  // chain.
  RefreshInstanceParameters(pNextCtx);
  SwitchToNextSrc();
  // A full buffer goes out as it is; otherwise the caller fills the remaining frames from the new
  // source.
  return io_buffer.uValidFrames == io_buffer.uMaxFrames ? ZU_DataReady : ZU_DataNeeded;
}

void CZuVPLSrcCbxNode::TakeGameObjectOf(CZuPBI* in_pCtx) {
  // An instance without a game object leaves the previous ID in place.
  if (const CZuGameObject* pObj = in_pCtx ? in_pCtx->GetGameObjectPtr() : nullptr) m_gameObjectID = pObj->ID();
}

void CZuVPLSrcCbxNode::SwitchToNextSrc() {
  CZuVPLSrcNode* pNext = m_pSources[1];
  if (m_pPitch) {
    m_pPitch->SwitchToNextSrc(pNext);
  } else if (m_bPipelineAdded) {
    // Only the first node after the source is connected anew; the rest of the chain does not
    // notice the change.
    CZuVPLNode* pLowest = m_cbxRec.m_Filters.Length() ? static_cast<CZuVPLNode*>(m_cbxRec.m_Filters[0].pFilter)
                                                      : static_cast<CZuVPLNode*>(&m_cbxRec.m_BQF);
    pLowest->Connect(pNext);
  }
  // Pending markers outlive the source that issued them, but their label text does not belong to
  // the queue. It is copied before the old source is deleted below.
  for (ZuUInt32 i = 0; i < m_PendingMarkers.m_Length; ++i) {
    ZuMarkerNotification& n = m_PendingMarkers.m_pHead[i];
    if (n.bLabelAllocated || !n.marker.strLabel) continue;
    const ZuUInt32 uSize = n.marker.dwLabelSize;
    char* p = uSize ? static_cast<char*>(ZU::MemoryMgr::Malloc(ZuMemID_Processing, uSize)) : nullptr;
    if (p) {
      memcpy(p, n.marker.strLabel, uSize);
      // Ends the copy inside its own block, whatever the last byte of the source text was.
      p[uSize - 1] = 0;
      n.marker.strLabel = p;
      n.bLabelAllocated = true;
    } else {
      // Without memory for the copy, the marker is still delivered, just without its label.
      n.marker.strLabel = nullptr;
      n.marker.dwLabelSize = 0;
    }
  }
  DeleteSource(m_pSources[0], CtxDestroyReasonFinished);
  m_pSources[0] = pNext;
  m_pSources[1] = nullptr;
  CZuPBI* pCtx = pNext->GetContext();
  m_pContext = pCtx;
  TakeGameObjectOf(pCtx);
  // Started after the current source and context point to it, and before the volume automation
  // takes its instance.
  pNext->Start();
  m_cbxRec.m_VolAutm.SetPBI(pCtx);
  pCtx->m_bIsExemptedFromLimiter = false;
}

void CZuVPLSrcCbxNode::ConsumeBuffer(ZuVPLState& io_state) {
  // The same instance as GetCurrentPBI(), from the source the pull has just read.
  CZuPBI* pCtx = m_pSources[0] ? m_pSources[0]->GetContext() : nullptr;
  if (!pCtx) return;
  // Positions are recorded only for voices that registered for them, and only if the buffer
  // carries a valid start position.
  if ((pCtx->GetRegisteredNotif() & ZU_EnableGetSourcePlayPosition) && io_state.posInfo.uStartPos != 0xFFFFFFFFu &&
      g_pPositionRepository) {
    ZuSourceIDs ids{};
    ids.audioNodeID = GetSoundID();
    ids.mediaID = pCtx->m_pSource ? pCtx->m_pSource->m_sSrcTypeInfo.mediaInfo.sourceID : 0;
    g_pPositionRepository->UpdatePositionInfo(pCtx->GetPlayingID(), io_state.posInfo, m_pSources[0], ids);
  }
  // Reading the offset clears it, so the cut is made once. An offset of 100 in a buffer of 512
  // frames leaves 100; one beyond the valid frames shortens nothing, but the voice stops all the
  // same.
  const ZuUInt32 uStop = pCtx->GetAndClearStopOffset();
  if (uStop != kNoStopOffset) {
    if (uStop < io_state.uValidFrames) io_state.uValidFrames = (ZuUInt16)uStop;
    m_eState = NodeStateStop;
  }
  // The queued source is moved along with each buffer so that it is open by the time it is needed.
  // If it fails, the voice's result becomes a failure.
  if (m_pSources[1] && m_pSources[1]->FetchStreamedData() == ZU_Fail) io_state.result = ZU_Fail;
}

void CZuVPLSrcCbxNode::DeliverMarkers(ZuPipelineBuffer* io_pBuffer) {
  const ZuUInt32 uCount = io_pBuffer->uPendingMarkerLength;
  const ZuUInt32 uIndex = io_pBuffer->uPendingMarkerIndex;
  // The indices must lie within the queue, which may have changed since the buffer was filled; the
  // sum is done in 64 bits so that it cannot wrap. Stale indices are dropped without a
  // notification.
  if ((ZuUInt64)uIndex + uCount > m_PendingMarkers.m_Length) {
    io_pBuffer->ClearMarkers();
    return;
  }
  if (g_pPlayingMgr) g_pPlayingMgr->NotifyMarkers(m_PendingMarkers.m_pHead + uIndex, uCount);
  // The nodes further up may hold buffers with indices into the same queue, so they are told how
  // many entries are leaving.
  if (m_bPipelineAdded) m_cbxRec.m_BQF.PopMarkers(uCount);
  // The buffer's markers are the oldest in the queue: they leave from its head.
  FreeOwnedLabels(uCount);
  const ZuUInt32 uLeft = m_PendingMarkers.m_Length - uCount;
  // The ranges can overlap, hence memmove. With 5 markers queued and 2 delivered, the last 3 move
  // to the front.
  if (uLeft) memmove(m_PendingMarkers.m_pHead, m_PendingMarkers.m_pHead + uCount, uLeft * sizeof(ZuMarkerNotification));
  m_PendingMarkers.m_Length = uLeft;
  io_pBuffer->ClearMarkers();
}

void CZuVPLSrcCbxNode::ReleaseChainBuffer() {
  if (m_bPipelineAdded) m_cbxRec.m_BQF.ReleaseBuffer();
  else if (m_pSources[0]) m_pSources[0]->ReleaseBuffer();
}

void CZuVPLSrcCbxNode::ResetMixingState() {
  // The objects' custom metadata is the frame's memory: a bus that copied it rather than took it
  // leaves it here.
  for (ZuMixConnection* p = m_connections.First(); p; p = p->pNextLightItem)
    for (ZuUInt32 i = 0; i < p->m_objects.Length(); ++i) {
      p->m_objects[i].metadata.arCustomMetadata.Term();
      assert(!p->m_objects[i].metadata.objectName.Get());
    }
  CZuVPL3dMixable::SetMixableBuffer(nullptr);
}

void CZuVPLSrcCbxNode::ReleaseIdleBuffers() {
  if (m_pPitch) m_pPitch->ReleaseKeptBuffer();
}

void CZuVPLSrcCbxNode::RestorePreviousVolumes() {
  // The next volume computation then does not rely on stored positions from the previous frame.
  if (m_pContext) m_pContext->InvalidatePrevPosParams();
}

// ---------------------------------------------------------------------------------------------------
// Requests

void CZuVPLSrcCbxNode::SeekSource() {
  CZuVPLSrcNode* pSrc = m_pSources[0];
  if (!pSrc) return;
  CZuPBI* pCtx = pSrc->GetContext();
  // A voice that would return at its beginning ignores seeks: the request is cleared so that it is
  // not applied later.
  if (m_eVirtualBehavior == ZuVirtualQueueBehavior_FromBeginning &&
      m_eBelowThresholdBehavior == ZuBelowThresholdBehavior_SetAsVirtualVoice) {
    pCtx->m_bSeekDirty = false;
    pCtx->m_uSeekPosition = 0;
    return;
  }
  // The position stays recorded in the instance until the source is open.
  if (!pSrc->m_bSourceInitialized) return;
  // The buffer holds audio from before the seek, so it goes first. A chain or source that cannot
  // seek stops the voice.
  ReleaseBuffer();
  const ZURESULT e = m_bPipelineAdded ? m_cbxRec.m_BQF.Seek() : pSrc->Seek();
  if (e != ZU_Success) Stop();
}

ZURESULT CZuVPLSrcCbxNode::SourceTimeSkip(ZuUInt32 in_uMaxFrames) {
  CZuVPLSrcNode* pSrc = m_pSources[0];
  if (!pSrc) return ZU_Fail;
  CZuPBI* pCtx = pSrc->GetContext();
  // The same reckoning as in VirtualTimeSkip: before the start there is nothing to skip, and an
  // unopened source collects the time in its seek position.
  if (pCtx->m_iFrameOffset >= (ZuInt32)in_uMaxFrames) return ZU_NoDataNeeded;
  if (pSrc->m_bSourceInitialized) {
    ZuUInt32 uFrames = in_uMaxFrames;
    const ZURESULT e = m_bPipelineAdded ? m_cbxRec.m_BQF.TimeSkip(uFrames) : pSrc->TimeSkip(uFrames);
    if (e != ZU_NoDataNeeded && e != ZU_DataReady) return e;
  } else {
    pCtx->m_uSeekPosition += in_uMaxFrames;
  }
  return ZU_NoDataNeeded;
}

void CZuVPLSrcCbxNode::StopLooping(CZuPBI* in_pCtx) {
  if (m_pSources[0] && in_pCtx == m_pSources[0]->GetContext()) {
    // If the source is not open or cannot leave its loop, the voice is stopped rather than left
    // looping.
    if (!m_pSources[0]->m_bSourceInitialized || m_pSources[0]->StopLooping() != ZU_Success) Stop();
  } else if (m_pSources[1] && in_pCtx == m_pSources[1]->GetContext()) {
    // A queued source has not been heard yet, so it is dropped altogether and the current one
    // plays on to its end.
    DeleteSource(m_pSources[1], CtxDestroyReasonFinished);
  }
}

void CZuVPLSrcCbxNode::SetAudible(CZuPBI* in_pCtx, bool in_bAudible) {
  if (m_eBelowThresholdBehavior != ZuBelowThresholdBehavior_ContinueToPlay && in_pCtx) {
    if (m_bAudible && !in_bAudible) in_pCtx->Virtualize();
    else if (!m_bAudible && in_bAudible) in_pCtx->Devirtualize(true);
  }
  m_bAudible = in_bAudible;
}

void CZuVPLSrcCbxNode::ComputeVolumeRays() {
  CZuPBI* pCtx = GetCurrentPBI();
  if (!pCtx) return;
  RefreshInstanceParameters(pCtx);
  // The queued source may take over within this frame, so its parameters are brought up to date as
  // well.
  if (m_pSources[1]) RefreshInstanceParameters(m_pSources[1]->GetContext());
  if (pCtx->IsForcedToVirtualize()) {
    if (pCtx->ShouldChangeVirtualBehaviourForInterruption() ||
        m_eBelowThresholdBehavior == ZuBelowThresholdBehavior_ContinueToPlay) {
      // A voice that would go on playing, or whose behaviour the interruption overrides, is made
      // virtual on elapsed time, so that it comes back where it would have been.
      m_eVirtualBehavior = ZuVirtualQueueBehavior_FromElapsedTime;
      m_eBelowThresholdBehavior = ZuBelowThresholdBehavior_SetAsVirtualVoice;
    }
    // Without rays or sends nothing of this voice can be mixed; only its virtual position is kept
    // up.
    pCtx->m_arVolumeData.RemoveAll();
    m_fBehavioralVolume = 0.f;
    pCtx->VirtualPositionUpdate();
    m_arSendValues.RemoveAll();
    return;
  }
  // Fade and volume combine as linear gains: a fade of 0.5 at -20 dB gives 0.5 * 0.1 = 0.05.
  m_fBehavioralVolume = pCtx->m_EffectiveParams.fFadeRatio * ZuMath::dBToLin(pCtx->m_EffectiveParams.fVolume);
  if (pCtx->HasListenerRelativeRouting()) {
    // The rays are computed from the emitter-listener pairs, so the pairs come first.
    pCtx->ComputeEmitterListenerPairs();
    CZuListener::ComputeVolumeRays(pCtx, pCtx->m_arVolumeData);
  }
  ManageAuxSends();
}

ZuReal32 CZuVPLSrcCbxNode::GetAnalyzedEnvelope() {
  if (!m_pSources[0]) return 0.f;
  // Frames still held by the pitch node have been read but not heard, so the source is told how
  // many there are when it looks up the envelope.
  const ZuUInt32 uBuffered = m_pPitch ? m_pPitch->m_BufferIn.uValidFrames : 0;
  return m_pSources[0]->GetAnalyzedEnvelope(uBuffered);
}

void CZuVPLSrcCbxNode::RelocateMedia(ZuUInt8* in_pNewMedia, ZuUInt8* in_pOldMedia) {
  if (m_pPitch) m_pPitch->RelocateMedia(in_pNewMedia, in_pOldMedia);
}

void CZuVPLSrcCbxNode::PrepareNextBuffer() {
  CZuVPLSrcNode* pSrc = m_pSources[0];
  // Sources processed as plain software voices take no part in this preparation.
  if (!pSrc || pSrc->SrcProcessOrder() == SrcProcessOrder_SwVoice) return;
  const CZuPBI* pCtx = pSrc->GetContext();
  // A stopped voice with a stop offset still has one last buffer to deliver and must be prepared
  // like a playing one.
  const bool bState =
      m_eState == NodeStatePlay || (m_eState == NodeStateStop && pCtx->m_ulStopOffset != kNoStopOffset);
  if (!bState || !m_bPipelineAdded || m_vplState.result == ZU_Fail || m_vplState.result == ZU_InsufficientMemory)
    return;
  pSrc->PrepareNextBuffer(m_pSources[1] != nullptr);
  // When the current source asks for it, the queued one is prepared in the same pass, after the
  // switch between the two has been set up.
  if (m_pSources[1] && pSrc->m_bPrepareNextSource) {
    pSrc->PrepareSourceSwitch(m_pSources[1]);
    m_pSources[1]->PrepareNextBuffer(false);
  }
}

// ---------------------------------------------------------------------------------------------------
// Insert effects

CZuVPLNode* CZuVPLSrcCbxNode::InputOf(ZuUInt32 in_uSlot) const {
  // What feeds a slot: the nearest effect below it, else the pitch node, else the source itself.
  CZuVPLNode* p = m_cbxRec.FindLower(in_uSlot);
  if (p) return p;
  if (m_pPitch) return m_pPitch;
  return m_pSources[0];
}

CZuVPLNode* CZuVPLSrcCbxNode::OutputOf(ZuUInt32 in_uSlot) const {
  CZuVPLNode* p = m_cbxRec.FindHigher(in_uSlot);
  return p ? p : const_cast<CZuVPLBQFNode*>(&m_cbxRec.m_BQF);
}

ZuChannelConfig CZuVPLSrcCbxNode::InputConfigOf(ZuUInt32 in_uSlot) const {
  CZuVPLFilterNodeBase* p = m_cbxRec.FindLower(in_uSlot);
  if (p) return p->GetOutputConfig();
  const CZuPBI* pCtx = GetCurrentPBI();
  return pCtx ? pCtx->m_sMediaFormat.channelConfig : ZuChannelConfig();
}

// Replaces the effect of one slot in a running chain. The neighbours and the old output layout are
// looked up before the old node is removed. If the layout changes, the slot above is rebuilt by
// recursion, which climbs until a layout matches or the last effect is reached.
void CZuVPLSrcCbxNode::RebuildSlot(ZuUInt32 in_uSlot) {
  m_bOutputReleased = false;
  CZuPBI* pCtx = GetCurrentPBI();
  CZuVPLNode* pInput = InputOf(in_uSlot);
  CZuVPLNode* pOutput = OutputOf(in_uSlot);
  const ZuChannelConfig inCfg = InputConfigOf(in_uSlot);
  ZuChannelConfig oldCfg = inCfg;
  bool bFound = false;
  FilterNodeEntry* pEntry = m_cbxRec.m_Filters.BinarySearch((ZuUInt8)in_uSlot, bFound);
  if (bFound && pEntry->pFilter) {
    CZuVPLFilterNodeBase* pOld = pEntry->pFilter;
    oldCfg = pOld->GetOutputConfig();
    // A buffer still in use by the old node must be given back before the node goes. If the node
    // reports nothing released, those above are asked in ascending order until one reports that it
    // did.
    if (!pOld->ReleaseInputBuffer()) {
      for (ZuUInt32 i = 0; i < m_cbxRec.m_Filters.Length(); ++i)
        if (m_cbxRec.m_Filters[i].fxIndex > in_uSlot && m_cbxRec.m_Filters[i].pFilter &&
            m_cbxRec.m_Filters[i].pFilter->ReleaseInputBuffer())
          break;
    }
    // The node above must not keep a link to the one that is freed next.
    pOutput->Disconnect();
    FreeFilterNode(pOld);
    pEntry->pFilter = nullptr;
  }
  ZuFXDesc desc;
  pCtx->GetFX(in_uSlot, desc);
  CZuVPLFilterNodeBase* pNew = nullptr;
  if (desc.pFx) {
    ZuAudioFormat format{};
    format.SetAll(ZuAudioLibSettings::g_pipelineCoreFrequency, inCfg, 32, 4 * inCfg.uNumChannels, ZU_FLOAT,
                  ZU_NONINTERLEAVED);
    // The result is not needed: a null pNew already says that the slot stays without an effect.
    CreateFilterNode(in_uSlot, desc, format, pNew, true);
  }
  if (pNew) {
    if (!bFound) pEntry = m_cbxRec.m_Filters.Set((ZuUInt8)in_uSlot);
    else pEntry = m_cbxRec.m_Filters.BinarySearch((ZuUInt8)in_uSlot, bFound);
    if (!pEntry) {
      FreeFilterNode(pNew);
      pNew = nullptr;
    } else {
      pEntry->pFilter = pNew;
      pNew->m_iBypassed = desc.iBypassed;
      pNew->Connect(pInput);
    }
  }
  // The entry is removed with its effect, since the loops in AddPipeline and RefreshBypassFx use
  // pFilter without testing it.
  if (!pNew) m_cbxRec.m_Filters.Unset((ZuUInt8)in_uSlot);
  const ZuChannelConfig newCfg = pNew ? pNew->GetOutputConfig() : inCfg;
  CZuVPLFilterNodeBase* pHigher = m_cbxRec.FindHigher(in_uSlot);
  // The effect above was initialised for the old layout. When this slot goes from mono to stereo,
  // that effect is created again for stereo, and its own rebuild connects it to this slot, hence
  // the early return.
  if (!ZU::ChannelConfig::IsEqual(newCfg, oldCfg) && pHigher) {
    for (ZuUInt32 i = 0; i < m_cbxRec.m_Filters.Length(); ++i)
      if (m_cbxRec.m_Filters[i].pFilter == pHigher) {
        RebuildSlot(m_cbxRec.m_Filters[i].fxIndex);
        break;
      }
    return;
  }
  // Nothing sits above, so the new layout is the voice's output. The filter is set up again for
  // the new channels before it is connected.
  if (!pHigher && !ZU::ChannelConfig::IsEqual(newCfg, m_channelConfig)) {
    CZuSrcLpHpFilter& filter = m_cbxRec.m_BQF.m_LpHpFilter;
    filter.Term();
    filter.Init(newCfg);
    m_channelConfig = newCfg;
  }
  pOutput->Connect(pNew ? static_cast<CZuVPLNode*>(pNew) : pInput);
}

void CZuVPLSrcCbxNode::UpdateFX(ZuUInt32 in_uSlot) {
  // Before the chain exists there is nothing to replace: AddPipeline reads the effects as they are
  // when it builds.
  if (in_uSlot == 0xFFFFFFFFu || m_eState == NodeStateInit || !m_bPipelineAdded || !GetCurrentPBI()) return;
  RebuildSlot(in_uSlot);
}

void CZuVPLSrcCbxNode::SetFxBypass(ZuUInt32 in_uSlot, ZuInt16 in_iValue) {
  FilterNodeEntry* p = m_cbxRec.m_Filters.Exists((ZuUInt8)in_uSlot);
  if (p && p->pFilter) p->pFilter->m_iBypassed = in_iValue;
}

void CZuVPLSrcCbxNode::UpdateBypass(ZuUInt32 in_uSlot, ZuInt16 in_iDelta) {
  FilterNodeEntry* p = m_cbxRec.m_Filters.Exists((ZuUInt8)in_uSlot);
  // Here the bypass value is a running count: two requests of +1 give 2, and one -1 still leaves
  // 1. SetFxBypass overwrites it instead.
  if (p && p->pFilter) p->pFilter->m_iBypassed = (ZuInt16)(p->pFilter->m_iBypassed + in_iDelta);
}

void CZuVPLSrcCbxNode::RefreshBypassFx() {
  const CZuPBI* pCtx = GetCurrentPBI();
  if (!pCtx) return;
  for (ZuUInt32 i = 0; i < m_cbxRec.m_Filters.Length(); ++i) {
    // Replaces the counts with the instance's own values, dropping whatever deltas had added up.
    ZuFXDesc desc;
    pCtx->GetFX(m_cbxRec.m_Filters[i].fxIndex, desc);
    m_cbxRec.m_Filters[i].pFilter->m_iBypassed = desc.iBypassed;
  }
}

void CZuVPLSrcCbxNode::UpdateSource(const ZuUInt8* in_pOldData, ZuUInt32 in_uSourceID) {
  if (!m_bPipelineAdded) return;
  bool bRebuild = false;
  for (ZuUInt32 i = 0; i < 2; ++i) {
    CZuVPLSrcNode* pSrc = m_pSources[i];
    // With old data given, only sources that report using it are restarted; a null pointer
    // restarts both.
    if (!pSrc || (in_pOldData && !pSrc->NotifyMediaUnloading(in_pOldData, false))) continue;
    const ZURESULT e = pSrc->RestartSourcePlugin(in_uSourceID);
    if (e == ZU_Success) bRebuild = true;
    else if (e != ZU_PartialSuccess) {
      Stop();
      return;
    }
  }
  if (!bRebuild) return;
  // The restarted source may have another format, so the chain is taken down and built again from
  // it. The sources survive ClearVPL.
  ClearVPL();
  if (m_pContext) m_pContext->InvalidatePrevPosParams();
  if (AddPipeline() != ZU_Success) Stop();
}

bool CZuVPLSrcCbxNode::NotifySlotUnloading(const CZuUsageSlot* in_pSlot) {
  for (ZuUInt32 i = 0; i < m_cbxRec.m_Filters.Length(); ++i) {
    // Effects are asked before the sources, and the search ends at the first user found; false
    // means that nothing in this voice uses the slot.
    CZuVPLFilterNodeBase* p = m_cbxRec.m_Filters[i].pFilter;
    if (p && p->m_fxContext.NotifySlotUnloading(const_cast<CZuUsageSlot*>(in_pSlot), p->GetPlugin())) return true;
  }
  return (m_pSources[0] && m_pSources[0]->NotifySlotUnloading(in_pSlot)) ||
         (m_pSources[1] && m_pSources[1]->NotifySlotUnloading(in_pSlot));
}

bool CZuVPLSrcCbxNode::NotifyMediaUnloading(const ZuUInt8* in_pData, bool in_bAllowRelocate) {
  for (ZuUInt32 i = 0; i < m_cbxRec.m_Filters.Length(); ++i) {
    // The same search for a block of media. The relocation flag is passed on, so that each user
    // can decide whether it can follow the data to a new place.
    CZuVPLFilterNodeBase* p = m_cbxRec.m_Filters[i].pFilter;
    if (p && p->m_fxContext.NotifyMediaUnloading(const_cast<ZuUInt8*>(in_pData), p->GetPlugin(), in_bAllowRelocate)) return true;
  }
  return (m_pSources[0] && m_pSources[0]->NotifyMediaUnloading(in_pData, in_bAllowRelocate)) ||
         (m_pSources[1] && m_pSources[1]->NotifyMediaUnloading(in_pData, in_bAllowRelocate));
}
