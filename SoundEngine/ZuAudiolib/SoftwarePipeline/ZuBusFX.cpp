/*
 * Runs a bus's insert effects over its audio objects. The stage table is sorted by slot: entry 0
 * is the mixing stage, which has no processor and stands for the bus's input objects, and effect
 * stages follow. Per tick, ExecuteFx passes an object list through the stages; an in-place stage
 * hands the same list on, while an out-of-place one replaces it with its own output objects.
 * CollectFx later frees instances and outputs whose sources are gone. Each table entry's consumer
 * index says which later stage its objects feed, the entry's own index meaning none, and must be
 * kept right whenever stages are inserted, rebuilt, bypassed or dropped.
 */
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuBusFX.h"

#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuAudioObjectKeys.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuBusCallbackMgr.h"
#include "ZU/SoundEngine/Common/ZuJobMgr.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuSimd.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"

namespace {

// Returns null without running the constructor when the pool has no memory. The object must go
// back through DeleteIn with the same pool.
template <typename T, typename... Args>
T* NewIn(ZuMemPoolId in_pool, Args&&... in_args) {
  void* p = ZU::MemoryMgr::Malloc(in_pool, sizeof(T));
  return p ? ::new (p) T(static_cast<Args&&>(in_args)...) : nullptr;
}

// The counterpart of NewIn: the pool must be the one the object came from. Null is accepted, so
// cleanup paths need no check of their own.
template <typename T>
void DeleteIn(ZuMemPoolId in_pool, T* in_p) {
  if (!in_p) return;
  in_p->~T();
  ZU::MemoryMgr::Free(in_pool, in_p);
}

ZuChannelConfig ObjectsConfig() { return ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_Objects, 0); }
bool IsObjects(ZuChannelConfig in_cfg) { return in_cfg.eConfigType == ZU_ChannelConfigType_Objects; }

// The array holds plain pointers, so the objects are destroyed one by one before the array storage
// goes.
void FreeObjects(CZuBusFX::ArrayObjects& io_objects) {
  for (CZuBusFX::Object* o : io_objects) DeleteIn(ZuMemID_Processing, o);
  io_objects.Term();
}

// An index past the end is ignored. Callers that remove several objects walk from the end down, so
// that a removal does not disturb the indices still to be visited.
void RemoveObjectAt(CZuBusFX::ArrayObjects& io_objects, ZuUInt32 in_uIndex) {
  if (in_uIndex >= io_objects.Length()) return;
  DeleteIn(ZuMemID_Processing, io_objects[in_uIndex]);
  io_objects.EraseSwap(in_uIndex);
}

// A null list holds no key, so a stage that receives no list sees its instances as orphaned.
bool HasKey(const CZuBusFX::ArrayObjects* in_pObjects, ZuAudioObjectID in_key) {
  if (!in_pObjects) return false;
  for (const CZuBusFX::Object* o : *in_pObjects)
    if (o->pMetadata && o->pMetadata->key == in_key) return true;
  return false;
}

// frame k of the n valid frames at fPrev + k (fNext - fPrev) / n, 4 frames at a time.
void ApplyObjectGain(CZuBusFX::Object& io_obj) {
  ZuRamp& g = io_obj.pMetadata->cumulativeGain;
  ZuAudioBuffer& b = io_obj.buffer;
  const ZuUInt32 n = b.uValidFrames;
  // Unity gain leaves the samples alone, and testing n here keeps the division below away from
  // zero frames.
  if (!(g.fPrev == 1.f && g.fNext == 1.f) && b.pData && n) {
    // The ramp stops one step short of fNext, which is where the next buffer starts. With fPrev 0,
    // fNext 1 and 8 frames the step is 0.125: the first group gets 0, 0.125, 0.25, 0.375, the
    // second adds 0.5 to each, and the last frame gets 0.875.
    const ZuReal32 fStep = (g.fNext - g.fPrev) / (ZuReal32)n;
    const ZuSimd::V4F32 vStep4 = ZuSimd::Set(4.f * fStep);
    alignas(16) const ZuReal32 first[4] = {g.fPrev, g.fPrev + fStep, g.fPrev + 2.f * fStep, g.fPrev + 3.f * fStep};
    for (ZuUInt32 c = 0; c < b.NumChannels(); ++c) {
      ZuReal32* p = b.GetChannel(c);
      // The gain vector restarts for each channel so that all channels follow the same ramp. A
      // constant gain uses a zero increment.
      ZuSimd::V4F32 vGain = g.fPrev == g.fNext ? ZuSimd::Set(g.fPrev) : ZuSimd::Load(first);
      const ZuSimd::V4F32 vInc = g.fPrev == g.fNext ? ZuSimd::Set(0.f) : vStep4;
      ZuUInt32 i = 0;
      for (; i + 4 <= n; i += 4) {
        ZuSimd::Store(p + i, ZuSimd::Mul(ZuSimd::Load(p + i), vGain));
        vGain = ZuSimd::Add(vGain, vInc);
      }
      // The last one to three frames, when n is not a multiple of 4, compute their gain directly
      // from the frame index.
      for (; i < n; ++i) p[i] *= g.fPrev + (ZuReal32)i * fStep;
    }
  }
  // The gain is now in the samples. Leaving it in the metadata would let a later stage, or
  // RunMeter, which multiplies by fNext, count it twice.
  g = ZuRamp(1.f, 1.f);
}

// Buffer and metadata arrays of a set of objects, from this tick's scratch memory.
bool MakeAudioObjects(const CZuBusFX::ArrayObjects& in_objects, ZuAudioObjects& out_objects) {
  const ZuUInt32 n = in_objects.Length();
  out_objects.uNumObjects = n;
  out_objects.ppObjectBuffers = nullptr;
  out_objects.ppObjects = nullptr;
  // An empty set is a success with null arrays, not a failed allocation.
  if (n == 0) return true;
  // One block holds both pointer arrays, the buffers first and the metadata behind them: 3 objects
  // with 8-byte pointers take 48 bytes, the second array starting at byte 24. It lives for the
  // current tick and is not freed here.
  void* p = ZU::TempAlloc::Malign(ZU::TempAlloc::Type_AudioRender, ZU::TempAlloc::Lifetime_CurrentTick,
                                  (size_t)n * (sizeof(ZuAudioBuffer*) + sizeof(ZuAudioObject*)), 16);
  // uNumObjects already holds n at this point while the arrays are null, so a caller must not use
  // the result after false.
  if (!p) return false;
  out_objects.ppObjectBuffers = static_cast<ZuAudioBuffer**>(p);
  out_objects.ppObjects = reinterpret_cast<ZuAudioObject**>(out_objects.ppObjectBuffers + n);
  for (ZuUInt32 i = 0; i < n; ++i) {
    // The entries point into the objects themselves, so what a plug-in writes to a buffer or its
    // metadata lands directly in the stage's object.
    out_objects.ppObjectBuffers[i] = &in_objects[i]->buffer;
    out_objects.ppObjects[i] = in_objects[i]->pMetadata;
  }
  return true;
}

}  // namespace

// Takes the engine-wide lock when audio processing may use more than one worker; with a single
// worker there is nothing to exclude. The decision is stored so that the destructor unlocks
// exactly when this constructor locked, even if the worker count has changed by then.
ZuParallelProcessingGuard::ZuParallelProcessingGuard()
    : m_bLocked(ZU::JobMgr::GetMaximumWorkers(ZuJobType_AudioProcessing) > 1) {
  if (m_bLocked) CZuLEngine::m_ParallelProcessingLock.Lock();
}

ZuParallelProcessingGuard::~ZuParallelProcessingGuard() {
  if (m_bLocked) CZuLEngine::m_ParallelProcessingLock.Unlock();
}

// --- Object ----------------------------------------------------------------------------------------

ZURESULT CZuBusFX::Object::Init(ZuAudioObjectID in_key, ZuChannelConfig in_cfg, ZuUInt16 in_uMaxFrames,
                                ZuPipelineID in_instigator) {
  buffer.Clear();
  buffer.channelConfig = in_cfg;
  buffer.eState = ZU_NoMoreData;
  buffer.uMaxFrames = in_uMaxFrames;
  // An object initialised a second time keeps its metadata block and has it set back to defaults,
  // so no second block is allocated.
  if (!pMetadata) pMetadata = NewIn<ZuAudioObject>(ZuMemID_Object);
  if (!pMetadata) return ZU_InsufficientMemory;
  pMetadata->SetDefaults(in_key, &ZU::TempAlloc::MemAlloc::m_instanceAudioRenderCurrent);
  pMetadata->instigatorID = in_instigator;
  return ZU_Success;
}

// Forgets the contents but keeps the channel configuration, frame capacity, key and gain, so the
// object can be filled again. The sample pointer is cleared without a free, since memory from
// AllocateTempAudioBuffer belongs to the tick.
void CZuBusFX::Object::ResetState() {
  buffer.pData = nullptr;
  buffer.uValidFrames = 0;
  buffer.eState = ZU_NoMoreData;
  if (pMetadata) {
    pMetadata->arCustomMetadata.Term();
    // A borrowed name points into another object's metadata, as set up by Processor::Execute, and
    // must not outlive it. An owned name stays.
    if (!pMetadata->objectName.IsOwned()) pMetadata->objectName.SetBorrowed(nullptr);
  }
}

// Moves buffer, metadata and meter over from the source, after freeing what this object held.
// Moving onto itself must return first, because Term would destroy the very metadata to be moved.
void CZuBusFX::Object::Transfer(Object& io_from) {
  if (&io_from == this) return;
  Term();
  static_cast<ZuAudioBuffer&>(buffer) = io_from.buffer;
  io_from.buffer.Clear();
  pMetadata = io_from.pMetadata;
  // Ownership of the metadata has moved; leaving the pointer behind would have both objects delete
  // it.
  io_from.pMetadata = nullptr;
  m_MeterCtxFactory.Transfer(io_from.m_MeterCtxFactory);
}

ZURESULT CZuBusFX::Object::AllocateTempAudioBuffer() {
  // A buffer that is already there is kept along with its valid frames, so the call can be
  // repeated within a tick.
  if (buffer.pData) return ZU_Success;
  // Room for the full frame capacity of all channels: 512 frames of 2 channels take 512 * 2 * 4 =
  // 4096 bytes. A configuration without channels gives 0, and 16 bytes are requested instead.
  const size_t uBytes = (size_t)buffer.uMaxFrames * buffer.NumChannels() * sizeof(ZuReal32);
  void* p = ZU::TempAlloc::Malign(ZU::TempAlloc::Type_AudioRender, ZU::TempAlloc::Lifetime_CurrentTick,
                                  uBytes ? uBytes : 16, 16);
  if (!p) return ZU_InsufficientMemory;
  buffer.pData = p;
  buffer.uValidFrames = 0;
  return ZU_Success;
}

void CZuBusFX::Object::RunMeter(ZuReal32 in_fVolume, ZuMeteringFlags in_eCallbackFlags, ZuUniqueID in_busID,
                                ZuGameObjectID in_gameObjectID) {
  ZuMeterCtx* pMeter = m_MeterCtxFactory.CreateMeterContext();
  if (!pMeter) return;
  const ZuReal32 fGain = (pMetadata ? pMetadata->cumulativeGain.fNext : 1.f) * in_fVolume;
  MeterBuffer(fGain, &buffer, pMeter);
  if (in_eCallbackFlags != ZU_NoMetering && g_pBusCallbackMgr)
    g_pBusCallbackMgr->DoMeteringCallback(in_busID, in_gameObjectID, &pMeter->m_metering, pMeter->m_channelConfig);
}

// The samples are not freed here; the object owns its metadata and its meter, not the buffer
// memory.
void CZuBusFX::Object::Term() {
  DeleteIn(ZuMemID_Object, pMetadata);
  pMetadata = nullptr;
  m_MeterCtxFactory.Term();
}

// --- Processor -------------------------------------------------------------------------------------

bool CZuBusFX::Processor::IsBypassed(const CZuBusFX* in_pOwner) const {
  // The stage's own bypass and the bus-wide one count alike, and either is enough.
  return iBypass != 0 || in_pOwner->m_iBypassAllFX != 0;
}

// The state at the last run. Execute records the stage's own bypass and ExecuteFx the bus-wide
// one, so comparing with IsBypassed shows a change since then.
bool CZuBusFX::Processor::WasBypassed(const CZuBusFX* in_pOwner) const {
  return iLastBypass != 0 || in_pOwner->m_iLastBypassAllFX != 0;
}

// Connects one more object to this stage and returns in out_pObject what the next stage should
// receive: the same object for an empty or in-place stage, a new output object for an out-of-place
// one, or null when an object processor makes its outputs itself. A plain effect gets one instance
// per object, an object processor one instance for all. Failure after the first check sets
// m_bFailed, and further objects are then refused until a caller clears it.
ZURESULT CZuBusFX::Processor::SetEffect(Object* in_pObject, Object*& out_pObject, bool in_bAllowMultipleObjects,
                                        ZuUInt32 in_uFxSlot, CZuBusFX* in_pOwner, bool in_bAllowOutOfPlace) {
  if (m_bFailed) return ZU_Fail;
  // The single instance already serves the whole list. In place, the object simply passes through;
  // out of place, the chain behind the outputs was set up with the first object, so nothing goes
  // on from here.
  if (m_bObjectProcessor) {
    out_pObject = m_bIsInPlace ? in_pObject : nullptr;
    return ZU_Success;
  }
  m_bAllowsMultipleObjects = in_bAllowMultipleObjects;
  out_pObject = in_pObject;
  ZuFXDesc desc;  // releases its reference on every path
  in_pOwner->GetFXDesc(in_uFxSlot, desc);
  // An empty slot is a success: the object passes through unchanged.
  if (!desc.pFx) return ZU_Success;
  iBypass = desc.iBypassed;
  id = desc.pFx->GetFXID();

  FX* pFX = NewIn<FX>(ZuMemID_Processing);
  if (!pFX) {
    m_bFailed = true;
    return ZU_InsufficientMemory;
  }
  // Without settings there is nothing to run.
  if (!pFX->Clone(desc.pFx, in_pOwner->m_pContext)) {
    DeleteIn(ZuMemID_Processing, pFX);
    return ZU_Success;
  }
  // The instance joins the list before it is complete, so that from here on a single cleanup
  // through _DropEffect covers any failure.
  if (!m_aFX.AddLast(pFX)) {
    DeleteIn(ZuMemID_Processing, pFX);
    m_bFailed = true;
    return ZU_InsufficientMemory;
  }
  const ZuUInt32 uIndex = m_aFX.Length() - 1;
  ZURESULT eResult = ZU_Success;
  ZuPluginInfo info;
  IZuPlugin* pPlugin = nullptr;
  pFX->pBusFXContext = NewIn<CZuBusFXContext>(ZuMemID_Processing, in_pOwner, in_uFxSlot, &in_pOwner->m_BusContext);
  if (!pFX->pBusFXContext) eResult = ZU_InsufficientMemory;
  if (eResult == ZU_Success) {
    eResult = CZuEffectsMgr::Alloc(id, pPlugin, info);
    pFX->pEffect = static_cast<IZuEffectPlugin*>(pPlugin);
    // A success without a plug-in is turned into a failure, because the steps below dereference
    // pEffect.
    if (eResult == ZU_Success && !pPlugin) eResult = ZU_Fail;
  }
  if (eResult == ZU_Success) {
    m_bIsInPlace = info.bIsInPlace;
    // Device effects are refused, and so are effects that cannot run on an object configuration
    // when several objects may come. ZU_NotCompatible is kept for an out-of-place effect where
    // only in-place is allowed: SetInsertFxUpdate reads it as a request to rebuild the chain from
    // this stage.
    if (CZuEffectsMgr::ValidatePluginInfo(id, ZuPluginTypeEffect, info) != ZU::Monitor::ErrorCode_NoError ||
        info.bIsDeviceEffect)
      eResult = ZU_Fail;
    else if (!info.bCanRunOnObjectConfig && in_bAllowMultipleObjects)
      eResult = ZU_Fail;
    else if (!info.bIsInPlace && !in_bAllowOutOfPlace)
      eResult = ZU_NotCompatible;
  }
  // Each instance has its own context, and so its own hold on the media.
  if (eResult == ZU_Success) pFX->pBusFXContext->FetchMedia(desc.pFx, true);
  ZuAudioFormat format;
  if (eResult == ZU_Success) {
    ZuChannelConfig cfg = in_pObject->buffer.channelConfig;
    if (info.bCanProcessObjects) {
      // Set before the effect's Init, because CreateOutputObjects tests these flags and would
      // return ZU_Fail to a call made from within Init.
      m_bObjectProcessor = true;
      m_bAllowsMultipleObjects = true;
      m_bUsesGainAttribute = info.bUsesGainAttribute;
      // With several objects possible, the effect is initialised for the object configuration, not
      // for the channels of the first object.
      if (in_bAllowMultipleObjects) cfg = ObjectsConfig();
    }
    format.SetAll(ZuAudioLibSettings::g_pipelineCoreFrequency, cfg, 32, 4 * cfg.uNumChannels, ZU_FLOAT,
                  ZU_NONINTERLEAVED);
    // Init may rewrite the format. An in-place effect must leave rate, channels and sample type as
    // they were, as it writes back into the same buffer; an out-of-place effect uses the change to
    // announce its output configuration.
    const ZuAudioFormat before = format;
    if (pFX->pEffect->Init(&ZuFXMemAlloc::m_instanceLower, pFX->pBusFXContext, pFX->pParam, format) != ZU_Success)
      eResult = ZU_Fail;
    else if (m_bIsInPlace) {
      if (format.uSampleRate != before.uSampleRate ||
          !ZU::ChannelConfig::IsEqual(format.channelConfig, before.channelConfig) ||
          format.uTypeID != before.uTypeID || format.uBitsPerSample != before.uBitsPerSample)
        eResult = ZU_Fail;
      else if (!m_bObjectProcessor)
        pFX->inputObjectKey = in_pObject->pMetadata->key;
      else if (!IsObjects(format.channelConfig) && m_aFxObject.IsEmpty())
        m_bAllowsMultipleObjects = false;
    } else if (m_bObjectProcessor) {
      // Either the output is a set of objects, or outputs were already added during Init.
      // CreateOutputObjects runs the following stages for each such output, so the caller's chain
      // ends here with null.
      if (IsObjects(format.channelConfig) || !m_aFxObject.IsEmpty()) {
        out_pObject = nullptr;
      } else {
        m_bAllowsMultipleObjects = false;
        out_pObject = AddObject(format.channelConfig, in_pOwner->PipelineID());
        if (!out_pObject) eResult = ZU_InsufficientMemory;
      }
    } else {
      // The key ties this instance to its input object. Execute checks it before running and
      // Collect drops the instance once no incoming object carries it.
      pFX->inputObjectKey = in_pObject->pMetadata->key;
      out_pObject = AddObject(format.channelConfig, in_pObject->pMetadata->instigatorID);
      if (!out_pObject) eResult = ZU_InsufficientMemory;
    }
  }
  if (eResult == ZU_Success) eResult = pFX->pEffect->Reset();
  if (eResult != ZU_Success) {
    // An output object made for this instance goes with it.
    if (!m_bIsInPlace && out_pObject && out_pObject != in_pObject && m_aFxObject.Length() &&
        m_aFxObject[m_aFxObject.Length() - 1] == out_pObject)
      RemoveObject(m_aFxObject.Length() - 1);
    // The caller gets its own object back and can carry on as if this stage were not there.
    out_pObject = in_pObject;
    _DropEffect(uIndex);
    m_bFailed = true;
  }
  return eResult;
}

// Runs the stage on the list and redirects io_pObjects to the stage's outputs when it ran out of
// place. Where it does not run, because it is bypassed or has no instances, the pointer stays and
// the next stage reads the same objects.
void CZuBusFX::Processor::Execute(ArrayObjects*& io_pObjects, CZuBusFX* in_pOwner) {
  if (m_aFX.IsEmpty()) return;
  if (IsBypassed(in_pOwner)) {
    // On the first run after bypass begins the effects are reset, so that old state is not heard
    // when they resume. The test must come before iLastBypass is overwritten.
    if (!WasBypassed(in_pOwner))
      for (FX* f : m_aFX) f->pEffect->Reset();
    iLastBypass = iBypass;
    return;
  }
  ArrayObjects& in = *io_pObjects;
  // A plug-in that does not read the gain attribute gets samples with the gain already applied.
  if (!m_bUsesGainAttribute)
    for (Object* o : in) ApplyObjectGain(*o);
  if (m_bObjectProcessor) {
    ZuAudioObjects objsIn, objsOut;
    if (m_bIsInPlace) {
      if (MakeAudioObjects(in, objsIn)) static_cast<IZuInPlaceObjectPlugin*>(m_aFX[0]->pEffect)->Execute(objsIn);
    } else {
      for (Object* o : m_aFxObject)
        if (o->AllocateTempAudioBuffer() != ZU_Success) {
          // Without output memory the stage does not run, and the incoming objects go on to the
          // next one.
          iLastBypass = iBypass;
          return;
        }
      // The list is redirected only when both pointer arrays could be made and the effect ran.
      if (MakeAudioObjects(in, objsIn) && MakeAudioObjects(m_aFxObject, objsOut)) {
        static_cast<IZuOutOfPlaceObjectPlugin*>(m_aFX[0]->pEffect)->Execute(objsIn, objsOut);
        io_pObjects = &m_aFxObject;
      }
    }
  } else if (m_bIsInPlace) {
    // Instance k belongs to object k; the shorter of the two lists sets the end.
    for (ZuUInt32 k = 0; k < m_aFX.Length() && k < in.Length(); ++k)
      static_cast<IZuInPlaceEffectPlugin*>(m_aFX[k]->pEffect)->Execute(&in[k]->buffer);
  } else {
    for (ZuUInt32 k = 0; k < m_aFX.Length() && k < m_aFxObject.Length(); ++k) {
      Object& out = *m_aFxObject[k];
      if (out.AllocateTempAudioBuffer() != ZU_Success) break;
      // Without a matching input the effect is not run for this output, whose newly allocated
      // buffer has no valid frames.
      if (k >= in.Length() || m_aFX[k]->inputObjectKey != in[k]->pMetadata->key) continue;
      Object& src = *in[k];
      static_cast<IZuOutOfPlaceEffectPlugin*>(m_aFX[k]->pEffect)->Execute(&src.buffer, 0, &out.buffer);
      // Metadata follows the samples, except for the key: the output keeps its own, which the
      // instances of later stages have recorded as their input key.
      ZuAudioObject& m = *out.pMetadata;
      const ZuAudioObject& s = *src.pMetadata;
      m.positioning = s.positioning;
      m.cumulativeGain = s.cumulativeGain;
      m.instigatorID = s.instigatorID;
      m.priority = s.priority;
      m.arCustomMetadata.Copy(s.arCustomMetadata);
      // The name is borrowed, not copied, so it depends on the source object staying alive until
      // ResetState clears it.
      m.objectName.SetBorrowed(s.objectName.Get());
    }
    io_pObjects = &m_aFxObject;
  }
  iLastBypass = iBypass;
}

// Frees what this stage no longer needs and returns the list the next stage should check against.
// Stages must be visited in order, as each one judges its instances by what the previous one still
// delivers. out_bStale reports that an out-of-place stage became empty.
CZuBusFX::ArrayObjects* CZuBusFX::Processor::Collect(CZuBusFX* in_pOwner, ZuUInt32 in_uStage,
                                                     ArrayObjects* in_pObjects, bool& out_bStale) {
  if (m_aFX.IsEmpty()) return in_pObjects;
  // Read before any Drop, which sets m_bIsInPlace back to true.
  const bool bWasOutOfPlace = !m_bIsInPlace;
  const bool bActive = !IsBypassed(in_pOwner);
  const bool bNoIncoming = !in_pObjects || in_pObjects->IsEmpty();
  if (m_bObjectProcessor) {
    // An active object processor loses its ended outputs one by one, but the instance stays while
    // objects still arrive or an output is left. When bypassed, its outputs do not count and
    // missing input is enough to drop it.
    if (bActive) {
      for (ZuUInt32 i = m_aFxObject.Length(); i-- > 0;)
        if (in_pOwner->CanCollectProcessorObject(in_uStage, i)) RemoveObject(i);
      if (m_aFxObject.IsEmpty() && bNoIncoming) Drop();
    } else if (bNoIncoming) {
      Drop();
    }
  } else if (m_bIsInPlace) {
    for (ZuUInt32 k = m_aFX.Length(); k-- > 0;)
      if (!HasKey(in_pObjects, m_aFX[k]->inputObjectKey)) _DropEffect(k);
  } else {
    // An instance and its output go only when the output has ended at the far end of its chain and
    // the input object is gone, so an effect's tail can still play out after its source has left.
    // Both are removed at the same index to keep the pairs aligned.
    for (ZuUInt32 k = m_aFxObject.Length(); k-- > 0;) {
      if (k >= m_aFX.Length() || !in_pOwner->CanCollectProcessorObject(in_uStage, k)) continue;
      if (HasKey(in_pObjects, m_aFX[k]->inputObjectKey)) continue;
      _DropEffect(k);
      RemoveObject(k);
    }
  }
  if (m_aFX.IsEmpty()) {
    Drop();
    if (bWasOutOfPlace) out_bStale = true;
    return in_pObjects;
  }
  return bActive && !m_bIsInPlace && !m_aFX.IsEmpty() ? &m_aFxObject : in_pObjects;
}

// Returns the stage to its empty, in-place state but leaves m_bFailed alone: SetupEffectChain
// relies on the flag to keep later objects from trying the same effect again. Callers that want a
// new attempt clear it themselves.
void CZuBusFX::Processor::Drop() {
  for (ZuUInt32 k = m_aFX.Length(); k-- > 0;) _DropEffect(k);
  m_aFX.Term();
  FreeObjects(m_aFxObject);
  id = (ZuPluginID)-1;
  m_bIsInPlace = true;
  m_bObjectProcessor = false;
  m_bAllowsMultipleObjects = false;
  m_bUsesGainAttribute = false;
}

void CZuBusFX::Processor::_DropEffect(ZuUInt32 in_uIndex) {
  if (in_uIndex >= m_aFX.Length()) return;
  FX* pFX = m_aFX[in_uIndex];
  // The effect ends before its context and parameters are freed, because Init handed it pointers
  // to both.
  if (pFX->pEffect) pFX->pEffect->Term(&ZuFXMemAlloc::m_instanceLower);
  DeleteIn(ZuMemID_Processing, pFX->pBusFXContext);
  DeleteIn(ZuMemID_Processing, pFX);
  m_aFX.EraseSwap(in_uIndex);
  // Otherwise the next SetEffect would return early as if the single instance were still there.
  m_bObjectProcessor = false;
}

// Makes an output object with a key of its own and appends it; SetEffect depends on it being last
// when it undoes a failed setup. On failure nothing stays in the list and null is returned.
CZuBusFX::Object* CZuBusFX::Processor::AddObject(ZuChannelConfig in_cfg, ZuPipelineID in_instigator) {
  Object* o = NewIn<Object>(ZuMemID_Processing);
  if (!o) return nullptr;
  if (o->Init(ZU::NewAudioObjectKey(), in_cfg, (ZuUInt16)ZuAudioLibSettings::g_uNumSamplesPerFrame, in_instigator) !=
          ZU_Success ||
      !m_aFxObject.AddLast(o)) {
    DeleteIn(ZuMemID_Processing, o);
    return nullptr;
  }
  return o;
}

void CZuBusFX::Processor::RemoveObject(ZuUInt32 in_uIndex) { RemoveObjectAt(m_aFxObject, in_uIndex); }

// Reports a switch between bypassed and not, not a mere change of value: going from 1 to 2 returns
// false.
bool CZuBusFX::Processor::RefreshBypassFx(ZuInt16 in_iBypass) {
  // A stage without an effect counts as not bypassed.
  if (id == (ZuPluginID)-1) in_iBypass = 0;
  const bool bChanged = (iBypass != 0) != (in_iBypass != 0);
  iBypass = in_iBypass;
  // Outputs left from before the bypass must not be taken for current audio. An in-place stage has
  // none.
  if (bChanged && iBypass != 0 && !m_bIsInPlace) ResetOutputObjects();
  return bChanged;
}

void CZuBusFX::Processor::ResetOutputObjects() {
  for (Object* o : m_aFxObject) o->ResetState();
}

// --- Slot table ------------------------------------------------------------------------------------

bool CZuBusFX::ProcessorSlot::Allocate() {
  // The mixing stage succeeds without a processor, which is why code that visits entry 0 tests the
  // pointer or starts at 1.
  if (m_key.bMixingStage || m_pProcessor) return true;
  m_pProcessor = NewIn<Processor>(ZuMemID_Processing);
  return m_pProcessor != nullptr;
}

void CZuBusFX::ProcessorSlot::Delete() {
  DeleteIn(ZuMemID_Processing, m_pProcessor);
  m_pProcessor = nullptr;
}

CZuBusFX::ProcessorSlots::~ProcessorSlots() {
  for (ProcessorSlot& s : *this) s.Delete();
  Term();
}

// Binary search for the first entry whose key is not less than the given one, which is also where
// a new key belongs. Returns Length() when all keys are less.
ZuUInt32 CZuBusFX::ProcessorSlots::LowerBound(ProcessorSlotKey in_key) const {
  ZuUInt32 lo = 0, hi = Length();
  while (lo < hi) {
    const ZuUInt32 mid = lo + (hi - lo) / 2;
    if ((*this)[mid].m_key < in_key)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Length() means not found, so callers compare the result with the length before indexing.
ZuUInt32 CZuBusFX::ProcessorSlots::Find(ProcessorSlotKey in_key) const {
  const ZuUInt32 i = LowerBound(in_key);
  return i < Length() && (*this)[i].m_key == in_key ? i : Length();
}

// Finds the slot or inserts it in key order. An insertion shifts the later stages, so stage
// indices and slot pointers obtained earlier must not be used after it.
CZuBusFX::ProcessorSlot* CZuBusFX::ProcessorSlots::Set(ProcessorSlotKey in_key) {
  ZuUInt32 i = LowerBound(in_key);
  if (i >= Length() || !((*this)[i].m_key == in_key)) {
    ProcessorSlot* p = Insert(i);
    if (!p) return nullptr;
    // Consumer indices at or behind the insertion point move up by one. With consumers 2, 1, 2 and
    // an insertion at 1, the old entries become 3, 2, 3 and the new one points to itself: 3, 1, 2,
    // 3.
    for (ZuUInt32 j = 0; j < Length(); ++j) {
      if (j == i) continue;
      ProcessorSlot& s = (*this)[j];
      if (j > i || s.m_consumerIdx >= i) ++s.m_consumerIdx;
    }
    p->m_consumerIdx = i;
    // Must be null before Allocate runs, since Allocate takes a set pointer for a processor
    // already made.
    p->m_pProcessor = nullptr;
    p->m_key = in_key;
  }
  for (ProcessorSlot& s : *this)
    if (!s.Allocate()) {
      // A slot without a processor may not stay in the table, as the stage loops dereference the
      // pointer.
      Unset((ZuUInt32)(&s - Data()));
      return nullptr;
    }
  return Data() + i;
}

// Creates the slot only when allowed; otherwise a missing slot gives null.
CZuBusFX::ProcessorSlot* CZuBusFX::ProcessorSlots::GetOrSet(ProcessorSlotKey in_key, bool in_bMaySet) {
  if (in_bMaySet) return Set(in_key);
  const ZuUInt32 i = Find(in_key);
  return i < Length() ? Data() + i : nullptr;
}

// Removes a stage and closes the gap in the consumer indices. A producer that fed the removed
// stage inherits its consumer: with 1, 2, 2 and stage 1 removed, the result is 1, 1. If the
// removed stage had no consumer, the producer points to itself again.
void CZuBusFX::ProcessorSlots::Unset(ZuUInt32 in_uIndex) {
  if (in_uIndex >= Length()) return;
  const ZuUInt32 uRemovedConsumer = (*this)[in_uIndex].m_consumerIdx;
  (*this)[in_uIndex].Delete();
  Erase(in_uIndex);
  for (ZuUInt32 j = 0; j < Length(); ++j) {
    ProcessorSlot& s = (*this)[j];
    if (j < in_uIndex && s.m_consumerIdx == in_uIndex)
      s.m_consumerIdx = uRemovedConsumer > in_uIndex ? uRemovedConsumer - 1 : j;
    else if (s.m_consumerIdx > in_uIndex)
      --s.m_consumerIdx;
  }
}

// --- CZuBusFX --------------------------------------------------------------------------------------

CZuBusFX::CZuBusFX()
    : m_cfg(),
      m_iBypassAllFX(0),
      m_iLastBypassAllFX(0),
      m_bEffectCreated(false),
      m_bBypassChanged(false) {}

CZuBusFX::~CZuBusFX() {
  // Effects end here, while the bus context their own contexts were given still exists, and before
  // the input objects are freed.
  for (ProcessorSlot& s : m_aProcessors)
    if (s.m_pProcessor) s.m_pProcessor->Drop();
  FreeObjects(m_arInObjects);
}

bool CZuBusFX::IsObjectBus() const { return IsObjects(m_cfg); }

void CZuBusFX::GetFXDesc(ZuUInt32 in_uFxSlot, ZuFXDesc& out_desc) const {
  // Without a bus the description stays empty, which SetEffect treats as an empty slot.
  out_desc.Reset();
  const CZuBus* pBus = m_BusContext.GetBus();
  if (!pBus) return;
  out_desc.pFx = pBus->m_effectSlots.GetFX(in_uFxSlot);
  out_desc.iBypassed = pBus->m_effectSlots.GetBypassEffect(in_uFxSlot) ? 1 : 0;
}

ZuInt16 CZuBusFX::ReadBypassAll() const {
  const CZuBus* pBus = m_BusContext.GetBus();
  return pBus && pBus->m_effectSlots.GetBypassAll() ? 1 : 0;
}

ZURESULT CZuBusFX::SetupProcessors() {
  const CZuBus* pBus = m_BusContext.GetBus();
  const ZuEffectSlots* pSlots = pBus ? pBus->m_effectSlots.GetSlots() : nullptr;
  const ZuUInt32 uCount = pSlots ? pSlots->Length() : 0;
  // One entry more than the bus has effects, for the mixing stage: 3 effects reserve 4. Without
  // that stage the table is useless and is emptied, while a failed effect slot below only changes
  // the result and the others stay.
  if (m_aProcessors.Reserve(uCount + 1) != ZU_Success || !m_aProcessors.Set(ProcessorSlotKey{kMixingStageSlot, true})) {
    for (ProcessorSlot& s : m_aProcessors) s.Delete();
    m_aProcessors.Term();
    return ZU_InsufficientMemory;
  }
  ZURESULT eResult = ZU_Success;
  for (ZuUInt32 i = 0; i < uCount; ++i)
    if (!m_aProcessors.Set(ProcessorSlotKey{pSlots->At(i)->slot, false})) eResult = ZU_InsufficientMemory;
  return eResult;
}

// The objects a stage hands on and whether there may be several. Index 0, or one past the end,
// stands for the bus's inputs.
CZuBusFX::ArrayObjects* CZuBusFX::ProducerObjects(ZuUInt32 in_uProducer, bool& out_bAllowMultipleObjects) {
  if (in_uProducer == 0 || in_uProducer >= m_aProcessors.Length()) {
    out_bAllowMultipleObjects = IsObjectBus();
    return &m_arInObjects;
  }
  Processor* p = m_aProcessors[in_uProducer].m_pProcessor;
  out_bAllowMultipleObjects = p->m_bAllowsMultipleObjects;
  return &p->m_aFxObject;
}

// Leads one object through the stages from in_uStart, each receiving what the previous one
// returned. A null object ends the walk, because the outputs of an object processor get chains of
// their own.
void CZuBusFX::SetupEffectChain(ZuUInt32 in_uProducer, ZuUInt32 in_uStart, bool in_bAllowMultipleObjects,
                                Object* in_pObject) {
  bool bMulti = in_bAllowMultipleObjects;
  ZuUInt32 uProducer = in_uProducer;
  Object* pObject = in_pObject;
  for (ZuUInt32 i = in_uStart; pObject && i < m_aProcessors.Length(); ++i) {
    Processor* p = m_aProcessors[i].m_pProcessor;
    Object* pOut = nullptr;
    const ZURESULT eResult =
        p->SetEffect(pObject, pOut, bMulti, m_aProcessors[i].m_key.fxSlot, this, true);
    if (eResult == ZU_Success) {
      // Only an active out-of-place stage becomes the new producer. The consumer link is made for
      // plain effects alone, where input k and output k belong together; an object processor has
      // no such pairing.
      if (!p->m_bIsInPlace && p->iBypass == 0 && m_iBypassAllFX == 0 && p->HasInstances()) {
        if (!p->m_bObjectProcessor) m_aProcessors[uProducer].m_consumerIdx = i;
        bMulti = p->m_bAllowsMultipleObjects;
        uProducer = i;
      }
      pObject = pOut;
      continue;
    }
    // Read before Drop resets the flag. A failed out-of-place stage no longer separates its
    // neighbours, so the stages behind it are rebuilt from the last working producer; that rebuild
    // covers this object too, hence the return.
    const bool bOutOfPlace = !p->m_bIsInPlace;
    p->Drop();
    if (bOutOfPlace) {
      m_aProcessors[i].m_consumerIdx = i;
      RebuildFxFromIndex(i + 1, uProducer);
      return;
    }
    // A failed in-place stage is skipped; the objects go on to the next one as they were.
  }
}

// Empties the stages from in_uFirst on and allows them a new attempt. Earlier stages that fed one
// of them point to themselves again, while links that stay below in_uFirst are kept.
void CZuBusFX::ResetStagesFrom(ZuUInt32 in_uFirst) {
  for (ZuUInt32 i = 0; i < m_aProcessors.Length(); ++i) {
    ProcessorSlot& s = m_aProcessors[i];
    if (i >= in_uFirst) {
      s.m_consumerIdx = i;
      if (s.m_pProcessor) {
        s.m_pProcessor->Drop();
        s.m_pProcessor->m_bFailed = false;
      }
    } else if (s.m_consumerIdx >= in_uFirst) {
      s.m_consumerIdx = i;
    }
  }
}

void CZuBusFX::RebuildFxFromIndex(ZuUInt32 in_uFirst, ZuUInt32 in_uProducer) {
  if (in_uProducer < m_aProcessors.Length()) ClearCollectDependency(in_uProducer);
  // Stage 0 has no effect to rebuild, and past the last stage there is nothing left to connect.
  if (in_uFirst == 0 || in_uFirst >= m_aProcessors.Length()) return;
  ResetStagesFrom(in_uFirst);
  bool bMulti = false;
  ArrayObjects* pObjects = ProducerObjects(in_uProducer, bMulti);
  for (ZuUInt32 k = 0; k < pObjects->Length(); ++k) SetupEffectChain(in_uProducer, in_uFirst, bMulti, (*pObjects)[k]);
}

void CZuBusFX::SetInsertFx(ZuUInt32 in_uFxSlot) {
  // A slot is added only once the chain has been built, and the key holds the slot number in one
  // byte, hence the limit of 0xFF.
  if (m_bEffectCreated && in_uFxSlot <= 0xFF) {
    // This scope ends before SetInsertFxUpdate, which takes the guard itself.
    ZuParallelProcessingGuard guard;
    m_aProcessors.Set(ProcessorSlotKey{(ZuUInt8)in_uFxSlot, false});
  }
  SetInsertFxUpdate(in_uFxSlot, false);
}

// Looks for the first stage from which the chain must be rebuilt and leaves the ones before it
// running. uStop equal to n means no rebuild; updating all sets it to 1, which skips the search
// and rebuilds behind the bus's inputs.
void CZuBusFX::SetInsertFxUpdate(ZuUInt32 in_uFxSlot, bool in_bUpdateAll) {
  ZuParallelProcessingGuard guard;
  // The bus-wide bypass must be current before the stages' present and last bypass states are
  // compared.
  UpdateBypassFx();
  const ZuUInt32 n = m_aProcessors.Length();
  if (n > 1) {
    ZuUInt32 uProducer = 0;
    bool bMulti = IsObjectBus();
    ArrayObjects* pObjects = &m_arInObjects;
    ZuUInt32 uStop = in_bUpdateAll ? 1 : n;
    bool bRebuildNext = false;
    for (ZuUInt32 i = 1; i < n && uStop == n; ++i) {
      if (bRebuildNext) {
        uStop = i;
        break;
      }
      ProcessorSlot& s = m_aProcessors[i];
      Processor* p = s.m_pProcessor;
      if (s.m_key.fxSlot == in_uFxSlot) {
        // An in-place effect replaced by another in-place one is exchanged on the spot, since the
        // objects passing through stay the same. If either is out of place, the later stages need
        // other inputs and the rebuild starts here.
        if (!p->m_bIsInPlace || TrySetInPlaceInsertFx(i, pObjects, bMulti) == ZU_NotCompatible) uStop = i;
        continue;
      }
      // Bypassing an in-place stage does not change which objects the next stage receives.
      if (p->m_bIsInPlace) continue;
      const bool bNow = p->IsBypassed(this);
      if (bNow != p->WasBypassed(this)) {
        // A newly bypassed stage drops out of the routing: its producer is unlinked, and the
        // following stages are rebuilt on the producer's objects.
        if (bNow) {
          if (m_aProcessors[uProducer].m_consumerIdx == i) ClearCollectDependency(uProducer);
          s.m_consumerIdx = i;
        } else {
          // Coming back from bypass, a plain effect is rebuilt itself to match the present input
          // objects. An object processor keeps its instance, and only the stages behind it are
          // rebuilt.
          if (m_aProcessors[uProducer].m_consumerIdx > i) ClearCollectDependency(uProducer);
          if (!p->m_bObjectProcessor) {
            uStop = i;
            break;
          }
        }
        bRebuildNext = true;
      }
      // Tracks the last stage that really supplies objects, which a rebuild further down will
      // start from.
      if (!bNow && p->HasInstances()) {
        uProducer = i;
        pObjects = &p->m_aFxObject;
        bMulti = p->m_bAllowsMultipleObjects;
      }
    }
    if (uStop < n) RebuildFxFromIndex(uStop, uProducer);
  }
  m_bEffectCreated = true;
  m_bBypassChanged = false;
  // The final objects may now be those of another stage, so metering is attached again.
  RefreshMeterWatch();
}

// Replaces the stage's effect for all the given objects or for none: one failure drops the
// instances already made. ZU_NotCompatible means the new effect works out of place.
ZURESULT CZuBusFX::TrySetInPlaceInsertFx(ZuUInt32 in_uStage, ArrayObjects* in_pObjects, bool in_bAllowMultipleObjects) {
  if (in_uStage == 0 || in_uStage >= m_aProcessors.Length()) return ZU_Fail;
  ProcessorSlot& s = m_aProcessors[in_uStage];
  Processor* p = s.m_pProcessor;
  p->Drop();
  p->m_bFailed = false;
  ZURESULT eResult = ZU_Success;
  for (ZuUInt32 k = 0; in_pObjects && k < in_pObjects->Length(); ++k) {
    Object* pOut = nullptr;
    eResult = p->SetEffect((*in_pObjects)[k], pOut, in_bAllowMultipleObjects, s.m_key.fxSlot, this, false);
    if (eResult != ZU_Success) {
      p->Drop();
      break;
    }
  }
  return eResult;
}

// Empties the effect stages but keeps their slots in the table, and marks the chain as not built.
void CZuBusFX::DropFx() {
  ResetStagesFrom(1);
  if (m_aProcessors.Length()) ClearCollectDependency(0);
  for (ProcessorSlot& s : m_aProcessors)
    if (s.m_pProcessor) s.m_pProcessor->m_bFailed = false;
  m_bEffectCreated = false;
  m_bBypassChanged = false;
}

void CZuBusFX::DropFxFromIndex(ZuUInt32 in_uStage) { ResetStagesFrom(in_uStage); }

void CZuBusFX::DropObjectEffects(ZuUInt32 in_uInstance, ZuUInt32 in_uFirst, ZuUInt32 in_uEnd) {
  for (ZuUInt32 i = in_uFirst; i < in_uEnd && i < m_aProcessors.Length(); ++i) {
    Processor* p = m_aProcessors[i].m_pProcessor;
    // The single instance of an object processor serves all objects and must not go with one of
    // them.
    if (!p || p->m_bObjectProcessor || in_uInstance >= p->m_aFX.Length()) continue;
    const bool bOutOfPlace = !p->m_bIsInPlace;
    p->_DropEffect(in_uInstance);
    // Output object k belongs to instance k.
    if (bOutOfPlace) p->RemoveObject(in_uInstance);
  }
}

void CZuBusFX::BypassChanged() {
  m_bBypassChanged = true;
  // Another set of stages shapes the output: the next gains recompute the speaker matrices.
  if (m_pContext) m_pContext->InvalidatePrevPosParams();
}

void CZuBusFX::SetInsertFxBypassAll(ZuInt16 in_iBypass) {
  if ((m_iBypassAllFX != 0) != (in_iBypass != 0)) BypassChanged();
  // Stored after the comparison above, which needs the previous value.
  m_iBypassAllFX = in_iBypass;
}

void CZuBusFX::SetFxBypass(ZuUInt32 in_uFxSlot, ZuInt16 in_iBypass) {
  if (in_uFxSlot > 0xFF) return;
  // Bypassing may create the slot so that the setting is remembered. Clearing the bypass of a slot
  // that does not exist needs nothing.
  ProcessorSlot* s = m_aProcessors.GetOrSet(ProcessorSlotKey{(ZuUInt8)in_uFxSlot, false}, in_iBypass != 0);
  if (!s || !s->m_pProcessor) return;
  Processor* p = s->m_pProcessor;
  const bool bChanged = (p->iBypass != 0) != (in_iBypass != 0);
  p->iBypass = in_iBypass;
  if (!bChanged) return;
  BypassChanged();
  if (in_iBypass != 0 && !p->m_bIsInPlace) p->ResetOutputObjects();
}

void CZuBusFX::RefreshInsertFxBypass() {
  const CZuBus* pBus = m_BusContext.GetBus();
  for (ZuUInt32 i = 1; i < m_aProcessors.Length(); ++i) {
    ProcessorSlot& s = m_aProcessors[i];
    // Without a bus, each stage reads as not bypassed.
    const ZuInt16 iBypass = pBus && pBus->m_effectSlots.GetBypassEffect(s.m_key.fxSlot) ? 1 : 0;
    if (s.m_pProcessor && s.m_pProcessor->RefreshBypassFx(iBypass)) BypassChanged();
  }
}

void CZuBusFX::UpdateBypassFx() { SetInsertFxBypassAll(ReadBypassAll()); }

CZuBusFX::Object* CZuBusFX::CreateInputObject(ZuAudioObjectID in_key, ZuChannelConfig in_cfg) {
  ZuParallelProcessingGuard guard;
  Object* o = NewIn<Object>(ZuMemID_Processing);
  if (!o) return nullptr;
  if (o->Init(in_key, in_cfg, (ZuUInt16)ZuAudioLibSettings::g_uNumSamplesPerFrame, PipelineID()) != ZU_Success ||
      !m_arInObjects.AddLast(o)) {
    // The object is not in the list at this point, so deleting it leaves nothing behind.
    DeleteIn(ZuMemID_Processing, o);
    return nullptr;
  }
  // Instances are made the way a rebuild would make them, by the bus's configuration.
  SetupEffectChain(0, 1, IsObjectBus(), o);
  return o;
}

// Effect instances are not touched here; Collect finds those whose input key has disappeared.
void CZuBusFX::RemoveInputObject(ZuUInt32 in_uIndex) { RemoveObjectAt(m_arInObjects, in_uIndex); }

ZURESULT CZuBusFX::CreateOutputObjects(ZuUInt32 in_uFxSlot, ZuChannelConfig in_cfg, ZuAudioObjects& io_objects) {
  const ZuUInt32 uStage = in_uFxSlot <= 0xFF ? m_aProcessors.Find(ProcessorSlotKey{(ZuUInt8)in_uFxSlot, false})
                                             : m_aProcessors.Length();
  if (uStage >= m_aProcessors.Length()) return ZU_Fail;
  Processor* p = m_aProcessors[uStage].m_pProcessor;
  // Only an out-of-place object processor that may have several objects can make outputs on
  // request.
  if (!p || !p->m_bObjectProcessor || !p->m_bAllowsMultipleObjects || p->m_bIsInPlace) return ZU_Fail;
  ZuParallelProcessingGuard guard;
  // With the first outputs, whatever the later stages were connected to before is obsolete; they
  // are emptied and connected anew, object by object, below.
  if (p->m_aFxObject.IsEmpty()) ResetStagesFrom(uStage + 1);
  for (ZuUInt32 k = 0; k < io_objects.uNumObjects; ++k) {
    Object* o = p->AddObject(in_cfg, PipelineID());
    if (!o) return ZU_Fail;
    if (o->AllocateTempAudioBuffer() != ZU_Success) return ZU_InsufficientMemory;
    // Each new output gets its own path through the following stages. If a later object fails,
    // those already made stay in the stage.
    if (uStage + 1 < m_aProcessors.Length()) SetupEffectChain(uStage, uStage + 1, true, o);
    if (io_objects.ppObjectBuffers) io_objects.ppObjectBuffers[k] = &o->buffer;
    if (io_objects.ppObjects) io_objects.ppObjects[k] = o->pMetadata;
  }
  return ZU_Success;
}

void CZuBusFX::GetOutputObjects(ZuUInt32 in_uFxSlot, ZuAudioObjects& io_objects) const {
  const ZuUInt32 uStage = in_uFxSlot <= 0xFF ? m_aProcessors.Find(ProcessorSlotKey{(ZuUInt8)in_uFxSlot, false})
                                             : m_aProcessors.Length();
  const Processor* p = uStage < m_aProcessors.Length() ? m_aProcessors[uStage].m_pProcessor : nullptr;
  if (!p || !p->m_bObjectProcessor) {
    io_objects.uNumObjects = 0;
    return;
  }
  const ZuUInt32 uHave = p->m_aFxObject.Length();
  // Two-step use: a count of 0 asks how many outputs there are, and a second call with arrays of
  // that size fetches them. With 5 outputs, asking for 8 gives 5 and asking for 3 gives the first
  // 3.
  if (io_objects.uNumObjects == 0) {
    io_objects.uNumObjects = uHave;
    return;
  }
  if (io_objects.uNumObjects > uHave) io_objects.uNumObjects = uHave;
  for (ZuUInt32 k = 0; k < io_objects.uNumObjects; ++k) {
    if (io_objects.ppObjectBuffers) io_objects.ppObjectBuffers[k] = &p->m_aFxObject[k]->buffer;
    if (io_objects.ppObjects) io_objects.ppObjects[k] = p->m_aFxObject[k]->pMetadata;
  }
}

CZuBusFX::ArrayObjects* CZuBusFX::ExecuteFx() {
  ArrayObjects* pObjects = &m_arInObjects;
  for (ZuUInt32 i = 1; i < m_aProcessors.Length(); ++i)
    if (m_aProcessors[i].m_pProcessor) m_aProcessors[i].m_pProcessor->Execute(pObjects, this);
  // Updated after the loop, because during it each stage still compares with the bus-wide bypass
  // of the previous run.
  m_iLastBypassAllFX = m_iBypassAllFX;
  return pObjects;
}

void CZuBusFX::CollectFx() {
  ArrayObjects* pObjects = &m_arInObjects;
  for (ZuUInt32 i = 1; i < m_aProcessors.Length(); ++i) {
    Processor* p = m_aProcessors[i].m_pProcessor;
    if (!p) continue;
    bool bStale = false;
    pObjects = p->Collect(this, i, pObjects, bStale);
    if (!bStale) continue;
    // Links to the emptied stage are cleared. CanCollectProcessorObject would otherwise follow
    // them to an empty list, and the producer's objects would never count as ended.
    for (ZuUInt32 j = 0; j < i; ++j)
      if (m_aProcessors[j].m_consumerIdx == i) ClearCollectDependency(j);
  }
}

// An object may go once its counterpart at the end of the chain has ended. With consumers 2, 1, 3,
// 3, stage 0 leads through 2 to 3, and the object of the same index is tested there. Following
// only larger indices makes sure the walk ends; an index without an object gives false.
bool CZuBusFX::CanCollectProcessorObject(ZuUInt32 in_uStage, ZuUInt32 in_uObject, ZuUInt32* out_pLastConsumer) const {
  if (in_uStage >= m_aProcessors.Length()) return false;
  ZuUInt32 i = in_uStage;
  while (m_aProcessors[i].m_consumerIdx > i && m_aProcessors[i].m_consumerIdx < m_aProcessors.Length())
    i = m_aProcessors[i].m_consumerIdx;
  if (out_pLastConsumer) *out_pLastConsumer = i;
  const ArrayObjects& objs = i == 0 || !m_aProcessors[i].m_pProcessor ? m_arInObjects : m_aProcessors[i].m_pProcessor->m_aFxObject;
  return in_uObject < objs.Length() && objs[in_uObject]->HasEnded();
}

bool CZuBusFX::CanCollectBusObject(ZuUInt32 in_uObject) const {
  // Without a table there is no chain to follow, so the input object itself decides.
  if (m_aProcessors.IsEmpty()) return in_uObject < m_arInObjects.Length() && m_arInObjects[in_uObject]->HasEnded();
  return CanCollectProcessorObject(0, in_uObject);
}

// The objects that leave the bus: those of the last out-of-place stage that is active and has
// instances, or else the inputs.
CZuBusFX::ArrayObjects& CZuBusFX::GetFinalObjects() {
  if (m_iBypassAllFX == 0)
    for (ZuUInt32 i = m_aProcessors.Length(); i-- > 1;) {
      Processor* p = m_aProcessors[i].m_pProcessor;
      if (p && !p->m_bIsInPlace && p->iBypass == 0 && p->HasInstances()) return p->m_aFxObject;
    }
  return m_arInObjects;
}

void CZuBusFX::EnableMetering(ZuMeteringFlags in_eFlags) {
  // The mask keeps the low five flag bits: 0x23 becomes 0x03.
  m_eMeteringPluginFlags = (ZuMeteringFlags)(in_eFlags & 0x1F);
  RefreshMeterWatch();
}

// Meters only the final objects, with the flags of both sources combined. It has to run again when
// the chain changes, as other objects may then be the final ones.
void CZuBusFX::RefreshMeterWatch() {
  const ZuMeteringFlags eFlags = (ZuMeteringFlags)(m_eMeteringPluginFlags | m_eMeteringCallbackFlags);
  for (Object* o : GetFinalObjects()) o->m_MeterCtxFactory.Set(eFlags, o->buffer.channelConfig);
}

ZuChannelConfig CZuBusFX::GetOutputConfig() const {
  if (m_iBypassAllFX != 0 || m_aProcessors.Length() <= 1) return m_cfg;
  for (ZuUInt32 i = m_aProcessors.Length(); i-- > 1;) {
    const Processor* p = m_aProcessors[i].m_pProcessor;
    if (!p || p->m_bIsInPlace || p->iBypass != 0) continue;
    // More than one output, or the possibility of it, is reported as an object configuration; a
    // single fixed output reports its own channels.
    if (p->m_bAllowsMultipleObjects || p->m_aFxObject.Length() != 1) return ObjectsConfig();
    return p->m_aFxObject[0]->buffer.channelConfig;
  }
  return m_cfg;
}
