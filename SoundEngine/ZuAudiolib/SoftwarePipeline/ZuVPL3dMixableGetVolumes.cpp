// The connections' end-of-buffer gains and each connected object's next speaker matrix: one routine
// per kind of output (listener-relative speakers or objects, non-relative panning, anonymous).
#include <string.h>

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "ZU/SoundEngine/Common/ZuAttenuation.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuListenerMix.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPL3dMixable.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"

// The positioning inputs that GetVolumes works out once per buffer and hands to the routine of
// each connection. Both curves stay null without listener-relative routing or an attenuation.
struct ZuVpl3dMixableGetVolumesHelper {
  ZuReal32 fBehavioralVolume;
  ZuBehavioralPositioningData behavioralPosData;
  bool bSpeakerPanningChanged;
  CZuConversionTable* pSpreadCurve;
  CZuConversionTable* pFocusCurve;
};

namespace {

template <class T>
T* TempArray(ZuUInt32 in_uCount) {
  // Scratch memory of the audio frame, which nothing here frees. It can run out, so the callers
  // test for null and give up the connection for this buffer.
  return ZU::TempAlloc::AudioRenderArray<T>(in_uCount);
}

ZuUInt32 OutChannels(const ZuConnectedObject& in_obj) { return in_obj.GetOutputConfig().uNumChannels; }

// Rows are inputs and are padded to the stride, so the size is not simply inputs times outputs: 2
// inputs with a stride of 8 take 16 floats.
ZuUInt32 MatrixFloats(const ZuConnectedObject& in_obj) {
  return in_obj.m_desiredInputCfg.uNumChannels * ZuAudioMix::RowStride(OutChannels(in_obj));
}

// With both matrices equal the ramp between them is flat. The null tests cover objects whose
// matrices could not be allocated.
void CopyNextToPrevious(ZuConnectedObject& io_obj) {
  if (io_obj.mxDirect.pNext && io_obj.mxDirect.pPrevious)
    memcpy(io_obj.mxDirect.pPrevious, io_obj.mxDirect.pNext, sizeof(ZuReal32) * MatrixFloats(io_obj));
}

// False when the object cannot be mixed this frame. A reset object's matrices were just made (zeroed).
inline bool PrepareObject(ZuConnectedObject& io_obj, bool& out_bReset) {
  out_bReset = false;
  // A failed resize leaves the filter at the new count without matrices: that, too, is retried.
  const ZuUInt32 uIn = io_obj.m_desiredInputCfg.uNumChannels;
  if (uIn != io_obj.m_BQF.GetChannelConfig().uNumChannels || (uIn && !io_obj.mxDirect.pMemory)) {
    // The old matrices are sized for the previous channel count, so they go before the filter
    // takes the new one.
    io_obj.mxDirect.Free();
    if (io_obj.m_BQF.ChangeChannelConfig(io_obj.m_desiredInputCfg) != ZU_Success) return false;
    if (io_obj.mxDirect.Allocate(io_obj.m_desiredInputCfg.uNumChannels, OutChannels(io_obj)) != ZU_Success) return false;
    out_bReset = true;
  }
  // An object with no input channels gets this far without matrices and is not mixed.
  if (!io_obj.mxDirect.pMemory) return false;
  // The buffers trade places instead of being copied: last buffer's target becomes the start of
  // this ramp. pNext then holds an older matrix, so whoever gets true back has to fill or clear
  // it.
  ZuReal32* p = io_obj.mxDirect.pNext;
  io_obj.mxDirect.pNext = io_obj.mxDirect.pPrevious;
  io_obj.mxDirect.pPrevious = p;
  return true;
}

// Merges the connection's positioning into the object's own metadata: factors multiply and pans
// add, so a centre of 0.5 on 0.5 gives 0.25 and a pan of 0.2 plus 0.5 gives 0.7. Height spread
// needs the consent of both. As the result is written in place, a second call on the same metadata
// would apply the pan twice.
inline void CombinePositioning(const ZuBehavioralPositioningData& in_rec, ZuConnectedObject& io_obj) {
  ZuBehavioralPositioningData& b = io_obj.metadata.positioning.behavioral;
  b.center *= in_rec.center;
  b.panLR += in_rec.panLR;
  b.panBF += in_rec.panBF;
  b.panDU += in_rec.panDU;
  b.panSpatMix *= in_rec.panSpatMix;
  b.enableHeightSpread = b.enableHeightSpread && in_rec.enableHeightSpread;
  if (in_rec.panType != ZU_DirectSpeakerAssignment) b.panType = in_rec.panType;
}

// The mode with the higher enum value wins, so the connection can raise an object's mode but not
// lower it.
void RaiseSpatMode(const ZuBehavioralPositioningData& in_rec, ZuConnectedObject& io_obj) {
  Zu3DSpatializationMode& m = io_obj.metadata.positioning.behavioral.spatMode;
  if (in_rec.spatMode > m) m = in_rec.spatMode;
}

// Limited to matrices made in this frame. An object that already had a matrix keeps its ramp from
// the old one to the new one.
void SkipRampCopy(ZuConnectedObject& io_obj, bool in_bReset) {
  if (in_bReset && io_obj.m_skipNewMxDirectRamp) CopyNextToPrevious(io_obj);
}

// Once per connection: the game sees (and may change) the finished matrices, then the reset objects
// that skip their first ramp take them as their previous matrix too, the game's changes included.
// in_bComputed: some object got a matrix this frame; with none there is nothing to report.
inline void EndConnection(ZuMixConnection& io_conn, SpeakerVolumeMatrixCallback* in_pCallback, const bool* in_pReset,
                   bool in_bComputed = true) {
  if (in_pCallback && in_bComputed) (*in_pCallback)(io_conn);
  for (ZuUInt32 i = 0; i < io_conn.m_objects.Length(); ++i) SkipRampCopy(io_conn.m_objects[i], in_pReset[i]);
}

// Per-object reset marks for one frame, all false: on the stack for the usual few objects, else from
// the frame's scratch memory. Get() is null when that has none.
class ResetMarks {
 public:
  explicit ResetMarks(const ZuMixConnection& in_conn) {
    const ZuUInt32 uObjects = in_conn.m_objects.Length();
    // Up to four objects use the member array; a fifth sends the marks to scratch memory.
    m_p = uObjects <= kLocal ? m_aLocal : TempArray<bool>(uObjects);
    if (m_p)
      for (ZuUInt32 i = 0; i < uObjects; ++i) m_p[i] = false;
  }
  // Copying is barred because m_p may point at this object's own m_aLocal, and a copy would go on
  // pointing at the source's array.
  ResetMarks(const ResetMarks&) = delete;
  ResetMarks& operator=(const ResetMarks&) = delete;
  bool* Get() const { return m_p; }

 private:
  static const ZuUInt32 kLocal = 4;
  bool m_aLocal[kLocal];
  bool* m_p;
};

ZuMixInstance InstanceOf(const ZuMixConnection& in_conn, const CZuBehavioralCtx* in_pCtx) {
  ZuDevice* pDevice = CZuOutputMgr::FindDevice(in_conn.GetOutputBusCtx());
  // Without a device the speakers stay null, and without a context the instance counts as a single
  // source.
  ZuMixInstance inst{};
  inst.eMultiPositionType = in_pCtx ? in_pCtx->MultiPositionType() : ZU::SoundEngine::MultiPositionType_SingleSource;
  inst.pSpeakers = pDevice ? &pDevice->m_SpeakerInfo : nullptr;
  return inst;
}

// The connection's rays and weights, corrected by filtering when several rays meet the spatial panner.
struct GatheredRays {
  ZuRayVolumeData** ppRays;
  ZuReal32* pWeights;
  ZuUInt32 uNum;
};

bool GatherConnectionRays(ZuMixConnection& in_conn, CZuBehavioralCtx* in_pCtx, GatheredRays& out_rays) {
  out_rays = GatheredRays{nullptr, nullptr, 0};
  const ZuUInt32 uMax = in_pCtx->m_arVolumeData.Length();
  // No rays is a success with uNum at 0, and false means only that scratch memory ran out. The
  // object mix depends on the difference: with no rays it still goes on to clear its matrices.
  if (uMax == 0) return true;
  out_rays.ppRays = TempArray<ZuRayVolumeData*>(uMax);
  out_rays.pWeights = TempArray<ZuReal32>(uMax);
  if (!out_rays.ppRays || !out_rays.pWeights) return false;
  // The arrays have room for all of the context's rays because the number that matches this
  // listener and connection type is known only after gathering.
  out_rays.uNum = ZuListenerMix::GatherRays(in_pCtx->m_arVolumeData, in_conn.m_ListenerID, in_conn.m_eType,
                                            out_rays.ppRays, out_rays.pWeights);
  if (out_rays.uNum >= 2 && in_pCtx->UseSpatialAudioPanningMode())
    ZuListenerMix::ComputeRayWeightsCorrection(out_rays.uNum, in_conn.fPositionDependentLPF,
                                               in_conn.fPositionDependentHPF, out_rays.ppRays, out_rays.pWeights);
  return true;
}

}  // namespace

// Mixes all the rays towards the listener into one speaker matrix per object. The early returns
// come before PrepareObject swaps anything, so an unmixed connection keeps its matrices as they
// were.
void ZuVplMixableGetVolumesForStandardMix(ZuMixConnection* in_pConn, const ZuVpl3dMixableGetVolumesHelper& in_rec,
                                          CZuBehavioralCtx* in_pCtx, SpeakerVolumeMatrixCallback* in_pCallback) {
  GatheredRays rays;
  if (!GatherConnectionRays(*in_pConn, in_pCtx, rays)) return;
  const CZuListener* pListener = CZuListener::GetListenerData(in_pConn->m_ListenerID);
  if (rays.uNum == 0 || !pListener) return;
  Zu3dData* pData = TempArray<Zu3dData>(rays.uNum);
  if (!pData) return;
  const ResetMarks marks(*in_pConn);
  bool* pReset = marks.Get();
  if (!pReset) return;
  const ZuMixInstance inst = InstanceOf(*in_pConn, in_pCtx);
  bool bComputed = false;
  // pData is scratch shared by the objects: it is filled anew for each one before its matrix is
  // computed from it.
  for (ZuUInt32 i = 0; i < in_pConn->m_objects.Length(); ++i) {
    ZuConnectedObject& obj = in_pConn->m_objects[i];
    if (!PrepareObject(obj, pReset[i])) continue;
    bComputed = true;
    CombinePositioning(in_rec.behavioralPosData, obj);
    ZuListenerMix::Apply3dTransforms(obj.metadata.positioning.threeD, rays.uNum, rays.ppRays,
                                     obj.metadata.positioning.behavioral.spatMode, in_rec.behavioralPosData.spatMode,
                                     *pListener, in_rec.pSpreadCurve, in_rec.pFocusCurve, pData);
    // Raised only after the transforms, which take the object's mode and the connection's mode as
    // separate arguments.
    RaiseSpatMode(in_rec.behavioralPosData, obj);
    ZuListenerMix::ComputeSpeakerMatrixWithRays(*pListener, rays.uNum, rays.ppRays, rays.pWeights, pData,
                                                pReset[i] || in_rec.bSpeakerPanningChanged, obj.m_desiredInputCfg,
                                                *in_pConn, obj, inst);
  }
  EndConnection(*in_pConn, in_pCallback, pReset, bComputed);
}

// Pairs each object with a single ray through its rayID, instead of folding all rays into each
// matrix as the standard mix does.
void ZuVplMixableGetVolumesForObjectMix(ZuMixConnection* in_pConn, const ZuVpl3dMixableGetVolumesHelper& in_rec,
                                        CZuBehavioralCtx* in_pCtx, SpeakerVolumeMatrixCallback* in_pCallback) {
  GatheredRays rays;
  if (!GatherConnectionRays(*in_pConn, in_pCtx, rays)) return;
  const CZuListener* pListener = CZuListener::GetListenerData(in_pConn->m_ListenerID);
  const ZuUInt32 uObjects = in_pConn->m_objects.Length();
  const ResetMarks marks(*in_pConn);
  bool* pReset = marks.Get();
  if (!pReset) return;
  for (ZuUInt32 i = 0; i < uObjects; ++i) {
    ZuConnectedObject& obj = in_pConn->m_objects[i];
    if (!PrepareObject(obj, pReset[i])) continue;
    // After the search, r equals uNum when none of the gathered rays carries this object's ID.
    ZuUInt32 r = 0;
    while (r < rays.uNum && rays.ppRays[r]->id != obj.rayID) ++r;
    if (r < rays.uNum && pListener) {
      CombinePositioning(in_rec.behavioralPosData, obj);
      // The transform data starts from the values of a default-constructed audio object, not from
      // uninitialised memory.
      ZuAudioObject defaults;
      Zu3dData data = defaults.positioning.threeD;
      ZuListenerMix::Apply3dTransforms(obj.metadata.positioning.threeD, 1, rays.ppRays + r,
                                       obj.metadata.positioning.behavioral.spatMode, in_rec.behavioralPosData.spatMode,
                                       *pListener, in_rec.pSpreadCurve, in_rec.pFocusCurve, &data);
      RaiseSpatMode(in_rec.behavioralPosData, obj);
      ZuListenerMix::ComputeSpeakerMatrixForObject(rays.pWeights[r], data, obj.m_desiredInputCfg, obj);
    } else {
      // After the swap pNext still holds an old matrix. Clearing it makes an object that lost its
      // ray ramp down to silence instead of jumping back to stale gains.
      memset(obj.mxDirect.pNext, 0, sizeof(ZuReal32) * MatrixFloats(obj));
    }
  }
  // Runs after the loop because it takes the connection's objects together and needs their
  // matrices finished. Multi-source positions are left out, as is a lone ray.
  if (rays.uNum >= 2 && in_pCtx->MultiPositionType() != ZU::SoundEngine::MultiPositionType_MultiSources)
    ZuListenerMix::MultiDirectionGainCorrectionForObjects(rays.uNum, rays.ppRays, rays.pWeights, in_pConn->m_objects);
  EndConnection(*in_pConn, in_pCallback, pReset);
}

// Pans without rays or a listener, from the combined positioning alone.
void ZuVplMixableGetVolumesForNonRelativePanning(ZuMixConnection* in_pConn, const ZuVpl3dMixableGetVolumesHelper& in_rec,
                                                 SpeakerVolumeMatrixCallback* in_pCallback) {
  // Looked up at the first object that pans anew: an unchanged pan keeps its matrix without it.
  CZuSpeakerPan::SpeakerInfo* pSpeakers = nullptr;
  bool bSpeakersFound = false;
  const ResetMarks marks(*in_pConn);
  bool* pReset = marks.Get();
  if (!pReset) return;
  bool bComputed = false;
  for (ZuUInt32 i = 0; i < in_pConn->m_objects.Length(); ++i) {
    ZuConnectedObject& obj = in_pConn->m_objects[i];
    if (!PrepareObject(obj, pReset[i])) continue;
    bComputed = true;
    CombinePositioning(in_rec.behavioralPosData, obj);
    const bool bForce = pReset[i] || in_rec.bSpeakerPanningChanged;
    // The flag is kept apart from the pointer because the lookup itself can yield null; testing
    // the pointer would repeat the device search for each object.
    if (!bSpeakersFound && !ZuListenerMix::KeepsPreviousMatrix(bForce, *in_pConn, obj)) {
      pSpeakers = InstanceOf(*in_pConn, nullptr).pSpeakers;
      bSpeakersFound = true;
    }
    ZuListenerMix::ComputeSpeakerMatrix(bForce, obj.m_desiredInputCfg, *in_pConn, obj, pSpeakers);
  }
  EndConnection(*in_pConn, in_pCallback, pReset, bComputed);
}

// Routes channels straight through with gain 1 and no panning: objects are laid side by side on
// the outputs in ascending order of inputKey, so their place does not depend on the order in which
// they were connected.
void ZuVplMixableGetVolumesForAnonymousMix(ZuMixConnection* in_pConn, SpeakerVolumeMatrixCallback* in_pCallback) {
  struct Entry {
    ZuAudioObjectID key;
    ZuConnectedObject* pObj;
    bool bReset;
  };
  const ZuUInt32 uObjects = in_pConn->m_objects.Length();
  if (uObjects == 0) return;
  // Sorted by input key; from the frame's scratch memory, so a frame costs no heap allocation.
  Entry* pMap = TempArray<Entry>(uObjects);
  if (!pMap) return;
  ZuUInt32 uMapped = 0, uTotalIn = 0;
  for (ZuUInt32 i = 0; i < uObjects; ++i) {
    ZuConnectedObject& obj = in_pConn->m_objects[i];
    bool bReset;
    if (!PrepareObject(obj, bReset)) continue;
    // Cleared first, since only the routed cells are written below and the swapped-in matrix holds
    // old gains.
    memset(obj.mxDirect.pNext, 0, sizeof(ZuReal32) * MatrixFloats(obj));
    ZuUInt32 pos = uMapped;
    // Insertion sort while collecting. The strict comparison keeps objects with equal keys in
    // their connection order.
    while (pos > 0 && pMap[pos - 1].key > obj.inputKey) {
      pMap[pos] = pMap[pos - 1];
      --pos;
    }
    // The reset mark travels with the object because the sorted position no longer matches the
    // index in m_objects.
    pMap[pos] = Entry{obj.inputKey, &obj, bReset};
    ++uMapped;
    uTotalIn += obj.m_desiredInputCfg.uNumChannels;
  }
  const ZuUInt32 uOut = in_pConn->GetOutputConfig().uNumChannels;
  // With 4 outputs and objects of 2 and 3 channels, 4 of the 5 inputs are routed: the first object
  // takes outputs 0 and 1, the second takes 2 and 3, and its last channel stays at zero.
  const ZuUInt32 uToMap = uOut < uTotalIn ? uOut : uTotalIn;
  ZuUInt32 uOffset = 0;
  for (ZuUInt32 m = 0; m < uMapped && uOffset < uToMap; ++m) {
    ZuConnectedObject& obj = *pMap[m].pObj;
    const ZuUInt32 uIn = obj.m_desiredInputCfg.uNumChannels;
    const ZuUInt32 uStride = ZuAudioMix::RowStride(OutChannels(obj));
    const ZuUInt32 uRoom = uOut - uOffset;
    // The row is the input and the column is the output. For channel 1 of an object at offset 2
    // with a stride of 8, the cell is 8 + 2 + 1 = 11.
    for (ZuUInt32 c = 0; c < uIn && c < uRoom; ++c) obj.mxDirect.pNext[c * uStride + uOffset + c] = 1.f;
    uOffset += uIn;
  }
  if (in_pCallback) (*in_pCallback)(*in_pConn);
  // Same order as in EndConnection, after the callback, but over the sorted map, which holds only
  // the objects that could be prepared.
  for (ZuUInt32 m = 0; m < uMapped; ++m) SkipRampCopy(*pMap[m].pObj, pMap[m].bReset);
}

// Last step of the frame's gain work: it needs the volumes and silence flags left by
// UpdateConnections and UpdateHDR. For each connection it sets the end gain, picks the matrix
// routine by output type and routing, then settles where the ramps start.
void CZuVPL3dMixable::GetVolumes(CZuBehavioralCtx* in_pContext, ZuReal32 in_fMakeUpGain, bool in_bStartWithFadeIn,
                                 SpeakerVolumeMatrixCallback* in_pMatrixCallback) {
  ZuVpl3dMixableGetVolumesHelper rec{};
  rec.fBehavioralVolume = m_fBehavioralVolume * in_fMakeUpGain;
  rec.behavioralPosData.spatMode = ZU_SpatializationMode_None;
  rec.behavioralPosData.enableHeightSpread = true;
  // Stays true without a context, as there are no previous parameters to compare with.
  rec.bSpeakerPanningChanged = true;
  const bool bRelative = in_pContext && in_pContext->HasListenerRelativeRouting();
  // Read once: the same values are the next buffer's previous ones.
  const ZuMixingParams mp = in_pContext ? in_pContext->GetMixingParams() : ZuMixingParams{};
  const ZuPrev2DParams& cur = mp.cur2D;
  if (in_pContext) {
    const ZuPrev2DParams& prev = in_pContext->m_Prev2DParams;
    // A false result lets the matrix routines reuse the previous matrix, so each input of the pan
    // has to be compared here. A switch between relative and non-relative routing counts as a
    // change even when the pan values are equal.
    rec.bSpeakerPanningChanged = !(cur.m_fPAN_X_2D == prev.m_fPAN_X_2D && cur.m_fPAN_Y_2D == prev.m_fPAN_Y_2D &&
                                   cur.m_fPAN_Z_2D == prev.m_fPAN_Z_2D && cur.m_fCenterPCT == prev.m_fCenterPCT &&
                                   (cur.m_ePannerType & 7) == (prev.m_ePannerType & 7) &&
                                   bRelative == prev.m_bListenerRelativeRouting);
    // The context gives percentages and the panner data takes fractions, so 50 becomes 0.5.
    rec.behavioralPosData.center = cur.m_fCenterPCT * 0.01f;
    rec.behavioralPosData.panLR = cur.m_fPAN_X_2D * 0.01f;
    rec.behavioralPosData.panBF = cur.m_fPAN_Y_2D * 0.01f;
    rec.behavioralPosData.panDU = cur.m_fPAN_Z_2D * 0.01f;
    rec.behavioralPosData.panSpatMix = mp.fPositioningTypeBlend * 0.01f;
    // Only the low three bits select the panning type, the same mask as in the comparison above.
    rec.behavioralPosData.panType = (ZuSpeakerPanningType)(cur.m_ePannerType & 7);
    if (bRelative) {
      rec.behavioralPosData.spatMode = (Zu3DSpatializationMode)in_pContext->SpatializationMode();
      rec.behavioralPosData.enableHeightSpread = in_pContext->IsHeightSpreadEnabled();
      if (CZuAttenuation* pAttenuation = in_pContext->GetAttenuation()) {
        rec.pSpreadCurve = pAttenuation->GetCurve(AttenuationCurveID_Spread);
        rec.pFocusCurve = pAttenuation->GetCurve(AttenuationCurveID_Focus);
      }
    }
  }
  for (ZuMixConnection* p = m_connections.First(); p; p = p->pNextLightItem) {
    // A silent connection gets 0 as its target, so one that was audible ramps down during this
    // buffer. Otherwise a behavioural volume of 0.5 and a connection volume of 0.8 give 0.4.
    p->mixVolume.fNext = p->m_bNextSilent ? 0.f : rec.fBehavioralVolume * p->m_fVolume;
    // Nothing is heard at either end of the buffer, so the matrices are neither swapped nor
    // computed.
    if (p->m_bNextSilent && p->m_bPrevSilent) continue;
    const ZuUInt32 eOutType = p->GetOutputConfig().eConfigType;
    // Reflection sends, and connections without a spatialization mode, take the non-relative
    // branches even when the context routes relative to listeners.
    if (bRelative && p->m_eType != ConnectionType_ReflectionsSend &&
        rec.behavioralPosData.spatMode != ZU_SpatializationMode_None) {
      if (eOutType == ZU_ChannelConfigType_Objects)
        ZuVplMixableGetVolumesForObjectMix(p, rec, in_pContext, in_pMatrixCallback);
      else
        ZuVplMixableGetVolumesForStandardMix(p, rec, in_pContext, in_pMatrixCallback);
    } else if (eOutType == ZU_ChannelConfigType_Anonymous) {
      ZuVplMixableGetVolumesForAnonymousMix(p, in_pMatrixCallback);
    } else {
      ZuVplMixableGetVolumesForNonRelativePanning(p, rec, in_pMatrixCallback);
    }
    if (p->m_bPrevSilent) {
      // Out of silence: the volume fades in, the matrix does not sweep.
      p->mixVolume.fPrev = 0.f;
      for (ZuUInt32 i = 0; i < p->m_objects.Length(); ++i) CopyNextToPrevious(p->m_objects[i]);
    } else if (!m_bFirstBufferProcessed) {
      // The first buffer has no earlier gain to ramp from, so start and end are made equal. A
      // requested fade-in then lowers only the mix volume's start to 0, while the ray gain stays
      // constant.
      p->mixVolume.fPrev = p->mixVolume.fNext;
      p->rayVolume.fPrev = p->rayVolume.fNext;
      if (in_bStartWithFadeIn) p->mixVolume.fPrev = 0.f;
    }
  }
  if (in_pContext) {
    // Stored after the comparison and the loop, to serve as the next buffer's previous values. The
    // routing flag is set separately because the comparison uses bRelative and not a field of cur.
    in_pContext->m_Prev2DParams = cur;
    in_pContext->m_Prev2DParams.m_bListenerRelativeRouting = bRelative;
  }
}
