/*
 * Runs one audio output device from sink creation to the end-of-frame work. A sink, real or dummy,
 * is initialised with a proposed format, and its answer is validated; TakeSink then allocates the
 * matching mix buffers and object arrays, drops the previous sink and records the new one. After
 * that, each frame passes through PushData, which applies gain and effects, feeds the captures and
 * hands the mix to the sink, and then through FrameEnd, which settles the per-frame state. When a
 * sink cannot be created or the platform loses the device, a dummy takes its place and m_eState
 * records what is to happen next.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"

#include "SoundEngine/ZuAudiolib/Common/ZuAudioDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSinkDummy.h"
#include "SoundEngine/ZuAudiolib/Common/ZuSinkParams.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuAudioMgr.h"
#include "ZU/SoundEngine/Common/ZuAudioObject.h"
#include "ZU/SoundEngine/Common/ZuGlobalPluginContext.h"
#include "ZU/SoundEngine/Common/ZuInitSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuOfflineRendering.h"
#include "ZU/SoundEngine/Common/ZuProcessorFeatures.h"
#include "ZU/SoundEngine/Common/ZuSoundEngine.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"

namespace {

// A configuration a sink answered, as the device will use it: a known type with channels (objects
// may have none); a standard one with only back or only side speakers gets side speakers.
ZURESULT ValidateSinkConfig(ZuChannelConfig& io_cfg) {
  // Checked before anything else because the mask below has a meaning only for a known
  // configuration type.
  if (!ZU::ChannelConfig::IsValid(io_cfg)) return ZU_NotCompatible;
  if (io_cfg.eConfigType == ZU_ChannelConfigType_Standard) {
    const bool bBack = (io_cfg.uChannelMask & ZU_SPEAKER_BACK_LEFT) != 0;
    const bool bSide = (io_cfg.uChannelMask & ZU_SPEAKER_SIDE_LEFT) != 0;
    // Equal flags mean both pairs or neither are present, and the mask stays as it is. With front
    // left, front right, back left and back right, bBack is true and bSide false: the back bits
    // are cleared, the side bits set, and the channel count remains four.
    if (bBack != bSide) {
      ZuUInt32 mask = io_cfg.uChannelMask;
      mask &= ~(ZuUInt32)(ZU_SPEAKER_BACK_LEFT | ZU_SPEAKER_BACK_RIGHT | ZU_SPEAKER_SIDE_LEFT | ZU_SPEAKER_SIDE_RIGHT);
      mask |= ZU_SPEAKER_SIDE_LEFT | ZU_SPEAKER_SIDE_RIGHT;
      io_cfg = ZU::ChannelConfig::Standard(mask);
    }
  }
  return ZU_Success;
}

ZuAudioFormat ProposedFormat(ZuChannelConfig in_cfg) {
  ZuAudioFormat fmt{};
  // The format is a proposal: a sink's Init may change it, so callers read the configuration back
  // from it afterwards. Samples are 32-bit floats, hence four bytes per channel; a stereo request
  // gives a block size of 8.
  fmt.SetAll(ZuAudioLibSettings::g_pipelineCoreFrequency, in_cfg, 32, 4 * in_cfg.uNumChannels, ZU_FLOAT,
             ZU_NONINTERLEAVED);
  return fmt;
}

void TermSinkAndParams(IZuPlugin* in_pSink, IZuPluginParam* in_pParams) {
  // The sink goes first, since it was initialised with these parameters and may still refer to
  // them. Each object is terminated with the allocator it was made with: lower for sinks, upper
  // for parameters. Either pointer may be null.
  if (in_pSink) in_pSink->Term(&ZuFXMemAlloc::m_instanceLower);
  if (in_pParams) in_pParams->Term(&ZuFXMemAlloc::m_instanceUpper);
}

}  // namespace

// ---- context

ZU::IZuGlobalPluginContext* ZuDevice::SinkPluginContext::GlobalContext() const {
  return ZU::SoundEngine::GetGlobalPluginContext();
}
ZURESULT ZuDevice::SinkPluginContext::GetParentChannelConfig(ZuChannelConfig& out_channelConfig) const {
  // A context without an owner reports an empty configuration and still succeeds, so the return
  // value does not tell the two cases apart.
  out_channelConfig = m_pOwner ? m_pOwner->m_speakerConfig : ZuChannelConfig();
  return ZU_Success;
}
ZU::IZuProcessorFeatures* ZuDevice::SinkPluginContext::GetProcessorFeatures() {
  return ZU::ZuRuntimeEnvironmentMgr::Instance();
}
ZURESULT ZuDevice::SinkPluginContext::GetSinkChannelConfig(ZuChannelConfig& out_sinkConfig,
                                                          Zu3DAudioSinkCapabilities& out_3dAudioCaps) const {
  out_sinkConfig = m_pOwner ? m_pOwner->m_speakerConfig : ZuChannelConfig();
  out_3dAudioCaps = m_pOwner ? m_pOwner->m_3DAudioCaps : Zu3DAudioSinkCapabilities();
  return ZU_Success;
}
bool ZuDevice::SinkPluginContext::IsPrimary() { return m_pOwner && m_pOwner->m_bPrimaryMaster; }
ZURESULT ZuDevice::SinkPluginContext::SignalAudioThread() {
  if (!IsPrimary()) return ZU_Fail;
  CZuOutputMgr::WakeAudioThread();
  return ZU_Success;
}
ZuUInt16 ZuDevice::SinkPluginContext::GetNumRefillsInVoice() { return g_PDSettings.uNumRefillsInVoice; }
ZURESULT ZuDevice::SinkPluginContext::ComputePositioning(const ZuPositioningData& in_posData,
                                                        ZuChannelConfig in_inputConfig,
                                                        ZuChannelConfig in_outputConfig, ZuReal32* out_pVolumes) {
  if (!m_pOwner) return ZU_Fail;
  // Panning uses the device's current speaker angles and panning rule, so a later SetSpeakerAngles
  // affects the next call.
  return CZuSpeakerPan::ComputePositioning(in_posData, in_inputConfig, in_outputConfig, &m_pOwner->m_SpeakerInfo,
                                           out_pVolumes);
}
ZuPanningRule ZuDevice::SinkPluginContext::GetPanningRule() const {
  return m_pOwner ? m_pOwner->m_SpeakerInfo.m_ePanningRule : ZuPanningRule_Speakers;
}

// ---- device

ZuDevice::ZuDevice()
    : pNextItem(nullptr),
      m_uDeviceID(0),
      m_uSinkPluginID(0xFFFFFFFF),
      m_speakerConfig(),
      m_userSettings(),
      m_pFileCaptureCallbackStruct(nullptr),
      m_pFirstCapture(nullptr),
      m_pLastCapture(nullptr),
      m_3DAudioCaps(),
      m_pSink(nullptr),
      m_pSinkParams(nullptr),
      m_fVolume(1.f, 1.f),
      m_SystemAudioObjects{0, nullptr, nullptr},
      m_pDeviceMix(nullptr),
      m_eState(eToActivate),
      m_bMixConnected(false),
      m_bPrimaryMaster(false),
      m_bMultiInstance(false),
      m_bFollowDefault(false),
      m_bIsConfigObjectBased(false),
      m_bIs3DAudioSink(false),
      m_bDataReady(false),
      m_bSinkIncompatible(false) {
  // The context points back at this object, which is one reason a device must not be copied or
  // moved in memory.
  m_sinkContext.m_pOwner = this;
}

// Records the settings but opens no sink: the state stays eToActivate and the plug-in ID all ones
// until CreateSink, CreateDummy or ReInitSink succeeds.
ZuDevice::ZuDevice(ZuOutputDeviceID in_key, const ZuOutputSettings& in_settings, bool in_bPrimary,
                   bool in_bFollowDefault)
    : ZuDevice() {
  m_uDeviceID = in_key;
  m_userSettings = in_settings;
  m_bPrimaryMaster = in_bPrimary;
  m_bFollowDefault = in_bFollowDefault;
  m_SpeakerInfo.m_ePanningRule = in_settings.ePanningRule;
}

ZuDevice::~ZuDevice() {
  // Its mix goes with it: nothing would push it any more.
  if (m_pDeviceMix) DeleteDeviceAndDisconnectMix();
  DestroyCaptureRecords();
  ClearSink();
  // ClearSink has already terminated the effect instances, so the records can go now. Freeing the
  // records first would lose the pointers to instances still running.
  m_effectInfo.Term();
  m_listenersSet.Term();
}

void ZuDevice::DestroyCaptureRecords() {
  ZuBaseCaptureCallbackStruct* p = m_pFirstCapture;
  // The file capture record is also a member of the list, so its pointer is just cleared here; the
  // loop frees it along with the others.
  m_pFirstCapture = m_pLastCapture = nullptr;
  m_pFileCaptureCallbackStruct = nullptr;
  while (p) {
    // The link has to be read before the record is freed.
    ZuBaseCaptureCallbackStruct* pNext = p->pNextItem;
    ZuDeviceCapture::DeallocRecord(p);
    p = pNext;
  }
}

ZURESULT ZuDevice::Allocate3DAudioResources(const Zu3DAudioSinkCapabilities& in_caps, AudioResources& out_res) {
  // Set before the first allocation so that Free3DAudioResources finds null pointers, not garbage,
  // if a later step fails.
  out_res.systemObjects = ZuAudioObjects{0, nullptr, nullptr};
  out_res.mainMix.channelConfig = in_caps.channelConfig;
  // Configuration and frame count must be in place before GetCachedBuffer, which has nothing else
  // to size the buffer from.
  out_res.mainMix.uMaxFrames = (ZuUInt16)ZuAudioLibSettings::g_uNumSamplesPerFrame;
  if (out_res.mainMix.GetCachedBuffer() != ZU_Success) return ZU_InsufficientMemory;
  if (in_caps.bPassthrough) {
    out_res.passthroughMix.channelConfig = ZU::ChannelConfig::Standard(ZU_SPEAKER_SETUP_STEREO);
    out_res.passthroughMix.uMaxFrames = out_res.mainMix.uMaxFrames;
    if (out_res.passthroughMix.GetCachedBuffer() != ZU_Success) {
      Free3DAudioResources(out_res);
      return ZU_InsufficientMemory;
    }
  }
  const ZuUInt32 n = in_caps.uMaxSystemAudioObjects;
  if (n > 0) {
    // Each array holds one pointer per system object: with n = 10 and 8-byte pointers, 80 bytes
    // each. The leading member of systemObjects stays 0, since the arrays are room and hold no
    // objects yet.
    const size_t uBytes = (size_t)n * sizeof(void*);
    out_res.systemObjects.ppObjectBuffers =
        static_cast<ZuAudioBuffer**>(ZU::MemoryMgr::Malloc(ZuMemID_Processing, uBytes));
    out_res.systemObjects.ppObjects = static_cast<ZuAudioObject**>(ZU::MemoryMgr::Malloc(ZuMemID_Processing, uBytes));
    // Both results are tested together; if just one allocation succeeded, the cleanup frees that
    // one along with the mixes.
    if (!out_res.systemObjects.ppObjectBuffers || !out_res.systemObjects.ppObjects) {
      Free3DAudioResources(out_res);
      return ZU_InsufficientMemory;
    }
  }
  return ZU_Success;
}

// Accepts partly filled resources, as the failure paths of the allocation need. The object arrays
// are reset at the end, so a second call does not free them again.
void ZuDevice::Free3DAudioResources(AudioResources& io_res) {
  io_res.mainMix.ReleaseCachedBuffer();
  io_res.passthroughMix.ReleaseCachedBuffer();
  if (io_res.systemObjects.ppObjectBuffers) ZU::MemoryMgr::Free(ZuMemID_Processing, io_res.systemObjects.ppObjectBuffers);
  if (io_res.systemObjects.ppObjects) ZU::MemoryMgr::Free(ZuMemID_Processing, io_res.systemObjects.ppObjects);
  io_res.systemObjects = ZuAudioObjects{0, nullptr, nullptr};
}

// Moves ownership from io_res to the device. The device's own buffers and arrays must have been
// released beforehand, because their pointers are overwritten here.
void ZuDevice::Adopt3DAudioResources(AudioResources& io_res) {
  // The frame counts are read before the detach clears them.
  const ZuUInt16 uMainFrames = io_res.mainMix.uMaxFrames;
  m_MainMixBuffer.channelConfig = io_res.mainMix.channelConfig;
  m_MainMixBuffer.AttachContiguousDeinterleavedData(io_res.mainMix.DetachContiguousDeinterleavedData(), uMainFrames,
                                                    0, m_MainMixBuffer.channelConfig);
  if (io_res.passthroughMix.HasData()) {
    const ZuUInt16 uFrames = io_res.passthroughMix.uMaxFrames;
    m_PassthroughMixBuffer.AttachContiguousDeinterleavedData(io_res.passthroughMix.DetachContiguousDeinterleavedData(),
                                                             uFrames, 0, io_res.passthroughMix.channelConfig);
  }
  m_SystemAudioObjects = io_res.systemObjects;
  // Forgotten on this side, so that a later Free3DAudioResources on io_res cannot free arrays the
  // device now owns.
  io_res.systemObjects = ZuAudioObjects{0, nullptr, nullptr};
}

void ZuDevice::Release3DAudioResources() {
  AudioResources res;
  // The arrays move into a temporary so that Free3DAudioResources does the freeing; the
  // temporary's own mixes are empty, and the device's are released separately below.
  res.systemObjects = m_SystemAudioObjects;
  m_SystemAudioObjects = ZuAudioObjects{0, nullptr, nullptr};
  Free3DAudioResources(res);
  m_MainMixBuffer.ReleaseCachedBuffer();
  m_PassthroughMixBuffer.ReleaseCachedBuffer();
  m_ObjectRegistry.Term();
}

void ZuDevice::ClearSink() {
  // The effects were made for the negotiated format: they go with it, their records stay.
  ClearEffects();
  // The game-sync subscription refers to the sink's parameters, so it must end before they are
  // terminated further down.
  m_sinkSub.Term();
  if (m_spAudioDevice) {
    m_spAudioDevice->Release();
    m_spAudioDevice = nullptr;
  }
  TermSinkAndParams(m_pSink, m_pSinkParams);
  m_pSink = nullptr;
  m_pSinkParams = nullptr;
  Release3DAudioResources();
  m_3DAudioCaps = Zu3DAudioSinkCapabilities();
  m_bIsConfigObjectBased = false;
  m_bIs3DAudioSink = false;
  // All ones stands for no sink and makes RunsDummy false. The speaker configuration and m_eState
  // are not reset here; whoever installs the next sink sets them.
  m_uSinkPluginID = 0xFFFFFFFF;
}

// Ownership of the sink and its parameters passes to the device on success alone; after any error
// the caller must terminate them. Errors up to the allocation leave the running sink in place,
// while from ClearSink on the previous sink is gone.
ZURESULT ZuDevice::TakeSink(IZuSinkPluginBase* in_pSink, IZuPluginParam* in_pParams, ZuPluginID in_pluginID,
                            ZuChannelConfig in_config) {
  const bool bObjects = in_config.eConfigType == ZU_ChannelConfigType_Objects;
  const bool b3DSink = in_pSink->GetSinkPluginType() == ZuSinkPluginType_3DAudioSink;
  Zu3DAudioSinkCapabilities caps{};
  if (bObjects) {
    if (!b3DSink) return ZU_NotCompatible;
    static_cast<IZu3DAudioSinkPlugin*>(in_pSink)->Get3DAudioCapabilities(caps);
    // With objects, the main mix is still an ordinary channel mix in the configuration the
    // capabilities name, so that one must be valid and not object-based itself.
    if (!ZU::ChannelConfig::IsValid(caps.channelConfig) ||
        caps.channelConfig.eConfigType == ZU_ChannelConfigType_Objects)
      return ZU_NotCompatible;
  }
  if (!bObjects) {
    // A channel-based format needs neither passthrough nor system objects, even on a 3D audio
    // sink, so the allocation below is limited to the main mix.
    caps = Zu3DAudioSinkCapabilities();
    caps.channelConfig = in_config;
  }
  AudioResources res;
  const ZURESULT eRes = Allocate3DAudioResources(caps, res);
  if (eRes != ZU_Success) return eRes;
  // Done after the new resources exist, so old and new buffers are briefly held together; in
  // exchange, running out of memory does not cost the device its current sink.
  ClearSink();
  Adopt3DAudioResources(res);
  const ZURESULT eRegistry = m_ObjectRegistry.Init(bObjects ? caps.uMaxSystemAudioObjects : 0);
  if (eRegistry != ZU_Success) {
    Release3DAudioResources();  // the caller still owns the sink
    return eRegistry;
  }
  m_pSink = in_pSink;
  m_pSinkParams = in_pParams;
  m_uSinkPluginID = in_pluginID;
  m_speakerConfig = in_config;
  m_bIsConfigObjectBased = bObjects;
  m_bIs3DAudioSink = b3DSink;
  // For channel-based formats the capabilities stay at the defaults ClearSink left, which also
  // keeps the passthrough flag off for captures.
  if (bObjects) m_3DAudioCaps = caps;
  return ZU_Success;
}

// Finds the share set, creates the plug-in and its parameters, negotiates the format and installs
// the result. The reference obtained from Find is released on each failure path and handed to
// SetAudioDevice on success.
ZURESULT ZuDevice::CreateSink() {
  const ZuUniqueID shareSet = m_userSettings.audioDeviceShareset;
  if (shareSet == 0) return ZU_NotCompatible;
  // The default sink serves kSystemShareSet when no such share set is loaded; any other unknown ID
  // is an error.
  ZuPluginID pluginID = kDefaultSinkID;
  CZuAudioDevice* pShareSet = CZuAudioDevice::Find(shareSet);
  if (pShareSet)
    pluginID = pShareSet->GetFXID();
  else if (shareSet != kSystemShareSet)
    return ZU_IDNotFound;
  IZuPlugin* pPlugin = nullptr;
  ZuPluginInfo info;
  const ZURESULT eAlloc = CZuEffectsMgr::Alloc(pluginID, pPlugin, info);
  if (eAlloc != ZU_Success || !pPlugin) {
    if (pShareSet) pShareSet->Release();
    if (eAlloc == ZU_PluginNotRegistered) return eAlloc;
    // A registered sink that gives no instance: the platform has none to offer.
    return ZU_NotCompatible;
  }
  IZuSinkPluginBase* pSink = static_cast<IZuSinkPluginBase*>(pPlugin);
  // The instance gets its own copy of the share set's parameters, as the bank set them; without a
  // share set (the "System" default) or without parameters there, the plug-in's defaults.
  IZuPluginParam* pParams = nullptr;
  ZURESULT e = ZU_Success;
  if (pShareSet && pShareSet->GetFXParam()) {
    pParams = pShareSet->GetFXParam()->Clone(&ZuFXMemAlloc::m_instanceUpper);
    if (!pParams) e = ZU_InsufficientMemory;
  } else {
    e = CZuEffectsMgr::AllocParams(&ZuFXMemAlloc::m_instanceUpper, pluginID, pParams);
    if (e == ZU_Success && pParams) e = pParams->Init(&ZuFXMemAlloc::m_instanceUpper, nullptr, 0);
  }
  if (e != ZU_Success) {
    if (pShareSet) pShareSet->Release();
    TermSinkAndParams(pSink, pParams);
    // A bare ZU_Fail from creating or initialising the parameters is reported as a lack of memory;
    // more specific codes pass through.
    return e == ZU_Fail ? ZU_InsufficientMemory : e;
  }
  ZuChannelConfig request = m_userSettings.channelConfig;
  // An object-based request is not proposed as such: the sink receives an empty configuration and
  // its answer decides, which may itself be object-based.
  if (request.eConfigType == ZU_ChannelConfigType_Objects) request = ZuChannelConfig();
  m_sinkContext.m_pluginID = pluginID;
  // ID 0 tells the sink to follow the platform's default device instead of a particular one.
  m_sinkContext.m_deviceID = m_bFollowDefault ? 0 : m_userSettings.idDevice;
  ZuAudioFormat fmt = ProposedFormat(request);
  e = pSink->Init(&ZuFXMemAlloc::m_instanceLower, &m_sinkContext, pParams, fmt);
  ZuChannelConfig cfg = fmt.channelConfig;
  // Validation comes before Reset, so a sink with an unusable configuration is not reset, and
  // before TakeSink, so the running sink is not given up for it.
  if (e == ZU_Success) e = ValidateSinkConfig(cfg);
  if (e == ZU_Success) e = pSink->Reset();
  if (e == ZU_Success) e = TakeSink(pSink, pParams, pluginID, cfg);
  if (e != ZU_Success) {
    if (pShareSet) pShareSet->Release();
    // TakeSink did not accept ownership if control arrives here, so the new instance and its
    // parameters are terminated locally.
    TermSinkAndParams(pSink, pParams);
    CZuOutputMgr::NotifyDeviceStatus(this, ZuAudioDeviceEvent_Initialization, e);
    return e;
  }
  // The share set stays referenced while its sink runs, so that its game syncs reach the clone; its
  // device effects are made for the agreed format.
  SetAudioDevice(pShareSet);
  // Must follow TakeSink, whose ClearSink ends the current subscription and releases the current
  // share set; subscribing earlier would be undone at once.
  m_sinkSub.Subscribe(pParams, shareSet);
  m_eState = eActive;
  return ZU_Success;
}

ZURESULT ZuDevice::CreateDummy(DeviceState in_eState) {
  if (in_eState == eForcedDummy && m_eState == eForcedDummy && RunsDummy()) return ZU_Success;
  // The dummy keeps nothing of its own: one already running on the same request only changes state,
  // so entering silent mode from the dummy allocates nothing.
  if (RunsDummy() && m_pSink) {
    // Written directly, not through SetState, so the audio thread is not woken by this change.
    m_eState = in_eState;
    return ZU_Success;
  }
  CZuSinkDummy* pDummy = static_cast<CZuSinkDummy*>(ZuCreateDummySink(&ZuFXMemAlloc::m_instanceLower));
  if (!pDummy) return ZU_InsufficientMemory;
  DummySinkParams params;
  ZuAudioFormat fmt = ProposedFormat(m_userSettings.channelConfig);
  m_sinkContext.m_pluginID = kDummySinkID;
  m_sinkContext.m_deviceID = m_bFollowDefault ? 0 : m_userSettings.idDevice;
  // The parameters are a local variable, which is why TakeSink below gets null for them: ClearSink
  // would otherwise later terminate an object that no longer exists.
  ZURESULT e = pDummy->Init(nullptr, nullptr, &params, fmt);
  ZuChannelConfig cfg = fmt.channelConfig;
  if (e == ZU_Success) e = ValidateSinkConfig(cfg);
  if (e == ZU_Success) e = TakeSink(pDummy, nullptr, kDummySinkID, cfg);
  if (e != ZU_Success) {
    pDummy->Term(&ZuFXMemAlloc::m_instanceLower);
    return e;
  }
  // Offline the device effects run as they would on the real sink.
  if (OfflineRendering::IsEnabled()) SetAudioDevice(CZuAudioDevice::Find(m_userSettings.audioDeviceShareset));
  m_eState = in_eState;
  return ZU_Success;
}

// Callers see ZU_Fail whatever the cause was; the specific code reaches them at most through the
// status callback. The fallback dummy keeps the device consuming frames meanwhile.
ZURESULT ZuDevice::ReInitSink() {
  const ZURESULT e = OfflineRendering::IsEnabled() ? CreateDummy(eActive) : CreateSink();
  if (e == ZU_Success) {
    CZuOutputMgr::NotifyDeviceStatus(this, ZuAudioDeviceEvent_Initialization, ZU_Success);
    if (g_pAudioMgr) g_pAudioMgr->StampTimeLastBuffer();
    return ZU_Success;
  }
  CreateDummy(eForcedDummy);
  return ZU_Fail;
}

void ZuDevice::SetState(DeviceState in_eState) {
  // Repeating the current state wakes nobody, and before the engine is initialised the state
  // changes without a wake-up.
  if (m_eState == in_eState) return;
  m_eState = in_eState;
  if (ZU::SoundEngine::IsInitialized()) CZuOutputMgr::WakeAudioThread();
}

void ZuDevice::ForceReset() {
  CZuOutputMgr::NotifyDeviceStatus(this, ZuAudioDeviceEvent_SystemRemoval, ZU_Success);
  CreateDummy(eForcedDummy);
  // CreateDummy has just left the state at eForcedDummy, so this is a real change and wakes the
  // audio thread. In the reverse order the dummy would overwrite the retry request.
  SetState(eToActivate);
}

// Even the primary device counts as secondary while it runs the dummy or is in the forced-dummy
// state.
bool ZuDevice::IsSecondaryForBudget() const { return !m_bPrimaryMaster || m_eState == eForcedDummy || RunsDummy(); }

void ZuDevice::PushData(ZuAudioBuffer* in_pMain, ZuAudioBuffer* in_pPassthrough, const ZuAudioObjects& in_objects,
                        ZuRamp in_baseVolume) {
  const ZuRamp& master = CZuOutputMgr::m_masterVolume;
  // Both ends of the ramp are products of master, device and base volume. Master 1 to 0.5, device
  // 0.5 to 0.5 and base 1 to 1 give 0.5 to 0.25 over the frame.
  ZuRamp ramp(master.fPrev * m_fVolume.fPrev * in_baseVolume.fPrev,
              master.fNext * m_fVolume.fNext * in_baseVolume.fNext);
  // A local copy, because the effects may change the object list while the caller's stays const.
  // They may change the ramp as well.
  ZuAudioObjects objects = in_objects;
  if (!m_effectInfo.IsEmpty()) RunEffects(in_pMain, in_pPassthrough, objects, ramp);
  else m_bypassAll.m_bLastBypass = m_bypassAll.m_bBypass;
  // Captures run after the effects and before the sink, so they record the processed mix with the
  // same ramp the sink is given.
  if (m_pFirstCapture)
    ZuDeviceCapture::CaptureSinkData(m_pFirstCapture, in_pMain, in_pPassthrough, objects, ramp,
                                     m_3DAudioCaps.bPassthrough, &m_SpeakerInfo);
  if (m_pSink) {
    // The plug-in type decides the cast and the Consume signature; a plain sink gets the main mix
    // and the ramp, without passthrough or objects.
    if (m_pSink->GetSinkPluginType() == ZuSinkPluginType_3DAudioSink)
      static_cast<IZu3DAudioSinkPlugin*>(m_pSink)->Consume(in_pMain, in_pPassthrough, objects, ramp);
    else
      static_cast<IZuSinkPlugin*>(m_pSink)->Consume(in_pMain, ramp);
  }
  m_bDataReady = true;
}

void ZuDevice::FrameEnd() {
  for (ZuBaseCaptureCallbackStruct* p = m_pFirstCapture; p; p = p->pNextItem) p->FrameEnd();
  if (m_pSink) m_pSink->OnFrameEnd();
  // The next frame starts at the volume this one reached: after a ramp from 1 to 0.5, an unchanged
  // target gives 0.5 to 0.5. Without this step the same fade would repeat each frame.
  m_fVolume.fPrev = m_fVolume.fNext;
  m_ObjectRegistry.CollectGarbage();
  m_bDataReady = false;
}

void ZuDevice::RefreshSink3DAudioCapabilities() {
  // The flag was taken from the plug-in type in TakeSink, and it is what makes the cast valid.
  if (m_pSink && m_bIs3DAudioSink) static_cast<IZu3DAudioSinkPlugin*>(m_pSink)->Get3DAudioCapabilities(m_3DAudioCaps);
}

ZURESULT ZuDevice::InitDefaultAngles() {
  ZuReal32 angles[3];
  ZuReal32 fHeight = 0.f;
  // Depends on m_speakerConfig, so the defaults match the sink only once TakeSink has stored the
  // agreed configuration.
  CZuSpeakerPan::GetDefaultSpeakerAngles(m_speakerConfig, angles, fHeight);
  return m_SpeakerInfo.SetSpeakerAngles(angles, 3, fHeight);
}

ZURESULT ZuDevice::GetSpeakerAngles(ZuReal32* io_pfAngles, ZuUInt32& io_uNumAngles, ZuReal32& out_fHeightAngle) const {
  if (!m_pSink) return ZU_Fail;
  m_SpeakerInfo.GetSpeakerAngles(io_pfAngles, io_uNumAngles, out_fHeightAngle);
  return ZU_Success;
}

ZURESULT ZuDevice::SetSpeakerAngles(const ZuReal32* in_pfAngles, ZuUInt32 in_uNumAngles, ZuReal32 in_fHeightAngle) {
  return m_SpeakerInfo.SetSpeakerAngles(in_pfAngles, in_uNumAngles, in_fHeightAngle);
}

void ZuDevice::GetOutputID(ZuUInt32& out_outputID, ZuPluginID& out_pluginID) const {
  out_outputID = m_bFollowDefault ? 0 : m_userSettings.idDevice;
  out_pluginID = m_uSinkPluginID;
}

// ---- captures

ZuChannelConfig ZuDevice::CaptureConfig() const {
  // For an object-based sink m_speakerConfig describes objects, not speakers, so the capture uses
  // the channel layout of the main mix instead.
  return m_bIsConfigObjectBased ? m_3DAudioCaps.channelConfig : m_speakerConfig;
}

// Appends at the tail, so captures run in the order they were added. The device then owns the
// record and frees it on removal or destruction; duplicates are not looked for.
ZURESULT ZuDevice::AddCaptureCallbackStruct(ZuBaseCaptureCallbackStruct* in_pRecord) {
  if (!in_pRecord) return ZU_InvalidParameter;
  in_pRecord->pNextItem = nullptr;
  if (m_pLastCapture)
    m_pLastCapture->pNextItem = in_pRecord;
  else
    m_pFirstCapture = in_pRecord;
  m_pLastCapture = in_pRecord;
  return ZU_Success;
}

namespace {
// Unlinks in_pRecord from the list; true when it was there.
bool Unlink(ZuBaseCaptureCallbackStruct*& io_pFirst, ZuBaseCaptureCallbackStruct*& io_pLast,
            ZuBaseCaptureCallbackStruct* in_pRecord) {
  ZuBaseCaptureCallbackStruct* pPrev = nullptr;
  for (ZuBaseCaptureCallbackStruct* p = io_pFirst; p; pPrev = p, p = p->pNextItem) {
    if (p != in_pRecord) continue;
    if (pPrev)
      pPrev->pNextItem = p->pNextItem;
    else
      io_pFirst = p->pNextItem;
    // Removing the tail moves it back to the predecessor. For a list of one, pPrev is null, so
    // both first and last end up null and the next append starts afresh.
    if (io_pLast == p) io_pLast = pPrev;
    p->pNextItem = nullptr;
    return true;
  }
  return false;
}
}  // namespace

bool ZuDevice::FindCaptureCallbackFunc(ZuCaptureCallbackFunc in_pFunc, void* in_pCookie) const {
  for (ZuBaseCaptureCallbackStruct* p = m_pFirstCapture; p; p = p->pNextItem)
    if (p->m_pZuCaptureCallbackFunc == in_pFunc && p->m_pCookie == in_pCookie) return true;
  return false;
}

bool ZuDevice::RemoveCaptureCallback(ZuCaptureCallbackFunc in_pFunc, void* in_pCookie) {
  for (ZuBaseCaptureCallbackStruct* p = m_pFirstCapture; p; p = p->pNextItem) {
    // Function and cookie must both match, so one function registered with two cookies makes two
    // separate captures.
    if (p->m_pZuCaptureCallbackFunc != in_pFunc || p->m_pCookie != in_pCookie) continue;
    Unlink(m_pFirstCapture, m_pLastCapture, p);
    ZuDeviceCapture::DeallocRecord(p);
    // Returns at once: the record is freed, so the loop must not read its link.
    return true;
  }
  return false;
}

void ZuDevice::StopOutputCapture() {
  if (!m_pFileCaptureCallbackStruct) return;
  // Unlinked before it is freed, or PushData and FrameEnd would still reach it through the list.
  Unlink(m_pFirstCapture, m_pLastCapture, m_pFileCaptureCallbackStruct);
  ZuDeviceCapture::DeallocRecord(m_pFileCaptureCallbackStruct);
  m_pFileCaptureCallbackStruct = nullptr;
}

void ZuDevice::StartOutputCapture(const char* in_pszName) {
  if (!in_pszName) return;
  // A device has at most one file capture, so starting a new one ends the current one first. If
  // the new record cannot be allocated, no file capture is left running; a null name, in contrast,
  // leaves the current one alone.
  StopOutputCapture();
  ZuFileCaptureCallbackStruct* pRecord = ZuDeviceCapture::AllocFileRecord(in_pszName, CaptureConfig());
  if (!pRecord) return;
  AddCaptureCallbackStruct(pRecord);
  // The record is now reachable both from the list, which feeds it, and from this pointer, which
  // lets markers and StopOutputCapture find it.
  m_pFileCaptureCallbackStruct = pRecord;
}

void ZuDevice::AddOutputCaptureMarker(const char* in_pszText, ZuUInt32 in_uLength) {
  // placeholder
  if (m_pFileCaptureCallbackStruct && m_pFileCaptureCallbackStruct->m_pCapture)
    m_pFileCaptureCallbackStruct->m_pCapture->AddOutputCaptureMarker(in_pszText, in_uLength);
}
