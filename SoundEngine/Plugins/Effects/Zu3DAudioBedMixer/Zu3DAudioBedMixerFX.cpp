/*
 * For each buffer, Execute finds or creates the mix outputs and lets the 3D audio mixer fill them;
 * the mixer also returns a list of inputs to keep separate. CarrySystemObjects matches that list
 * to existing outputs through the key map and strikes off each match, then CreateNewOutputObjects
 * makes outputs for the rest. Both stamp their entries with the buffer count, and RemoveUnseen
 * drops those left without the current stamp. Init gathers the service and the sink's
 * capabilities, while Reset builds the map, list arrays and mixer from the parameters. Execute
 * calls Reset itself when a parameter has changed.
 */
#include "SoundEngine/Plugins/Effects/Zu3DAudioBedMixer/Zu3DAudioBedMixerFX.h"

#include <string.h>

#include "SoundEngine/Plugins/Common/ZuPluginFactory.h"
#include "SoundEngine/Plugins/Effects/Zu3DAudioBedMixer/Zu3DAudioBedMixerFXFactory.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

IZuPlugin* CreateZu3DAudioBedMixerFX(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, Zu3DAudioBedMixerFX);
}

IZuPluginParam* CreateZu3DAudioBedMixerFXParams(IZuPluginMemAlloc* in_pAllocator) {
  return ZU_PLUGIN_NEW(in_pAllocator, Zu3DAudioBedMixerFXParams);
}

namespace {

const ZuAudioObjectID kNoObject = ZU_INVALID_AUDIO_OBJECT_ID;
// Aims at about 0.9 entries a bucket: 20 entries give 20 * 1.1111112 = 22.2, cut to 22 buckets.
const ZuReal32 kBucketsPerEntry = 1.1111112f;

// Front left and right, standard: 0x3102 as a channel word.
const ZuChannelConfig kPassthroughConfig = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);

// A main-mix configuration the mixer can pan into. A standard word whose channel count is not that of
// its speaker bits would have the panner and the buffer disagree on the planes.
bool UsableMainMix(ZuChannelConfig in_cfg) {
  if (!ZU::ChannelConfig::IsValid(in_cfg)) return false;
  // A standard mask with six speaker bits but uNumChannels 2 is refused, and Reset then falls back
  // on the sink's configuration. Other types pass without this count.
  return in_cfg.eConfigType != ZU_ChannelConfigType_Standard ||
         ZU::ChannelConfig::CountSpeakers(in_cfg.uChannelMask) == in_cfg.uNumChannels;
}

ZuUInt32 Min(ZuUInt32 in_a, ZuUInt32 in_b) { return in_a < in_b ? in_a : in_b; }

}  // namespace

// --- Key map ---------------------------------------------------------------------------------------

bool Zu3DAudioBedMixerFX::KeyMap::Init(ZuUInt32 in_uEntries, ZuUInt32 in_uBuckets) {
  // Frees the arrays of an earlier Init, so the map can be initialised again with another size.
  Term();
  if (!m_pAllocator) return false;
  // Bucket takes the key modulo this count, so zero would divide by zero.
  if (in_uBuckets == 0) in_uBuckets = 1;
  m_ppBuckets = static_cast<MapStruct**>(m_pAllocator->Malloc(sizeof(MapStruct*) * in_uBuckets, __FILE__, __LINE__));
  if (!m_ppBuckets) return false;
  m_uNumBuckets = in_uBuckets;
  // With no entries there is no pool and the free list stays null, so Add returns null while Find
  // still works.
  if (in_uEntries) {
    m_pPool = static_cast<MapStruct*>(m_pAllocator->Malloc(sizeof(MapStruct) * in_uEntries, __FILE__, __LINE__));
    if (!m_pPool) {
      // Frees the bucket array too and sets its count to 0, which makes Find, Add and Remove
      // return early.
      Term();
      return false;
    }
    m_uPoolSize = in_uEntries;
  }
  // The new arrays hold no valid pointers yet: this nulls the bucket heads and threads the free
  // list.
  RemoveAll();
  return true;
}

// Keeps the allocator, so Init can follow. With nothing allocated the allocator is not touched, so
// this also works before SetAllocator.
void Zu3DAudioBedMixerFX::KeyMap::Term() {
  if (m_ppBuckets) m_pAllocator->Free(m_ppBuckets);
  if (m_pPool) m_pAllocator->Free(m_pPool);
  m_ppBuckets = nullptr;
  m_uNumBuckets = 0;
  m_pPool = nullptr;
  m_uPoolSize = 0;
  m_pFree = nullptr;
  m_uCount = 0;
}

Zu3DAudioBedMixerFX::MapStruct* Zu3DAudioBedMixerFX::KeyMap::Find(ZuAudioObjectID in_key) const {
  if (!m_uNumBuckets) return nullptr;
  for (MapStruct* p = Bucket(in_key); p; p = p->pNextItem)
    if (p->key == in_key) return p;
  return nullptr;
}

// Moves the first free entry to the head of its bucket's chain without allocating. It does not
// look for an existing in_key: the caller must pass a key the map does not hold, or two entries
// would share it.
Zu3DAudioBedMixerFX::MapStruct* Zu3DAudioBedMixerFX::KeyMap::Add(ZuAudioObjectID in_key,
                                                                ZuAudioObjectID in_inputKey) {
  if (!m_pFree || !m_uNumBuckets) return nullptr;
  MapStruct* p = m_pFree;
  // The free list and the chains share pNextItem, so the free head must move on before the link is
  // overwritten below.
  m_pFree = p->pNextItem;
  MapStruct*& head = Bucket(in_key);
  p->key = in_key;
  p->inputKey = in_inputKey;
  p->uSeen = 0;
  p->pNextItem = head;
  head = p;
  ++m_uCount;
  return p;
}

void Zu3DAudioBedMixerFX::KeyMap::Remove(ZuAudioObjectID in_key) {
  if (!m_uNumBuckets) return;
  // pp points at the link that leads to the entry, so the first entry of a chain is unlinked the
  // same way as a later one.
  for (MapStruct** pp = &Bucket(in_key); *pp; pp = &(*pp)->pNextItem) {
    MapStruct* p = *pp;
    if (p->key != in_key) continue;
    *pp = p->pNextItem;
    // The chain has already taken over the old link, so pNextItem is free to join the free list.
    p->pNextItem = m_pFree;
    m_pFree = p;
    --m_uCount;
    return;
  }
}

void Zu3DAudioBedMixerFX::KeyMap::RemoveAll() {
  for (ZuUInt32 b = 0; b < m_uNumBuckets; ++b) m_ppBuckets[b] = nullptr;
  // A pool of 3 is threaded 0, 1, 2, null. Without a pool the loop does not run and m_pFree
  // becomes null.
  for (ZuUInt32 i = 0; i < m_uPoolSize; ++i) m_pPool[i].pNextItem = i + 1 < m_uPoolSize ? &m_pPool[i + 1] : nullptr;
  m_pFree = m_pPool;
  m_uCount = 0;
}

void Zu3DAudioBedMixerFX::KeyMap::RemoveUnseen(ZuUInt32 in_uSeen) {
  // The test of m_uCount ends the scan as soon as the map is empty.
  for (ZuUInt32 b = 0; b < m_uNumBuckets && m_uCount; ++b) {
    for (MapStruct** pp = &m_ppBuckets[b]; *pp;) {
      MapStruct* p = *pp;
      if (p->uSeen == in_uSeen) {
        // pp moves on only past an entry that stays. After a removal *pp already holds the next
        // entry, and advancing would skip it.
        pp = &p->pNextItem;
        continue;
      }
      *pp = p->pNextItem;
      p->pNextItem = m_pFree;
      m_pFree = p;
      --m_uCount;
    }
  }
}

// --- The effect ------------------------------------------------------------------------------------

Zu3DAudioBedMixerFX::Zu3DAudioBedMixerFX()
    : m_pParams(nullptr),
      m_p3dAudioService(nullptr),
      m_p3dAudioMixer(nullptr),
      m_pAllocator(nullptr),
      m_pContext(nullptr),
      m_3dAudioCaps(),
      m_sinkConfig(),
      m_sinkCaps(),
      m_idMainMix(kNoObject),
      m_idPassthroughMix(kNoObject),
      m_ppSystemBuffers(nullptr),
      m_ppSystemObjects(nullptr),
      m_uBufferCount(0) {}

// Allocates nothing itself. If it fails, the members that Term looks at are still null, so Term
// can follow.
ZURESULT Zu3DAudioBedMixerFX::Init(IZuPluginMemAlloc* in_pAllocator, ZU::IZuEffectPluginContext* in_pContext,
                                   IZuPluginParam* in_pParams, ZuAudioFormat& io_rFormat) {
  m_pAllocator = in_pAllocator;
  m_pContext = in_pContext;
  m_pParams = static_cast<Zu3DAudioBedMixerFXParams*>(in_pParams);
  ZU::IZuGlobalPluginContext* pGlobal = in_pContext ? in_pContext->GlobalContext() : nullptr;
  if (!pGlobal || !m_pParams || !in_pAllocator) return ZU_Fail;
  m_p3dAudioService =
      static_cast<ZU::IZuPluginService3DAudio*>(pGlobal->GetPluginService(PrivatePluginServiceType_3DAudio));
  if (!m_p3dAudioService) return ZU_Fail;
  m_keyMap.SetAllocator(in_pAllocator);
  if (in_pContext->GetSinkChannelConfig(m_sinkConfig, m_sinkCaps) != ZU_Success) return ZU_Fail;
  m_3dAudioCaps.bMultiChannelObjects = true;
  // Declares the output as objects with no channels of its own; Execute creates each output object
  // with its own configuration.
  io_rFormat.channelConfig = ZU::ChannelConfig::Make(0, ZU_ChannelConfigType_Objects, 0);
  return ZU_Success;
}

// Shared by Term and Reset. Each pointer is nulled once released, so a second call, or one after a
// Reset that stopped half-way, frees nothing twice.
void Zu3DAudioBedMixerFX::ReleaseState() {
  m_idMainMix = kNoObject;
  m_idPassthroughMix = kNoObject;
  m_keyMap.Term();
  if (m_ppSystemBuffers) m_pAllocator->Free(m_ppSystemBuffers);
  if (m_ppSystemObjects) m_pAllocator->Free(m_ppSystemObjects);
  m_ppSystemBuffers = nullptr;
  m_ppSystemObjects = nullptr;
  if (m_p3dAudioMixer) m_p3dAudioService->DestroyMixer(m_p3dAudioMixer);
  m_p3dAudioMixer = nullptr;
}

ZURESULT Zu3DAudioBedMixerFX::Term(IZuPluginMemAlloc* in_pAllocator) {
  ReleaseState();
  ZU::ZuPluginDelete(in_pAllocator, this);
  return ZU_Success;
}

// Rebuilds everything that depends on the parameters. The mixer is created last, so a failure on
// the way leaves m_p3dAudioMixer null, which Execute takes as the sign to end its outputs and mix
// nothing.
ZURESULT Zu3DAudioBedMixerFX::Reset() {
  ReleaseState();
  if (!m_pParams || !m_p3dAudioService) return ZU_Fail;
  const Zu3DAudioBedMixerRTPCParams& p = m_pParams->RTPC;

  // A usable configuration from the parameters wins. Otherwise the sink's is taken, or, for a sink
  // of the objects type, the channel configuration in its capabilities.
  if (UsableMainMix(p.cfgMainMix))
    m_3dAudioCaps.channelConfig = p.cfgMainMix;
  else
    m_3dAudioCaps.channelConfig =
        m_sinkConfig.eConfigType == ZU_ChannelConfigType_Objects ? m_sinkCaps.channelConfig : m_sinkConfig;

  // POL_NEVER matches neither arm and so gives false; the same holds for system objects below.
  m_3dAudioCaps.bPassthrough =
      p.uPassthroughPolicy == Zu3DAudioBedMixerFXParams::POL_ALWAYS ||
      (p.uPassthroughPolicy == Zu3DAudioBedMixerFXParams::POL_SAME_AS_AUDIO_DEVICE && m_sinkCaps.bPassthrough);

  const bool bSystemObjects =
      p.uSystemObjectPolicy == Zu3DAudioBedMixerFXParams::POL_ALWAYS ||
      (p.uSystemObjectPolicy == Zu3DAudioBedMixerFXParams::POL_SAME_AS_AUDIO_DEVICE &&
       m_sinkCaps.uMaxSystemAudioObjects != 0);
  // The device's own number only decides between yes and no: with 8 on the device and a limit of
  // 20, uCount is 20.
  const ZuUInt32 uCount = bSystemObjects ? p.uSystemAudioObjectLimit : 0;
  m_3dAudioCaps.uMaxSystemAudioObjects = uCount;
  m_3dAudioCaps.uAvailableSystemAudioObjects = uCount;

  // Never an empty bucket array: a count of 0 still hashes into one bucket.
  if (!m_keyMap.Init(uCount, (ZuUInt32)((ZuReal32)uCount * kBucketsPerEntry))) return ZU_InsufficientMemory;
  if (uCount) {
    m_ppSystemBuffers = static_cast<ZuAudioBuffer**>(m_pAllocator->Malloc(sizeof(ZuAudioBuffer*) * uCount, __FILE__, __LINE__));
    m_ppSystemObjects = static_cast<ZuAudioObject**>(m_pAllocator->Malloc(sizeof(ZuAudioObject*) * uCount, __FILE__, __LINE__));
    // If just one array was allocated, it stays in its member and the next ReleaseState frees it.
    if (!m_ppSystemBuffers || !m_ppSystemObjects) return ZU_InsufficientMemory;
  }
  m_p3dAudioMixer = m_p3dAudioService->CreateMixer(uCount);
  if (!m_p3dAudioMixer) return ZU_InsufficientMemory;
  m_pParams->m_paramChangeHandler.ResetAllParamChanged();
  return ZU_Success;
}

ZURESULT Zu3DAudioBedMixerFX::GetPluginInfo(ZuPluginInfo& out_rPluginInfo) {
  out_rPluginInfo.eType = ZuPluginTypeEffect;
  out_rPluginInfo.uBuildVersion = ZU_PLUGIN_BUILD_VERSION;
  out_rPluginInfo.bIsInPlace = false;
  out_rPluginInfo.bCanProcessObjects = true;
  return ZU_Success;
}

// Marks the output as finished and empty; the object itself is not deleted here.
void Zu3DAudioBedMixerFX::EndOutput(ZuAudioBuffer& io_buffer, ZuAudioObject& io_object) {
  io_buffer.uValidFrames = 0;
  io_buffer.eState = ZU_NoMoreData;
  // What it borrowed from its input may go with that input.
  io_object.objectName.SetBorrowed(nullptr);
  io_object.arCustomMetadata.RemoveAll();
}

void Zu3DAudioBedMixerFX::EndAllOutputs(const ZuAudioObjects& in_out) {
  for (ZuUInt32 k = 0; k < in_out.uNumObjects; ++k)
    if (in_out.ppObjectBuffers[k] && in_out.ppObjects[k]) EndOutput(*in_out.ppObjectBuffers[k], *in_out.ppObjects[k]);
}

// The id is cleared first, so after a failure it matches no output and Execute tries again at the
// next buffer.
ZuAudioBuffer* Zu3DAudioBedMixerFX::CreateMix(ZuAudioObjectID& io_rID, ZuChannelConfig in_cfg) {
  io_rID = kNoObject;
  ZuAudioBuffer* pBuffer = nullptr;
  ZuAudioObject* pObject = nullptr;
  // A list of one whose arrays are the two local pointers, which the call fills in.
  ZuAudioObjects one = {1, &pBuffer, &pObject};
  if (m_pContext->CreateOutputObjects(in_cfg, one) != ZU_Success || !pBuffer || !pObject) return nullptr;
  io_rID = pObject->key;
  return pBuffer;
}

void Zu3DAudioBedMixerFX::CopyToOutput(const ZuAudioBuffer& in_buffer, const ZuAudioObject& in_object,
                                       ZuAudioBuffer& io_buffer, ZuAudioObject& io_object) {
  // Plane by plane: the two buffers need not agree on channels or length.
  const ZuUInt32 uFrames = Min(in_buffer.uMaxFrames, io_buffer.uMaxFrames);
  const ZuUInt32 uInChannels = in_buffer.HasData() ? in_buffer.NumChannels() : 0;
  if (io_buffer.HasData()) {
    for (ZuUInt32 c = 0; c < io_buffer.NumChannels(); ++c) {
      ZuReal32* pDst = io_buffer.GetChannel(c);
      // With 2 input channels of 512 frames and 6 output channels of 1024, channels 0 and 1 get
      // 512 samples and 512 zeros, and channels 2 to 5 are zeroed throughout.
      const ZuUInt32 uCopied = c < uInChannels ? uFrames : 0;
      if (uCopied) memcpy(pDst, in_buffer.GetChannel(c), sizeof(ZuReal32) * uCopied);
      if (io_buffer.uMaxFrames > uCopied) memset(pDst + uCopied, 0, sizeof(ZuReal32) * (io_buffer.uMaxFrames - uCopied));
    }
  }
  io_buffer.eState = in_buffer.eState;
  // Never more than was copied: 1024 valid frames going into a 512-frame output give 512. It is 0
  // when either side has no data.
  io_buffer.uValidFrames = io_buffer.HasData() && uInChannels ? (ZuUInt16)Min(in_buffer.uValidFrames, uFrames) : 0;
  // The key is left out on purpose of the copied fields: the output keeps its own, and the map
  // finds it by that key.
  io_object.positioning = in_object.positioning;
  io_object.cumulativeGain = in_object.cumulativeGain;
  io_object.priority = in_object.priority;
  io_object.instigatorID = in_object.instigatorID;
  // A copy that cannot be made leaves none rather than another object's stale entries.
  if (io_object.arCustomMetadata.Copy(in_object.arCustomMetadata) != ZU_Success) io_object.arCustomMetadata.RemoveAll();
  io_object.objectName.SetBorrowed(in_object.objectName.Get());
}

// Goes through the existing outputs and refills each whose input is still in io_list. Matched
// slots are nulled, so what remains in the list is what has no output yet.
void Zu3DAudioBedMixerFX::CarrySystemObjects(const ZuAudioObjects& in_out, ZuAudioObjects& io_list) {
  for (ZuUInt32 k = 0; k < in_out.uNumObjects; ++k) {
    ZuAudioBuffer* pBuffer = in_out.ppObjectBuffers[k];
    ZuAudioObject* pObject = in_out.ppObjects[k];
    if (!pBuffer || !pObject || pObject->key == m_idMainMix || pObject->key == m_idPassthroughMix) continue;
    MapStruct* pEntry = m_keyMap.Find(pObject->key);
    if (!pEntry) {
      // Left over from a reset or a creation that failed half-way: nothing will ever fill it.
      EndOutput(*pBuffer, *pObject);
      continue;
    }
    ZuUInt32 j = 0;
    // Null slots are passed over, among them those already matched to an earlier output.
    while (j < io_list.uNumObjects &&
           !(io_list.ppObjects[j] && io_list.ppObjectBuffers[j] && io_list.ppObjects[j]->key == pEntry->inputKey))
      ++j;
    // The mixer no longer keeps this input separate. Removing the entry also makes room under the
    // limit for CreateNewOutputObjects in the same buffer.
    if (j == io_list.uNumObjects) {
      EndOutput(*pBuffer, *pObject);
      m_keyMap.Remove(pObject->key);
      continue;
    }
    CopyToOutput(*io_list.ppObjectBuffers[j], *io_list.ppObjects[j], *pBuffer, *pObject);
    io_list.ppObjectBuffers[j] = nullptr;
    io_list.ppObjects[j] = nullptr;
    pEntry->uSeen = m_uBufferCount;
  }
}

void Zu3DAudioBedMixerFX::CreateNewOutputObjects(ZuAudioObjects& io_list) {
  for (ZuUInt32 j = 0; j < io_list.uNumObjects; ++j) {
    const ZuAudioBuffer* pIn = io_list.ppObjectBuffers[j];
    const ZuAudioObject* pInObject = io_list.ppObjects[j];
    if (!pIn || !pInObject) continue;
    ZuAudioBuffer* pBuffer = nullptr;
    ZuAudioObject* pObject = nullptr;
    ZuAudioObjects one = {1, &pBuffer, &pObject};
    // The count is tested first, so no output object is created when the map is already at the
    // limit.
    if (m_keyMap.Count() >= m_3dAudioCaps.uMaxSystemAudioObjects ||
        m_pContext->CreateOutputObjects(pIn->channelConfig, one) != ZU_Success || !pBuffer || !pObject)
      continue;
    MapStruct* pEntry = m_keyMap.Add(pObject->key, pInObject->key);
    // Without an entry CarrySystemObjects could not tell which input the output belongs to, so it
    // is ended at once.
    if (!pEntry) {
      EndOutput(*pBuffer, *pObject);
      continue;
    }
    pEntry->uSeen = m_uBufferCount;
    CopyToOutput(*pIn, *pInObject, *pBuffer, *pObject);
  }
}

void Zu3DAudioBedMixerFX::Execute(const ZuAudioObjects& in_objects, const ZuAudioObjects& out_objects) {
  if (!m_pContext) return;
  if (++m_uBufferCount == 0) m_uBufferCount = 1;  // 0 is an entry not yet met
  // Read before Reset, which clears the change bits when it succeeds; the later steps still need
  // to know.
  const bool bChanged = m_pParams && m_pParams->m_paramChangeHandler.HasAnyChanged();
  if (bChanged) {
    // Reset drops the map and the mix ids, after which these outputs can no longer be told apart.
    // They are ended first and not used again in this buffer.
    EndAllOutputs(out_objects);
    // A rebuild that fails leaves the change bits set: it is tried again at the next buffer.
    Reset();
  }
  // With the ids and the map emptied, the next buffer that has input starts with new output
  // objects. RemoveAll also works after a failed Reset, when the map may have no arrays.
  if (!m_p3dAudioMixer || in_objects.uNumObjects == 0) {
    m_idMainMix = kNoObject;
    m_idPassthroughMix = kNoObject;
    EndAllOutputs(out_objects);
    m_keyMap.RemoveAll();
    if (m_p3dAudioMixer) m_p3dAudioMixer->CollectGarbage();
    return;
  }

  ZuAudioBuffer* pMain = nullptr;
  ZuAudioBuffer* pPassthrough = nullptr;
  // After a change the listed outputs have just been ended, so both mixes are created anew.
  if (!bChanged) {
    for (ZuUInt32 k = 0; k < out_objects.uNumObjects; ++k) {
      const ZuAudioObject* pObject = out_objects.ppObjects[k];
      if (!pObject) continue;
      if (pObject->key == m_idMainMix) pMain = out_objects.ppObjectBuffers[k];
      else if (pObject->key == m_idPassthroughMix) pPassthrough = out_objects.ppObjectBuffers[k];
    }
  }
  // A mix the list does not hold is made again; creation is retried every buffer.
  if (!pMain) pMain = CreateMix(m_idMainMix, m_3dAudioCaps.channelConfig);
  if (!pPassthrough && m_3dAudioCaps.bPassthrough) pPassthrough = CreateMix(m_idPassthroughMix, kPassthroughConfig);

  // Bounded by the inputs and by the arrays' length: with a limit of 20, 5 inputs give 5 and 30
  // inputs give 20.
  const ZuUInt32 uRoom = Min(in_objects.uNumObjects, m_3dAudioCaps.uMaxSystemAudioObjects);
  ZuAudioObjects list = {uRoom, m_ppSystemBuffers, m_ppSystemObjects};
  // Clears the last buffer's pointers, which would otherwise look like objects to keep separate.
  for (ZuUInt32 j = 0; j < uRoom; ++j) {
    m_ppSystemBuffers[j] = nullptr;
    m_ppSystemObjects[j] = nullptr;
  }
  m_p3dAudioMixer->TriageAndMix(pMain, pPassthrough, list, m_3dAudioCaps, in_objects, m_pContext->GetMixerCtx());
  // Whatever the mixer did to the list, the steps below stay within the slots of the effect's own
  // arrays.
  if (list.uNumObjects > uRoom) list.uNumObjects = uRoom;
  list.ppObjectBuffers = m_ppSystemBuffers;
  list.ppObjects = m_ppSystemObjects;

  // Both mixes always go out at full length: with 300 valid frames of 512, the last 212 are zeroed
  // and uValidFrames becomes 512.
  for (ZuAudioBuffer* pMix : {pMain, pPassthrough}) {
    if (!pMix) continue;
    pMix->eState = ZU_DataReady;
    if (pMix->HasData() && pMix->uMaxFrames > pMix->uValidFrames)
      for (ZuUInt32 c = 0; c < pMix->NumChannels(); ++c)
        memset(pMix->GetChannel(c) + pMix->uValidFrames, 0, sizeof(ZuReal32) * (pMix->uMaxFrames - pMix->uValidFrames));
    pMix->uValidFrames = pMix->uMaxFrames;
  }

  // Must come before CreateNewOutputObjects, which would otherwise make a second output for every
  // input that already has one.
  if (!bChanged) CarrySystemObjects(out_objects, list);
  CreateNewOutputObjects(list);
  // Catches the entries whose output was not in out_objects this time, since neither step above
  // stamped them.
  m_keyMap.RemoveUnseen(m_uBufferCount);
  m_p3dAudioMixer->CollectGarbage();
}
