/*
 * Mixes the audio that reaches a bus and passes the result to the bus's own output connections.
 * Non-feedback inputs are consumed first, summed into the mixdown object or kept as separate input
 * objects; ProcessInputAndPushToConnections then runs the effects, binds the results and meters
 * them, and ReleaseMixBuffer clears up. Feedback inputs are mixed after that release, so that
 * their sum waits in the mixdown object for the next frame. The steps share m_arInObjects and the
 * node state, which data turns from idle to play and the release turns back unless an object or
 * effect tail remains.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLMixBusNode.h"

#include <string.h>

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuListenerMix.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuAudioObjectKeys.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuBusCallbackMgr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"

namespace {

using ZU::TempAlloc::AudioRenderArray;

const ZuReal32 kSilentDB = -4096.f;
// Speakers an object may be reduced within, and the standard layout for each kept channel count
// (LFE aside).
const ZuUInt32 kReducibleLayout = 0x63F;
// Indexed by the number of kept speakers without the LFE: entry n has n bits set, for example
// 0x603 at index 4. The reducible layout leaves at most seven such speakers, so eight entries
// cover each index.
const ZuUInt32 kStandardMaskByCount[8] = {0x0, 0x4, 0x3, 0x7, 0x603, 0x607, 0x633, 0x637};

inline ZuReal32 MaxF(ZuReal32 a, ZuReal32 b) { return a > b ? a : b; }
// Merges buffer states by the numeric value of their result codes, so the outcome depends on the
// order of that enumeration.
inline ZURESULT LargerState(ZURESULT a, ZURESULT b) { return a > b ? a : b; }
// ZU_NoMoreData counts as data because the last buffer of a source can still hold frames to be
// heard.
inline bool CarriesData(const ZuAudioBuffer& in_b) {
  return in_b.uValidFrames != 0 && (in_b.eState == ZU_DataReady || in_b.eState == ZU_NoMoreData);
}
// BindConnection blanks the desired configuration of each connected object and Bind fills it in
// again, so a non-zero value marks an object bound in the current pass.
inline bool IsRefreshed(const ZuConnectedObject& in_obj) { return ZU::ChannelConfig::Serialize(in_obj.m_desiredInputCfg) != 0; }

// A scratch buffer of the object's maximum frames and channels; valid frames 0.
bool AttachScratch(ZuAudioBuffer& io_buffer, ZU::TempAlloc::Lifetime in_eLifetime) {
  const size_t uBytes = (size_t)io_buffer.uMaxFrames * io_buffer.NumChannels() * sizeof(ZuReal32);
  // Asks for 16 bytes when the size comes to 0, so that a configuration without channels does not
  // end up as a zero-size request. Six channels of 512 frames take 6 * 512 * 4 = 12288 bytes.
  void* p = ZU::TempAlloc::Malign(ZU::TempAlloc::Type_AudioRender, in_eLifetime, uBytes ? uBytes : 16, 16);
  if (!p) return false;
  io_buffer.pData = p;
  io_buffer.uValidFrames = 0;
  return true;
}

// The configuration an object is carried in on an object bus when its emitter mask leaves out some
// of its speakers; false when it is carried as it is.
bool ReducedConfig(ZuChannelConfig in_src, ZuChannelMask in_emitterMask, ZuChannelConfig& out_cfg) {
  const ZuUInt32 uMask = in_src.uChannelMask;
  if (in_src.eConfigType != ZU_ChannelConfigType_Standard || uMask == 0 || (uMask & ~kReducibleLayout) != 0)
    return false;
  const ZuUInt32 uKept = uMask & in_emitterMask;
  if (uKept == uMask) return false;
  // Only the number of kept speakers picks the new layout, not their places: source 0x607 with
  // emitter mask 0x600 keeps two speakers and becomes 0x3. If nothing is kept the result has no
  // channels, and ProcessObjects skips the object.
  const ZuUInt32 uCount = ZU::ChannelConfig::CountSpeakers(uKept & ~(ZuUInt32)ZU_SPEAKER_LOW_FREQUENCY);
  const ZuUInt32 uLFE = uKept & ZU_SPEAKER_LOW_FREQUENCY;
  out_cfg = ZU::ChannelConfig::Standard(kStandardMaskByCount[uCount] | uLFE);
  return true;
}

// The kept channels of the source in order, then its LFE into the last plane when both have one.
void CopyKeptChannels(const ZuAudioBuffer& in_src, ZuChannelMask in_emitterMask, ZuAudioBuffer& io_dst) {
  const ZuUInt32 uMask = in_src.channelConfig.uChannelMask;
  // Whole planes are copied, whatever the valid frame count. The source must therefore be
  // zero-padded first and hold at least as many frames per plane as the destination.
  const size_t uBytes = (size_t)io_dst.uMaxFrames * sizeof(ZuReal32);
  ZuUInt32 uSrcPlane = 0, uDstPlane = 0;
  // The source plane advances for each speaker the source has, the destination plane only for a
  // kept one. With source 0x607 and emitter mask 0x600, planes 0 to 2 are passed over and planes 3
  // and 4 land in 0 and 1.
  for (ZuUInt32 bit = 1; bit <= kReducibleLayout; bit <<= 1) {
    if (!(uMask & bit) || bit == ZU_SPEAKER_LOW_FREQUENCY) continue;
    if ((in_emitterMask & bit) && uDstPlane < io_dst.NumChannels())
      memcpy(io_dst.GetChannel(uDstPlane++), in_src.GetChannel(uSrcPlane), uBytes);
    ++uSrcPlane;
  }
  if (ZU::ChannelConfig::HasLFE(in_src.channelConfig) && ZU::ChannelConfig::HasLFE(io_dst.channelConfig))
    memcpy(io_dst.GetChannel(io_dst.NumChannels() - 1), in_src.GetChannel(in_src.NumChannels() - 1), uBytes);
}

// What a connection gives each of its objects: the filter values and the gain ramp.
struct InputPath {
  // The stronger of the two filter values wins, they are not added: 20 and 35 give 35. The volumes
  // are multiplied end by end, so a ray ramp of 0.5 to 1 with a steady mix volume of 0.5 gives
  // 0.25 to 0.5.
  explicit InputPath(const ZuMixConnection& in_conn)
      : fLPF(MaxF(in_conn.fBehavioralLPF, in_conn.fPositionDependentLPF)),
        fHPF(MaxF(in_conn.fBehavioralHPF, in_conn.fPositionDependentHPF)),
        ramp(in_conn.rayVolume.fPrev * in_conn.mixVolume.fPrev, in_conn.rayVolume.fNext * in_conn.mixVolume.fNext) {}
  ZuReal32 fLPF;
  ZuReal32 fHPF;
  ZuRamp ramp;
};

// The object's filter takes the connection's values; true, with the object's volume for this buffer,
// when it has data to be mixed.
inline bool TakeInput(ZuConnectedObject& io_obj, const InputPath& in_path, ZuRamp& out_volume) {
  if (!io_obj.m_pMixableBuffer || !io_obj.mxDirect.pMemory) return false;
  // Set before the data check, so that the filter follows the connection even through buffers that
  // bring no frames.
  io_obj.m_BQF.SetLPFPar(in_path.fLPF);  // clamped there
  io_obj.m_BQF.SetHPFPar(in_path.fHPF);
  const ZuAudioBuffer& buf = *io_obj.m_pMixableBuffer;
  if (!CarriesData(buf)) return false;
  out_volume = in_path.ramp;
  // A filtered source that ended would ring on: it fades out within the buffer.
  if (in_path.fLPF > 0.f && buf.eState == ZU_NoMoreData) out_volume.fNext = 0.f;
  return true;
}

// The connected object of (input key, ray), or null.
ZuConnectedObject* FindConnected(ZuMixConnection& in_conn, ZuAudioObjectID in_key, ZuRayID in_ray) {
  for (ZuUInt32 i = 0; i < in_conn.m_objects.Length(); ++i) {
    ZuConnectedObject& c = in_conn.m_objects[i];
    if (c.inputKey == in_key && c.rayID == in_ray) return &c;
  }
  return nullptr;
}

bool HasOutputKey(const CZuBusFX::ArrayObjects& in_objects, ZuAudioObjectID in_key, CZuBusFX::Object** out_ppObj) {
  // Objects without metadata have no key and are passed over; the out pointer is written only on a
  // match.
  for (CZuBusFX::Object* o : in_objects)
    if (o->pMetadata && o->pMetadata->key == in_key) {
      *out_ppObj = o;
      return true;
    }
  return false;
}

// The connected object mixes the output object's buffer with its metadata; custom metadata and the
// name move to it (a later binding of the same output object gets none).
void Bind(ZuConnectedObject& io_conn, CZuBusFX::Object& io_out) {
  io_conn.m_desiredInputCfg = io_out.buffer.channelConfig;
  io_conn.m_lastFrame = false;
  // A pointer to the output object's own buffer, not a copy: the planes must stay in place until
  // the downstream bus has consumed this connection.
  io_conn.m_pMixableBuffer = &io_out.buffer;
  ZuAudioObject& m = io_conn.metadata;
  ZuAudioObject& s = *io_out.pMetadata;
  m.positioning = s.positioning;
  m.cumulativeGain = s.cumulativeGain;
  m.instigatorID = s.instigatorID;
  m.priority = s.priority;
  m.arCustomMetadata.Term();
  // The allocator is taken over before the entries, so that the transferred storage stays paired
  // with the allocator it came from. Term has to come first, while the old entries still go with
  // the old allocator.
  m.arCustomMetadata.SetAllocator(s.arCustomMetadata.GetAllocator());
  m.arCustomMetadata.Transfer(s.arCustomMetadata);
  m.objectName.Transfer(s.objectName);
}

// The source's positioning, gain, instigator and priority; custom metadata and name move when the
// source is exclusive, else are copied and borrowed.
void TakeSourceMetadata(ZuConnectedObject& io_src, bool in_bExclusive, ZuAudioObject& io_dst) {
  ZuAudioObject& s = io_src.metadata;
  io_dst.positioning = s.positioning;
  io_dst.cumulativeGain = s.cumulativeGain;
  io_dst.instigatorID = s.instigatorID;
  io_dst.priority = s.priority;
  if (in_bExclusive) {
    io_dst.arCustomMetadata.Term();
    io_dst.arCustomMetadata.SetAllocator(s.arCustomMetadata.GetAllocator());
    io_dst.arCustomMetadata.Transfer(s.arCustomMetadata);
    io_dst.objectName.Transfer(s.objectName);
  } else {
    io_dst.arCustomMetadata.Copy(s.arCustomMetadata);
    // Borrowed means that the source keeps the string, so the bus object's name is good only as
    // long as the source's is.
    io_dst.objectName.SetBorrowed(s.objectName.Get());
  }
  // The mask has been used by now, and after a reduction its bits no longer match the new layout:
  // 0x600 reduced to 0x3 and tested against 0x600 again would leave no speaker at all.
  io_dst.positioning.threeD.uEmitterChannelMask = ~(ZuChannelMask)0;
}

}  // namespace

CZuVPLMixBusNode::CZuVPLMixBusNode() : m_uFrameSize(0), m_eState(NodeStateInit), m_pMixBusCtx(nullptr) {
  m_bAudible = true;
  m_bFirstBufferProcessed = false;
  m_bIsABus = true;
  m_fBehavioralVolume = 0.f;
  m_fDownstreamGainDB = kSilentDB;
  m_baseVolume = ZuRamp(1.f, 1.f);
}

CZuVPLMixBusNode::~CZuVPLMixBusNode() {
  // Inputs were disconnected by the bus instance. Instances go before the context they were made for.
  for (ProcessorSlot& s : m_aProcessors)
    if (s.m_pProcessor) s.m_pProcessor->Drop();
  if (m_pMixBusCtx) {
    // The inherited context pointer is cleared while the context still exists, so that the base
    // destructor does not find it dangling.
    if (m_pContext == m_pMixBusCtx) m_pContext = nullptr;
    // The counterpart of the placement new in Init: the destructor is called by hand, then the
    // block goes back to the same memory category.
    m_pMixBusCtx->~CZuMixBusCtx();
    ZU::MemoryMgr::Free(ZuMemID_Processing, m_pMixBusCtx);
    m_pMixBusCtx = nullptr;
  }
}

ZURESULT CZuVPLMixBusNode::Init(ZuChannelConfig in_cfg, ZuUInt32 in_uFrameSize, ZU::CZuBusCtx&& io_busCtx) {
  // The bus context is moved before the checks, so the caller has given it up even when Init
  // fails.
  m_BusContext = static_cast<ZU::CZuBusCtx&&>(io_busCtx);
  if (!ZU::ChannelConfig::IsValid(in_cfg)) return ZU_Fail;
  CZuBus* pBus = m_BusContext.GetBus();
  // A device's mix has no insert effects.
  if (!pBus) m_bEffectCreated = true;
  // An existing context is kept, so a repeated Init does not build a second one over it.
  if (pBus && !m_pMixBusCtx) {
    CZuRegisteredObj* pObj = m_BusContext.GetGameObject();
    if (!pObj) return ZU_Fail;
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Processing, sizeof(CZuMixBusCtx));
    if (!p) return ZU_InsufficientMemory;
    m_pMixBusCtx = ::new (p) CZuMixBusCtx(pObj, pBus);
    m_pContext = m_pMixBusCtx;
    if (g_pBusCallbackMgr) {
      const ZuUniqueID busID = m_BusContext.ID();
      m_bVolumeCallbackEnabled = g_pBusCallbackMgr->IsVolumeCallbackEnabled(busID);
      m_eMeteringCallbackFlags = (ZuMeteringFlags)(g_pBusCallbackMgr->IsMeteringCallbackEnabled(busID) & 0x1F);
    }
    m_pMixBusCtx->m_pMixBus = this;
    // As a context that plays directly: no distance limit, no path, no initial parameters.
    NotificationReason eReason = NotificationReason_None;
    bool bUnderThreshold = false;
    // Each step runs only if the one before succeeded. On failure the context stays in
    // m_pMixBusCtx, and the destructor frees it.
    ZURESULT eResult = m_pMixBusCtx->PreInit(-1.f, nullptr, true, eReason, nullptr, bUnderThreshold);
    if (eResult == ZU_Success) eResult = m_pMixBusCtx->Init();
    if (eResult == ZU_Success) eResult = m_pMixBusCtx->StartPath();
    if (eResult != ZU_Success) return eResult;
  }
  const ZURESULT eResult = SetupProcessors();
  if (eResult != ZU_Success) return eResult;
  m_cfg = in_cfg;
  m_uFrameSize = in_uFrameSize;
  // The consume steps move only an idle node to play, so a node whose Init stopped before this
  // line is not started by them.
  SetState(NodeStateIdle);
  UpdateBypassFx();
  return ZU_Success;
}

CZuBusFX::Object* CZuVPLMixBusNode::FindInputObject(ZuAudioObjectID in_key) const {
  for (Object* o : m_arInObjects)
    if (o->pMetadata && o->pMetadata->key == in_key) return o;
  return nullptr;
}

CZuBusFX::Object* CZuVPLMixBusNode::GetMixdownObject() {
  // Also finds the object that last frame's feedback was mixed into, so that this frame's direct
  // inputs are added on top of it.
  if (!m_arInObjects.IsEmpty()) return m_arInObjects[0];
  return CreateInputObject(ZU::NewAudioObjectKey(), m_cfg);
}

// ---- gathering the inputs

ZU::JobMgr::Job CZuVPLMixBusNode::ConsumeInputConnectionsWithNoFeedbackAsync() {
  if (!m_pOwner || m_pOwner->m_inputs.IsEmpty()) return ZU::JobMgr::Job();
  ZuMixConnection** ppConns = AudioRenderArray<ZuMixConnection*>(m_pOwner->m_inputs.Length());
  if (!ppConns) return ZU::JobMgr::Job();
  ZuUInt32 uConns = 0, uObjects = 0;
  for (ZuMixConnection* p : m_pOwner->m_inputs) {
    // Silence at both ends of the ramp adds nothing. With only one end silent the connection is
    // fading in or out and still has to be mixed. The object count gathered here is an upper bound
    // for the batch arrays, since some objects may have no data.
    if ((p->m_bNextSilent && p->m_bPrevSilent) || p->m_bFeedback) continue;
    ppConns[uConns++] = p;
    uObjects += p->m_objects.Length();
  }
  return ConsumeInputConnectionsAsync(uObjects, uConns, ppConns, true);
}

void CZuVPLMixBusNode::ConsumeInputConnectionsWithFeedback() {
  if (!m_pOwner || IsObjectBus()) return;
  // Counted in a pass of its own, so that a bus without audible feedback allocates nothing and
  // makes no mixdown object at this point.
  ZuUInt32 uConns = 0;
  for (ZuMixConnection* p : m_pOwner->m_inputs)
    if (p->m_bFeedback && !(p->m_bNextSilent && p->m_bPrevSilent)) ++uConns;
  if (uConns == 0) return;
  ZuMixConnection** ppConns = AudioRenderArray<ZuMixConnection*>(uConns);
  if (!ppConns) return;
  ZuUInt32 uObjects = 0;
  uConns = 0;
  for (ZuMixConnection* p : m_pOwner->m_inputs) {
    if (!p->m_bFeedback || (p->m_bNextSilent && p->m_bPrevSilent)) continue;
    ppConns[uConns++] = p;
    uObjects += p->m_objects.Length();
  }
  Object* pMix = GetMixdownObject();
  if (!pMix) return;
  // Mixed now, heard in the next frame: the buffer outlives this tick.
  if (!pMix->buffer.pData && !AttachScratch(pMix->buffer, ZU::TempAlloc::Lifetime_DoubleTick)) return;
  ConsumeInputConnectionsAsync(uObjects, uConns, ppConns, false);
}

ZU::JobMgr::Job CZuVPLMixBusNode::ConsumeInputConnectionsAsync(ZuUInt32 in_uMaxObjects, ZuUInt32 in_uNumConnections,
                                                               ZuMixConnection** in_ppConnections, bool in_bPermitJob) {
  if (in_uMaxObjects == 0) return ZU::JobMgr::Job();
  // The object path finishes its work within the call and makes no use of in_bPermitJob.
  if (IsObjectBus()) {
    ConsumeConnectedObjectsForObjectProcessing(in_uMaxObjects, in_uNumConnections, in_ppConnections);
    return ZU::JobMgr::Job();
  }
  // A mixing bus lays out the batch's arrays while it takes each object: one walk over the inputs.
  MixInputs in{};
  in.ppFilters = AudioRenderArray<CZuSrcLpHpFilter*>(in_uMaxObjects);
  in.ppBuffers = AudioRenderArray<ZuAudioBuffer*>(in_uMaxObjects);
  in.pRamps = AudioRenderArray<ZuRamp>(in_uMaxObjects);
  in.ppPrev = AudioRenderArray<const ZuReal32*>(in_uMaxObjects);
  in.ppNext = AudioRenderArray<const ZuReal32*>(in_uMaxObjects);
  if (!in.ppFilters || !in.ppBuffers || !in.pRamps || !in.ppPrev || !in.ppNext) return ZU::JobMgr::Job();
  ZuUInt32 uCount = 0;
  for (ZuUInt32 c = 0; c < in_uNumConnections; ++c) {
    ZuMixConnection& conn = *in_ppConnections[c];
    // Built once per connection, since its objects share the same filter values and volume ramp.
    const InputPath path(conn);
    for (ZuUInt32 i = 0; i < conn.m_objects.Length() && uCount < in_uMaxObjects; ++i) {
      ZuConnectedObject& obj = conn.m_objects[i];
      ZuRamp volume;
      if (!TakeInput(obj, path, volume)) continue;
      ZuAudioBuffer& buf = *obj.m_pMixableBuffer;
      buf.ZeroPadToMaxFrames();
      in.ppFilters[uCount] = &obj.m_BQF;
      in.ppBuffers[uCount] = &buf;
      // The connection's ramp times the object's own gain, which may still hold volumes that an
      // upstream object bus recorded there without applying them to the samples.
      in.pRamps[uCount] = volume * obj.metadata.cumulativeGain;
      in.ppPrev[uCount] = obj.mxDirect.pPrevious;
      in.ppNext[uCount] = obj.mxDirect.pNext;
      // The first input sets the state outright, as the zero from the initializer is only a
      // placeholder and should not take part in the comparison.
      in.eState = uCount == 0 ? buf.eState : LargerState(in.eState, buf.eState);
      ++uCount;
    }
  }
  if (uCount == 0) return ZU::JobMgr::Job();
  if (GetState() == NodeStateIdle) SetState(NodeStatePlay);
  in.uCount = uCount;
  return ConsumeConnectedObjectsForMixAsync(in, in_bPermitJob);
}

ZU::JobMgr::Job CZuVPLMixBusNode::ConsumeConnectedObjectsForMixAsync(const MixInputs& in_inputs, bool in_bPermitJob) {
  Object* pDest = GetMixdownObject();
  if (!pDest) return ZU::JobMgr::Job();
  // The gain of each input is already in its ramp. Unity here keeps the bus from scaling the sum a
  // second time when it is passed on.
  pDest->pMetadata->cumulativeGain = ZuRamp(1.f, 1.f);
  if (pDest->AllocateTempAudioBuffer() != ZU_Success) return ZU::JobMgr::Job();
  // The first mix of the frame starts from silence; later ones add to it.
  pDest->buffer.ZeroPadToMaxFrames();
  // Merged with the state already there, so that a feedback mix made at the end of the last frame
  // keeps its say.
  pDest->buffer.eState = LargerState(pDest->buffer.eState, in_inputs.eState);
  return CZuSrcLpHpFilter::ExecuteSrcLpHpFiltersAndMixAsync(in_inputs.uCount, in_inputs.ppFilters, in_inputs.ppBuffers,
                                                            &pDest->buffer, in_inputs.pRamps, in_inputs.ppPrev,
                                                            in_inputs.ppNext, in_bPermitJob);
}

void CZuVPLMixBusNode::ConsumeConnectedObjectsForObjectProcessing(ZuUInt32 in_uMaxObjects, ZuUInt32 in_uNumConnections,
                                                                  ZuMixConnection** in_ppConnections) {
  ZuConnectedObject** ppObjects = AudioRenderArray<ZuConnectedObject*>(in_uMaxObjects);
  ZuRamp* pVolumes = AudioRenderArray<ZuRamp>(in_uMaxObjects);
  bool* pExclusive = AudioRenderArray<bool>(in_uMaxObjects);
  if (!ppObjects || !pVolumes || !pExclusive) return;
  ZuUInt32 uCount = 0;
  for (ZuUInt32 c = 0; c < in_uNumConnections; ++c) {
    ZuMixConnection& conn = *in_ppConnections[c];
    const InputPath path(conn);
    // An object is the source's own when its connection is the source's only one and carries one ray.
    const ZuMixConnection* pFirst = conn.m_pOwner ? conn.m_pOwner->m_connections.First() : nullptr;
    // A source without a known owner counts as shared. Only an exclusive object may have its
    // buffer and metadata taken over, since a second connection or ray would still need them.
    const bool bSingleConnection = pFirst && !pFirst->pNextLightItem;
    for (ZuUInt32 i = 0; i < conn.m_objects.Length() && uCount < in_uMaxObjects; ++i) {
      ZuConnectedObject& obj = conn.m_objects[i];
      // The volume is written straight into the next free slot. A rejected object leaves uCount
      // alone, so the following one reuses that slot and the three arrays stay aligned.
      if (!TakeInput(obj, path, pVolumes[uCount])) continue;
      ppObjects[uCount] = &obj;
      pExclusive[uCount] = bSingleConnection && !obj.m_bMultiRaySource;
      ++uCount;
    }
  }
  if (uCount == 0) return;
  if (GetState() == NodeStateIdle) SetState(NodeStatePlay);
  ProcessObjects(uCount, ppObjects, pVolumes, pExclusive);
}

void CZuVPLMixBusNode::ProcessObjects(ZuUInt32 in_uNumObjects, ZuConnectedObject** in_ppObjects, ZuRamp* in_pVolumes,
                                      bool* in_pExclusive) {
  // Room for the largest possible number of new objects is reserved before any source is touched,
  // so running out here leaves them as they were.
  if (m_arInObjects.ReserveExtra(in_uNumObjects) != ZU_Success) return;
  CZuSrcLpHpFilter** ppFilters = AudioRenderArray<CZuSrcLpHpFilter*>(in_uNumObjects);
  ZuAudioBuffer** ppSrc = AudioRenderArray<ZuAudioBuffer*>(in_uNumObjects);
  ZuAudioBuffer** ppDest = AudioRenderArray<ZuAudioBuffer*>(in_uNumObjects);
  if (!ppFilters || !ppSrc || !ppDest) return;
  ZuUInt32 uFiltered = 0;
  for (ZuUInt32 i = 0; i < in_uNumObjects; ++i) {
    ZuConnectedObject& src = *in_ppObjects[i];
    ZuAudioBuffer& srcBuf = *src.m_pMixableBuffer;
    srcBuf.ZeroPadToMaxFrames();
    const ZuChannelMask uEmitterMask = src.metadata.positioning.threeD.uEmitterChannelMask;
    ZuChannelConfig cfg = srcBuf.channelConfig;
    const bool bReduced = ReducedConfig(srcBuf.channelConfig, uEmitterMask, cfg);
    if (bReduced && cfg.uNumChannels == 0) continue;
    // A reduced object needs planes in another layout, so the source's buffer cannot be lent out
    // and its metadata is copied rather than moved.
    const bool bExclusive = in_pExclusive[i] && !bReduced;
    // Found again next frame under the same key, so its effect instances carry on.
    Object* pIn = FindInputObject(src.outputKey);
    if (pIn && !ZU::ChannelConfig::IsEqual(pIn->buffer.channelConfig, cfg)) {
      // The object changed under the bus: it ends, and the source waits a frame.
      src.m_BQF.ResetRamp();
      // Marked as ended, the old object can be collected at the end of the frame, and one with the
      // new layout can then be created under the same key.
      pIn->buffer.eState = ZU_NoMoreData;
      continue;
    }
    // Without memory for another object the rest are left out this frame, but those already
    // gathered are still filtered below.
    if (!pIn && !(pIn = CreateInputObject(src.outputKey, cfg))) break;
    ZuAudioBuffer& inBuf = pIn->buffer;
    if (bReduced) {
      if (pIn->AllocateTempAudioBuffer() != ZU_Success) continue;
      CopyKeptChannels(srcBuf, uEmitterMask, inBuf);
    } else if (bExclusive) {
      // Source and bus object now share the planes, so the filter works in place on the source's
      // own samples.
      inBuf.pData = srcBuf.pData;  // borrowed, not copied
      inBuf.uMaxFrames = srcBuf.uMaxFrames;
    } else if (pIn->AllocateTempAudioBuffer() != ZU_Success) {
      continue;
    }
    inBuf.uValidFrames = inBuf.uMaxFrames;
    ZuAudioObject& meta = *pIn->pMetadata;
    TakeSourceMetadata(src, bExclusive, meta);
    inBuf.eState = LargerState(inBuf.eState, srcBuf.eState);
    // Objects are not panned here: of the matrix only the first coefficient is used, as a plain
    // gain for the whole object, and a missing matrix counts as 0.
    const ZuReal32 fPrev0 = src.mxDirect.pPrevious ? src.mxDirect.pPrevious[0] : 0.f;
    const ZuReal32 fNext0 = src.mxDirect.pNext ? src.mxDirect.pNext[0] : 0.f;
    // The volume is recorded, not applied to the samples; a later mix multiplies it in. A ramp of
    // 0.5 to 0.5, an object gain of 1 and a coefficient going from 0.8 to 0.4 give 0.4 to 0.2.
    meta.cumulativeGain = ZuRamp(in_pVolumes[i].fPrev * src.metadata.cumulativeGain.fPrev * fPrev0,
                                 in_pVolumes[i].fNext * src.metadata.cumulativeGain.fNext * fNext0);
    ppFilters[uFiltered] = &src.m_BQF;
    // Reduced channels were already copied and are filtered in place. A shared source is read from
    // its own buffer and written to the bus object's, so the filter pass also does the copying.
    ppSrc[uFiltered] = bReduced ? &inBuf : &srcBuf;
    ppDest[uFiltered] = &inBuf;
    ++uFiltered;
  }
  if (uFiltered) CZuSrcLpHpFilter::ExecuteSrcLpHpFilters(uFiltered, ppFilters, ppSrc, ppDest);
}

// ---- processing and output

void CZuVPLMixBusNode::ProcessAllFX() {
  if (IsPlaying()) ExecuteFx();
}

void CZuVPLMixBusNode::ProcessInputAndPushToConnections() {
  // The second argument tells the first creation of the effects from a mere change of bypass. A
  // device's mix has the created flag set in Init and gets here only through a bypass change.
  if (!m_bEffectCreated || m_bBypassChanged) SetInsertFxUpdate((ZuUInt32)-1, !m_bEffectCreated);
  // Objects kept from an earlier frame may have received no input in this one, yet effects,
  // binding and meters all expect a buffer. On failure none of those steps runs.
  for (Object* o : m_arInObjects)
    if (o->AllocateTempAudioBuffer() != ZU_Success) return;  // the bus is skipped for the frame
  ProcessAllFX();
  // Asked for after the effects have run, since they decide which objects are the result.
  // PostProcessFx comes before the meters because it updates the base volume they read.
  ArrayObjects& outputs = GetFinalObjects();
  PostProcessFx(outputs);
  RunMeters(outputs);
}

void CZuVPLMixBusNode::RunMeters(ArrayObjects& io_outputObjects) {
  // Plug-ins and callbacks are served by one measurement, so the meters compute whatever either
  // side wants, while only the callback flags decide about reporting.
  const ZuMeteringFlags eFlags = (ZuMeteringFlags)((m_eMeteringPluginFlags | m_eMeteringCallbackFlags) & 0x1F);
  const ZuMeteringFlags eCallback = m_eMeteringCallbackFlags;
  const ZuUniqueID busID = m_BusContext.ID();
  const ZuGameObjectID gameObj = m_BusContext.GameObjectID();
  for (Object* o : io_outputObjects) o->m_MeterCtxFactory.Set(eFlags, o->buffer.channelConfig);
  m_busLoudnessMeterCtxFactory.Set((ZuMeteringFlags)(eFlags & ZU_EnableBusMeter_KPower),
                                   ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_MONO));
  ZuMeterCtx* pLoudness = m_busLoudnessMeterCtxFactory.CreateMeterContext();
  ZuReal32 fPowerK = 0.f;
  // The bus loudness is the sum of the K-weighted mean powers of its objects: 0.02 and 0.03 make
  // 0.05. Objects without a meter add nothing.
  for (Object* o : io_outputObjects) {
    o->RunMeter(m_baseVolume.fNext, eCallback, busID, gameObj);
    if (const ZuMeterCtx* pMeter = o->m_MeterCtxFactory.GetMeter()) fPowerK += pMeter->m_metering.fMeanPowerK;
  }
  if (!pLoudness) return;
  pLoudness->m_metering.fMeanPowerK = fPowerK;
  if (eCallback != ZU_NoMetering && g_pBusCallbackMgr)
    g_pBusCallbackMgr->DoMeteringCallback(busID, gameObj, &pLoudness->m_metering, pLoudness->m_channelConfig);
}

void CZuVPLMixBusNode::BindConnection(ZuMixConnection& io_conn, ArrayObjects& io_outputObjects) {
  // Clears the mark that IsRefreshed tests; whatever is still blank after the binding below was
  // not bound in this pass.
  for (ZuUInt32 i = 0; i < io_conn.m_objects.Length(); ++i) io_conn.m_objects[i].m_desiredInputCfg = ZuChannelConfig();
  const CZuBehavioralCtx& ctx = *m_pContext;
  const bool bObjectOutput = io_conn.GetOutputConfig().eConfigType == ZU_ChannelConfigType_Objects;
  const ZuUInt32 uRays = ctx.m_arVolumeData.Length();
  if (bObjectOutput && uRays >= 2 && io_conn.m_eType != ConnectionType_ReflectionsSend) {
    // One connected object per ray of the listener, so that each direction is panned on its own.
    for (Object* o : io_outputObjects) {
      const ZuAudioObjectID key = o->pMetadata->key;
      // Looked up before the ray loop adds objects. A valid filter configuration shows that this
      // key was already in use on the connection, so a ray that joins it does not get
      // m_skipNewMxDirectRamp.
      bool bHadValid = false;
      for (ZuUInt32 i = 0; i < io_conn.m_objects.Length(); ++i) {
        const ZuConnectedObject& c = io_conn.m_objects[i];
        if (c.inputKey == key && ZU::ChannelConfig::IsValid(c.m_BQF.GetChannelConfig())) bHadValid = true;
      }
      for (ZuUInt32 r = 0; r < uRays; ++r) {
        const ZuRayVolumeData& ray = ctx.m_arVolumeData[r];
        // Rays toward other listeners belong to other connections.
        if (ray.m_uListenerID != io_conn.m_ListenerID) continue;
        ZuConnectedObject* c = FindConnected(io_conn, key, ray.id);
        if (!c && !(c = io_conn.CreateObject(key, ray.id))) continue;
        Bind(*c, *o);
        c->m_bMultiRaySource = true;
        c->m_skipNewMxDirectRamp = !bHadValid;
      }
    }
  } else {
    // One object per key is enough here. For an object output it takes the first ray's id, so that
    // it is found again if the bus later gets more rays; otherwise the id is 0.
    const ZuRayID rayID = bObjectOutput && uRays ? ctx.m_arVolumeData[0].id : 0;
    for (Object* o : io_outputObjects) {
      const ZuAudioObjectID key = o->pMetadata->key;
      ZuConnectedObject* c = FindConnected(io_conn, key, rayID);
      if (!c && !(c = io_conn.CreateObject(key, rayID))) continue;
      Bind(*c, *o);
      c->m_skipNewMxDirectRamp = true;
      c->m_bMultiRaySource = false;
    }
  }
  // An object that lost its binding while its key is still here is mixed once more, then goes.
  for (ZuUInt32 i = io_conn.m_objects.Length(); i-- > 0;) {
    ZuConnectedObject& c = io_conn.m_objects[i];
    // The walk goes from the end, so a removal does not disturb the indices still to be visited.
    if (IsRefreshed(c)) continue;
    Object* pOut = nullptr;
    if (!c.m_lastFrame && HasOutputKey(io_outputObjects, c.inputKey, &pOut)) {
      Bind(c, *pOut);
      // Set after Bind, which clears it. The next pass finds it set and removes the object, unless
      // the object has been bound normally again by then.
      c.m_lastFrame = true;
      c.m_skipNewMxDirectRamp = false;
    } else {
      io_conn.RemoveObject(i);
    }
  }
}

void CZuVPLMixBusNode::AttachContextMetadata(ArrayObjects& io_outputObjects) {
  for (Object* o : io_outputObjects) m_pContext->AppendObjectMetadata(o->pMetadata->arCustomMetadata);
}

void CZuVPLMixBusNode::PostProcessFx(ArrayObjects& io_outputObjects) {
  if (IsPlaying()) m_iLastBypassAllFX = m_iBypassAllFX;
  if (!m_pContext) return;
  // Has to precede the binding, because Bind moves each object's custom metadata over to the
  // connection.
  AttachContextMetadata(io_outputObjects);
  for (ZuMixConnection* p = m_connections.First(); p; p = p->pNextLightItem) BindConnection(*p, io_outputObjects);
  // The bus's volume callback sees (and may change) the matrix of each of its connections.
  SpeakerVolumeMatrixCallback report(0, m_BusContext.GameObjectID(), m_BusContext.ID());
  // Comes after the binding, so that the connections already hold this frame's objects. The
  // callback object lives on the stack and serves this call only.
  GetVolumes(m_pContext, 1.f, false, m_bVolumeCallbackEnabled ? &report : nullptr);
  // The first frame gets a flat ramp, as there is no earlier volume to start from: 0.7 gives 0.7
  // to 0.7, and a following 0.5 gives 0.7 to 0.5.
  m_baseVolume.fPrev = m_bFirstBufferProcessed ? m_baseVolume.fNext : m_fBehavioralVolume;
  m_baseVolume.fNext = m_fBehavioralVolume;
  m_bFirstBufferProcessed = true;
}

// ---- end of frame

void CZuVPLMixBusNode::ReleaseMixBuffer() {
  // Backward, so that removing an object leaves the lower indices valid.
  for (ZuUInt32 i = m_arInObjects.Length(); i-- > 0;)
    if (CanCollectBusObject(i)) RemoveInputObject(i);
  CollectFx();
  // Idle is the assumption, and each reason to go on revokes it: an input object that survived the
  // collection, or an effect that still holds objects. With all effects bypassed, tails do not
  // count.
  SetState(NodeStateIdle);
  for (Object* o : m_arInObjects) {
    o->ResetState();
    SetState(NodeStatePlay);
  }
  if (m_iBypassAllFX == 0)
    for (ZuUInt32 i = 1; i < m_aProcessors.Length(); ++i) {
      Processor* p = m_aProcessors[i].m_pProcessor;
      if (!p || p->IsBypassed(this) || p->m_aFxObject.IsEmpty()) continue;
      SetState(NodeStatePlay);  // an effect tail keeps the bus alive
      // An effect that does not work in place has output objects of its own, which the loop over
      // the input objects did not reset.
      if (!p->m_bIsInPlace) p->ResetOutputObjects();
    }
  CZuVPL3dMixable::ReleaseBuffer();
}
