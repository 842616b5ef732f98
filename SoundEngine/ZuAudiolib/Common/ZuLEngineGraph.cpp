// The bus graph: bus instances per (bus, device, game object), created on demand along a voice's or an
// aux send's routing, re-evaluated when routing changes, removed once idle. A device's mix is the only
// top-level instance of its device: every other top-level instance feeds it.
#include "SoundEngine/ZuAudiolib/Common/ZuBehavioralCtx.h"
#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFrameProbe.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "SoundEngine/ZuAudiolib/Common/ZuLEngineBusSort.h"
#include "SoundEngine/ZuAudiolib/Common/ZuOutputMgr.h"
#include "ZU/SoundEngine/Common/Zu3DListener.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuHdrBus.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuMixConnection.h"
#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLSrcCbxNode.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuDecibel.h"
#include "ZU/SoundEngine/Common/ZuEmitter.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuRegisteredObj.h"
#include "ZU/SoundEngine/Common/ZuRegistryMgr.h"
#include "ZU/SoundEngine/Common/ZuSpeakerConfig.h"
#include "ZU/SoundEngine/Common/ZuTempAlloc.h"

namespace {

// Bus parents come from banks: a loop among them must not recurse without end.
const ZuUInt32 kMaxBusDepth = 64;

CZuRegisteredObj* RegisteredObj(ZuGameObjectID in_id) {
  return g_pRegistryMgr ? g_pRegistryMgr->GetObj(in_id) : nullptr;
}

// The channel configuration an instance of the context gets under that parent (or on that device).
ZuChannelConfig ConfigFor(const ZU::CZuBusCtx& in_ctx, const ZuVPL* in_pParent, const ZuDevice& in_device) {
  // A context without bus starts from a default configuration. One that is valid by itself wins
  // over parent and device; the other types are resolved through one of the two.
  const ZuChannelConfig own = in_ctx.HasBus() ? in_ctx.GetBus()->GetChannelConfig() : ZuChannelConfig();
  if (ZU::ChannelConfig::IsValid(own)) return own;
  const bool bObjectDevice = in_device.m_speakerConfig.eConfigType == ZU_ChannelConfigType_Objects;
  switch (own.eConfigType) {
    case ZU_ChannelConfigType_Anonymous:
      return in_pParent ? in_pParent->GetChannelConfig() : in_device.m_speakerConfig;
    case ZU_ChannelConfigType_DeviceMain:
      return bObjectDevice ? in_device.m_3DAudioCaps.channelConfig : in_device.m_speakerConfig;
    case ZU_ChannelConfigType_DevicePassthrough:
      // On an object-based device with passthrough the result is two channels, front left and
      // front right. Without passthrough it is the configuration that DeviceMain would give.
      if (!bObjectDevice) return in_device.m_speakerConfig;
      return in_device.m_3DAudioCaps.bPassthrough
                 ? ZU::ChannelConfig::Make(2, ZU_ChannelConfigType_Standard, ZU_SPEAKER_FRONT_LEFT | ZU_SPEAKER_FRONT_RIGHT)
                 : in_device.m_3DAudioCaps.channelConfig;
    default:
      return ZuChannelConfig();
  }
}

// The routing of a mixable: a voice's from its context, a bus instance's from its bus.
bool ListenerRelative(const CZuVPL3dMixable* in_pMixable) {
  // The flag guards the downcast: a mixable without it is a voice and must not be read as a ZuVPL.
  if (in_pMixable->m_bIsABus) {
    const ZU::CZuBusCtx& ctx = static_cast<const ZuVPL*>(in_pMixable)->GetBusContext();
    return ctx.HasBus() && ctx.GetBus()->HasListenerRelativeRouting();
  }
  return in_pMixable->m_pContext && in_pMixable->m_pContext->HasListenerRelativeRouting();
}

// The context of an instance to create: it holds the registered object, else names the ID.
ZU::CZuBusCtx MakeCtx(CZuBus* in_pBus, ZuGameObjectID in_id) {
  CZuRegisteredObj* pObj = RegisteredObj(in_id);
  return pObj ? ZU::CZuBusCtx(in_pBus, pObj) : ZU::CZuBusCtx(in_pBus, in_id);
}

// Compares contexts, not instance pointers, so a caller can ask before it has looked up or created
// the output instance.
ZuMixConnection* FindConnectionTo(const CZuVPL3dMixable* in_pMixable, const ZU::CZuBusCtx& in_ctx) {
  for (ZuMixConnection* p = in_pMixable->m_connections.First(); p; p = p->pNextLightItem)
    if (p->GetOutputBusCtx() == in_ctx) return p;
  return nullptr;
}

// Declared ahead because the two chain functions call each other; in_uDepth counts the levels
// across both.
ZuVPL* EnsureChain(ZU::CZuBusCtx&& io_busCtx, bool& out_bCreated, ZuUInt32 in_uDepth);

// A listener-relative bus: one parent instance per listener of the game object.
ZuVPL* EnsureListenerRelativeChain(ZU::CZuBusCtx&& io_busCtx, ZuVPL* in_pExisting, CZuBus* in_pParentBus,
                                   bool& out_bCreated, ZuUInt32 in_uDepth) {
  CZuRegisteredObj* pObj = RegisteredObj(io_busCtx.GameObjectID());
  // With no registered object there are no listeners to route to. An existing instance is handed
  // back unchanged; a missing one stays null, which callers take as failure.
  if (!pObj) return in_pExisting;
  // Per-listener routing needs the emitter; without one, nothing is connected.
  if (!pObj->CreateComponent<CZuEmitter>()) return in_pExisting;
  const ZuListenerSet& listeners = pObj->GetListeners();
  // The parents are gathered before the instance exists because its creation needs the first of
  // them.
  ZuArray<ZuVPL*, ZuVPL*, ZuArrayAllocatorTempAlloc> parents;
  for (ZuUInt32 i = 0; i < listeners.Length(); ++i) {
    if (!RegisteredObj(listeners[i])) continue;
    bool bParentCreated = false;
    ZuVPL* pParent = EnsureChain(MakeCtx(in_pParentBus, listeners[i]), bParentCreated, in_uDepth + 1);
    if (!pParent) continue;
    // Keeps just the parents still to be connected. For an existing instance with three listeners,
    // one of them already connected, the list ends with two. If the list cannot grow, those
    // gathered so far are still used.
    if (bParentCreated || !in_pExisting || !in_pExisting->FindConnection(pParent))
      if (!parents.AddLast(pParent)) break;
  }
  ZuVPL* pVPL = in_pExisting;
  ZuUInt32 uFirst = 0;
  if (!pVPL) {
    // Stop here without a parent: passing null to CreateVPLMixBus would tie the new instance
    // straight to the device's mix.
    if (parents.IsEmpty()) return nullptr;
    // Creation already connects parents[0], so with parents A, B and C the loop below starts at
    // index 1 and adds B and C.
    pVPL = CZuLEngine::CreateVPLMixBus(static_cast<ZU::CZuBusCtx&&>(io_busCtx), parents[0]);
    if (!pVPL) return nullptr;
    out_bCreated = true;
    uFirst = 1;
  }
  for (ZuUInt32 i = uFirst; i < parents.Length(); ++i)
    if (!pVPL->FindConnection(parents[i])) pVPL->AddOutputBus(parents[i], ConnectionType_Direct);
  parents.Term();
  return pVPL;
}

// Finds or creates the instance for a context, climbing to its parent first so that an output
// exists before what feeds it. The context may be moved from, so the caller must not use it
// afterwards.
ZuVPL* EnsureChain(ZU::CZuBusCtx&& io_busCtx, bool& out_bCreated, ZuUInt32 in_uDepth) {
  out_bCreated = false;
  // The entry point starts at 0 and each level adds one: 64 is still handled, 65 returns null.
  // Missing instances below that point are then not created either, while existing ones are kept.
  if (in_uDepth > kMaxBusDepth) return nullptr;
  ZuVPL* pVPL = CZuLEngine::FindExistingVPLMixBus(io_busCtx);
  // An unmarked instance ends the climb, its outputs being taken as current. Another voice joining
  // the same chain therefore needs a single lookup.
  if (pVPL && !pVPL->m_bNeedsConnectionReeval) return pVPL;
  // Marked: its chain is refreshed, unless there is nothing to route by.
  if (pVPL && (!io_busCtx.HasBus() || !RegisteredObj(io_busCtx.GameObjectID()))) {
    pVPL->m_bNeedsConnectionReeval = false;
    return pVPL;
  }
  // Taken before io_busCtx is moved into one of the creation calls below.
  ZU::CZuBusCtx parentCtx = io_busCtx.FindParentCtx();
  if (!parentCtx.HasBus()) {
    if (!pVPL) {
      pVPL = CZuLEngine::CreateVPLMixBus(static_cast<ZU::CZuBusCtx&&>(io_busCtx), nullptr);
      out_bCreated = pVPL != nullptr;
    }
  } else if (io_busCtx.GetBus()->HasListenerRelativeRouting() &&
             io_busCtx.GameObjectID() != ZU::CZuBusCtx::kNoGameObject) {
    pVPL = EnsureListenerRelativeChain(static_cast<ZU::CZuBusCtx&&>(io_busCtx), pVPL, parentCtx.GetBus(), out_bCreated,
                                       in_uDepth);
  } else {
    bool bParentCreated = false;
    ZuVPL* pParent = EnsureChain(static_cast<ZU::CZuBusCtx&&>(parentCtx), bParentCreated, in_uDepth + 1);
    if (!pVPL) {
      // A bus that has a parent bus is not created without the parent's instance, as a null parent
      // would route it directly into the device's mix.
      if (!pParent) return nullptr;
      pVPL = CZuLEngine::CreateVPLMixBus(static_cast<ZU::CZuBusCtx&&>(io_busCtx), pParent);
      out_bCreated = pVPL != nullptr;
    } else if (pParent && !pVPL->FindConnection(pParent)) {
      pVPL->AddOutputBus(pParent, ConnectionType_Direct);
    }
  }
  // The mark comes off once the outputs are settled, so the next request through this instance
  // stops at the early return above.
  if (pVPL) pVPL->m_bNeedsConnectionReeval = false;
  return pVPL;
}

// Every other top-level instance of the device's new mix feeds it.
ZURESULT ConnectTopLevelInstances(ZuVPL* in_pMix, const ZuDevice* in_pDevice) {
  for (ZuVPL* p : CZuLEngine::m_arrayVPLs) {
    // Passes over the mix itself, instances that already have an output, and instances without
    // bus, such as the mixes of other devices.
    if (p == in_pMix || !p->m_connections.IsEmpty() || !p->GetBusContext().HasBus()) continue;
    if (CZuOutputMgr::FindDevice(p->GetBusContext()) != in_pDevice) continue;
    // On failure the connections made so far stay in place. The caller then deletes the mix, whose
    // destructor cuts them.
    const ZURESULT e = p->AddOutputBus(in_pMix, ConnectionType_Direct);
    if (e != ZU_Success) return e;
  }
  return ZU_Success;
}

// Every instance of the bus (0: the instances without bus); with a game object, only its instances.
template <typename F>
void ForEachInstanceOfBus(ZuUniqueID in_busID, const CZuRegisteredObj* in_pGameObj, F&& in_fn) {
  // The array is walked in place, so in_fn must not create or destroy instances.
  for (ZuVPL* p : CZuLEngine::m_arrayVPLs) {
    const ZU::CZuBusCtx& ctx = p->GetBusContext();
    if (ctx.ID() != in_busID) continue;
    if (in_pGameObj && ctx.GameObjectID() != in_pGameObj->ID()) continue;
    in_fn(*p);
  }
}

// The same over the behavioural contexts of the bus's instances.
template <typename F>
void ForEachContextOfBus(ZuUniqueID in_busID, F&& in_fn) {
  ForEachInstanceOfBus(in_busID, nullptr, [&in_fn](ZuVPL& io_vpl) {
    if (CZuMixBusCtx* pCtx = io_vpl.GetMixBusCtx()) in_fn(*pCtx);
  });
}

void FreeVPL(ZuVPL* in_pVPL) {
  // NewVPL builds either type in raw memory, so the destructor is run by hand before the block is
  // freed. The flag has to match the type that was built there.
  if (in_pVPL->m_bIsHDR)
    static_cast<ZuHdrBus*>(in_pVPL)->~ZuHdrBus();
  else
    in_pVPL->~ZuVPL();
  ZU::MemoryMgr::Free(ZuMemID_Processing, in_pVPL);
}

}  // namespace

// ---- instances

ZuVPL::~ZuVPL() {
  // Cuts the connections this instance owns, then those owned by the mixables feeding it, so
  // neither end is left pointing at freed memory.
  RemoveAllOutputBusses();
  DisconnectAllInputs();
}

void ZuVPL::DisconnectAllInputs() {
  while (ZuMixConnection* p = m_inputs.First()) {
    // The loop relies on the owner's removal to unlink the connection from m_inputs. If the owner
    // reports that it removed nothing, the entry is dropped here, or the loop would not end.
    if (!p->m_pOwner->RemoveOutputBus(this)) m_inputs.RemoveFirst();
  }
}

// A bus instance connected to its device's mix is no longer top-level, even if its bus has no
// parent. Without a bus, a non-zero device ID is required.
bool ZuVPL::IsTopLevelNode() const {
  if (!m_connections.IsEmpty()) return false;
  const ZU::CZuBusCtx& ctx = GetBusContext();
  return ctx.HasBus() ? ctx.GetBus()->GetMixingBusOfParent() == nullptr : ctx.DeviceID() != 0;
}

ZURESULT ZuVPL::Init(ZU::CZuBusCtx&& io_busCtx, ZuVPL* in_pParent) {
  ZuDevice* pDevice = CZuOutputMgr::FindDevice(io_busCtx);
  if (!pDevice) return ZU_Fail;
  const ZuChannelConfig cfg = ConfigFor(io_busCtx, in_pParent, *pDevice);
  // Read before the context is moved into the base initialisation.
  m_gameObjectID = io_busCtx.GameObjectID();
  const ZURESULT e = CZuVPLMixBusNode::Init(cfg, ZuAudioLibSettings::g_uNumSamplesPerFrame,
                                            static_cast<ZU::CZuBusCtx&&>(io_busCtx));
  // The node is set up before it is connected. With no parent, as for a device's mix, it is left
  // without output.
  if (e != ZU_Success || !in_pParent) return e;
  return AddOutputBus(in_pParent, ConnectionType_Direct);
}

ZuVPL* CZuLEngine::NewVPL() {
  void* p = ZU::MemoryMgr::Malign(ZuMemID_Processing, sizeof(ZuVPL), 16);
  return p ? ::new (p) ZuVPL() : nullptr;
}

// The type is chosen once, at creation: an HDR override on the bus gives a ZuHdrBus, while a
// context without bus gives a plain instance.
ZuVPL* CZuLEngine::NewVPL(const ZU::CZuBusCtx& in_busCtx) {
  CZuBus* pBus = in_busCtx.GetBus();
  if (!pBus || !pBus->HasHDROverride()) return NewVPL();
  void* p = ZU::MemoryMgr::Malign(ZuMemID_Processing, sizeof(ZuHdrBus), 16);
  return p ? ::new (p) ZuHdrBus(pBus, in_busCtx.GameObjectID()) : nullptr;
}

// Accepts null. It does not touch m_arrayVPLs: the caller must have erased the instance first, or
// the array would keep a dangling pointer.
void CZuLEngine::DestroyVPL(ZuVPL* in_pVPL) {
  if (!in_pVPL) return;
  // The device is looked up while the instance still holds its context, and is told before the
  // memory is freed.
  if (ZuDevice* pDevice = CZuOutputMgr::FindDevice(in_pVPL->GetBusContext())) {
    // A device never keeps a mix that is gone.
    if (pDevice->m_pDeviceMix == in_pVPL || (in_pVPL->IsTopLevelNode() && !pDevice->m_pDeviceMix))
      pDevice->TopNodeDeleted();
  }
  FreeVPL(in_pVPL);
}

// Works in two steps: the first call on an unarmed device sets m_bMixConnected, and a later one
// finds or makes the mix. With an invalid speaker configuration it does neither and returns the
// mix held so far. A true flag tells the caller to enter the new mix into m_arrayVPLs.
ZuVPL* ZuDevice::ConnectMix(bool& out_bNewVplCreated) {
  out_bNewVplCreated = false;
  if (!ZU::ChannelConfig::IsValid(m_speakerConfig)) return m_pDeviceMix;
  if (m_bMixConnected && !m_pDeviceMix) {
    ZU::CZuBusCtx ctx(m_uDeviceID);
    // An instance with this device's context may already be in the array; it is adopted instead of
    // making a second mix.
    ZuVPL* pMix = CZuLEngine::FindExistingVPLMixBus(ctx);
    if (!pMix && (pMix = CZuLEngine::NewVPL()) != nullptr) {
      if (pMix->Init(static_cast<ZU::CZuBusCtx&&>(ctx), nullptr) == ZU_Success) {
        out_bNewVplCreated = true;
      } else {
        FreeVPL(pMix);
        pMix = nullptr;
      }
    }
    m_pDeviceMix = pMix;
  }
  m_bMixConnected = true;
  return m_pDeviceMix;
}

void ZuDevice::DeleteDeviceAndDisconnectMix() {
  if (ZuVPL* pMix = m_pDeviceMix) {
    // Cleared before the mix is freed, so the device does not hold a dead pointer. FreeVPL is
    // called directly, so TopNodeDeleted does not run from here.
    m_pDeviceMix = nullptr;
    // The removal fails when the mix was not entered yet, as after a failed AddVPLToArray; the
    // order of the array is then unchanged.
    if (CZuLEngine::m_arrayVPLs.Remove(pMix) == ZU_Success) CZuLEngine::m_bVPLsDirty = true;
    FreeVPL(pMix);
  }
  // The device stays armed, so the next ConnectMix can make a mix in one call.
  m_bMixConnected = true;
}

// ---- per-bus fan-out

void CZuLEngine::MixBusParamNotification(ZuUniqueID in_busID, ZuUInt32 in_eProp, ZuReal32 in_fValue,
                                         ZuReal32 in_fDelta) {
  // These four properties reach the contexts with value and delta, with the bus named as source.
  // For the others a context is told just which property changed.
  const bool bTargeted = in_eProp == ZuPropID_BusVolume || in_eProp == ZuPropID_OutputBusVolume ||
                         in_eProp == ZuPropID_OutputBusHPF || in_eProp == ZuPropID_OutputBusLPF;
  ZuParamSourceInfo src;
  src.type = ZuParamSourceInfo::Type_Node;
  src.bNodeIsBus = true;
  src.nodeID = in_busID;
  ForEachContextOfBus(in_busID, [&](CZuMixBusCtx& io_ctx) {
    if (bTargeted)
      io_ctx.UpdateTargetParam(src, in_eProp, in_eProp, in_fValue, in_fDelta);
    else
      io_ctx.NotifyParamChanged(false, in_eProp);
  });
}

void CZuLEngine::PositioningChangeNotification(ZuUniqueID in_busID, ZuReal32 in_fValue, ZuUInt32 in_eProp) {
  ForEachContextOfBus(in_busID, [&](CZuMixBusCtx& io_ctx) { io_ctx.PositioningChangeNotification(in_fValue, in_eProp); });
}

void CZuLEngine::ResetBusVolume(ZuUniqueID in_busID) {
  // No value or delta is at hand here, so the volume goes through the plain notification instead
  // of the targeted update used in MixBusParamNotification.
  ForEachContextOfBus(in_busID, [](CZuMixBusCtx& io_ctx) { io_ctx.NotifyParamChanged(false, ZuPropID_BusVolume); });
}

void CZuLEngine::EnableVolumeCallback(ZuUniqueID in_busID, bool in_bEnable) {
  ForEachInstanceOfBus(in_busID, nullptr, [in_bEnable](ZuVPL& io_vpl) { io_vpl.m_bVolumeCallbackEnabled = in_bEnable; });
}

void CZuLEngine::EnableMeteringCallback(ZuUniqueID in_busID, ZuMeteringFlags in_eFlags) {
  ForEachInstanceOfBus(in_busID, nullptr, [in_eFlags](ZuVPL& io_vpl) {
    // Keeps the low five bits: 0x3F is stored as 0x1F. The watch is refreshed after the flags are
    // in place.
    io_vpl.m_eMeteringCallbackFlags = (ZuMeteringFlags)(in_eFlags & 0x1F);
    io_vpl.RefreshMeterWatch();
  });
}

void CZuLEngine::UpdateMixBusFX(ZuUniqueID in_busID, ZuUInt32 in_uSlot, CZuRegisteredObj* in_pGameObj) {
  // A null game object reaches the instances of the bus for whatever object they belong to.
  ForEachInstanceOfBus(in_busID, in_pGameObj, [in_uSlot](ZuVPL& io_vpl) { io_vpl.SetInsertFx(in_uSlot); });
}

void CZuLEngine::BypassAllBusFx(ZuUniqueID in_busID, bool in_bBypass, CZuRegisteredObj* in_pGameObj) {
  ForEachInstanceOfBus(in_busID, in_pGameObj,
                       [in_bBypass](ZuVPL& io_vpl) { io_vpl.SetInsertFxBypassAll(in_bBypass ? 1 : 0); });
}

void CZuLEngine::BypassBusFx(ZuUniqueID in_busID, ZuUInt32 in_uSlot, bool in_bBypass, CZuRegisteredObj* in_pGameObj) {
  ForEachInstanceOfBus(in_busID, in_pGameObj,
                       [in_uSlot, in_bBypass](ZuVPL& io_vpl) { io_vpl.SetInsertFxBypass(in_uSlot, in_bBypass ? 1 : 0); });
}

void CZuLEngine::BypassBusFx(ZuUniqueID in_busID, CZuRegisteredObj* in_pGameObj) {
  ForEachInstanceOfBus(in_busID, in_pGameObj, [](ZuVPL& io_vpl) {
    if (CZuMixBusCtx* pCtx = io_vpl.GetMixBusCtx()) pCtx->RefreshBypassFx();
  });
}

// ---- the graph

void CZuLEngine::UpdateChannelConfig(ZuUniqueID in_busID) {
  (void)in_busID;
  // An Anonymous bus takes its parent's configuration, so a change on one bus can reach others.
  // The whole graph is re-evaluated, whatever the ID.
  ReevaluateGraph(true);
}

ZuVPL* CZuLEngine::FindExistingVPLMixBus(const ZU::CZuBusCtx& in_busCtx) {
  for (ZuVPL* p : m_arrayVPLs)
    if (p->GetBusContext() == in_busCtx) return p;
  return nullptr;
}

ZURESULT CZuLEngine::AddVPLToArray(ZuVPL* in_pVPL) {
  const ZU::CZuBusCtx& ctx = in_pVPL->GetBusContext();
  const bool bTopLevel =
      in_pVPL->m_connections.IsEmpty() && !(ctx.HasBus() && ctx.GetBus()->GetMixingBusOfParent() != nullptr);
  // Top-level instances go to the front and the rest to the end, in keeping with the outputs-first
  // order that the frame's passes rely on. The array is still marked dirty for SortVPLs.
  ZuVPL** pp = bTopLevel ? m_arrayVPLs.Insert(0) : m_arrayVPLs.AddLast();
  if (!pp) return ZU_Fail;
  *pp = in_pVPL;
  m_bVPLsDirty = true;
  return ZU_Success;
}

// With a null parent the device's mix becomes the output, and is created if needed. A context
// without bus makes no new bus instance: it gets the parent, or the mix itself.
ZuVPL* CZuLEngine::CreateVPLMixBus(ZU::CZuBusCtx&& io_busCtx, ZuVPL* in_pParent) {
  if (in_pParent && !io_busCtx.HasBus()) return in_pParent;
  ZuVPL* pOutput = in_pParent;
  if (!pOutput) {
    ZuDevice* pDevice = CZuOutputMgr::FindDevice(io_busCtx);
    if (!pDevice || !ZU::ChannelConfig::IsValid(pDevice->m_speakerConfig)) return nullptr;
    bool bNew = false;
    // Read before ConnectMix, which sets this flag. Reading it afterwards would hide that the
    // first call merely armed the device.
    const bool bArmed = pDevice->m_bMixConnected;
    pOutput = pDevice->ConnectMix(bNew);
    // A device that was not armed yet only is by the first request: the mix comes with the second.
    if (!pOutput && !bArmed) pOutput = pDevice->ConnectMix(bNew);
    if (!pOutput) return nullptr;
    if (bNew) {
      // A mix that cannot be entered or fed is taken back from the device, so a later request
      // starts again from nothing.
      if (AddVPLToArray(pOutput) != ZU_Success) {
        pDevice->DeleteDeviceAndDisconnectMix();
        return nullptr;
      }
      if (ConnectTopLevelInstances(pOutput, pDevice) != ZU_Success) {
        pDevice->DeleteDeviceAndDisconnectMix();
        return nullptr;
      }
    }
    if (!io_busCtx.HasBus()) return pOutput;
  }
  ZuVPL* pVPL = NewVPL(io_busCtx);
  if (!pVPL) return nullptr;
  // Init comes first because AddVPLToArray places the instance by its connections and context. If
  // either fails, the instance is not in the array, and destroying it also cuts the output
  // connection.
  if (pVPL->Init(static_cast<ZU::CZuBusCtx&&>(io_busCtx), pOutput) != ZU_Success || AddVPLToArray(pVPL) != ZU_Success) {
    DestroyVPL(pVPL);
    return nullptr;
  }
  return pVPL;
}

ZuVPL* CZuLEngine::CreateOrUpdateVPLRecursively(ZU::CZuBusCtx&& io_busCtx, bool& out_bCreated) {
  return EnsureChain(static_cast<ZU::CZuBusCtx&&>(io_busCtx), out_bCreated, 0);
}

bool CZuLEngine::CreateOrUpdateVPLRecursivelyAndConnectSource(CZuBus* in_pBus, ZuGameObjectID in_gameObjectID,
                                                              CZuVPL3dMixable* in_pMixable,
                                                              ZuConnectionType in_eConnectionType) {
  ZU::CZuBusCtx ctx = MakeCtx(in_pBus, in_gameObjectID);
  bool bCreated = false;
  // Already connected: at most the chain above needs refreshing. The outcome of that is not
  // reported, since the mixable keeps its connection.
  if (ZuMixConnection* pExisting = FindConnectionTo(in_pMixable, ctx)) {
    if (pExisting->GetOutputBus()->m_bNeedsConnectionReeval)
      CreateOrUpdateVPLRecursively(static_cast<ZU::CZuBusCtx&&>(ctx), bCreated);
    return true;
  }
  // An unregistered object counts as success: there is nothing to connect. False is left for an
  // instance or a connection that could not be made.
  if (!RegisteredObj(in_gameObjectID)) return true;
  ZuVPL* pVPL = CreateOrUpdateVPLRecursively(static_cast<ZU::CZuBusCtx&&>(ctx), bCreated);
  if (!pVPL) return false;
  return in_pMixable->FindConnection(pVPL) || in_pMixable->AddOutputBus(pVPL, in_eConnectionType) == ZU_Success;
}

bool CZuLEngine::CreateOrUpdateAuxConnection(CZuBus* in_pAuxBus, ZuGameObjectID in_listenerID,
                                             ZuConnectionType in_eType, CZuVPL3dMixable* in_pMixable) {
  // An aux send takes the same path, with the listener as game object. The type passed on matters
  // later: DisconnectMixable leaves connections that are not direct alone.
  return CreateOrUpdateVPLRecursivelyAndConnectSource(in_pAuxBus, in_listenerID, in_pMixable, in_eType);
}

void CZuLEngine::ConnectSourceToGraph(CZuVPLSrcCbxNode* in_pVoice) {
  CZuBehavioralCtx* pCtx = in_pVoice ? in_pVoice->m_pContext : nullptr;
  if (!pCtx) return;
  CZuBus* pBus = pCtx->GetOutputBusPtr();
  const ZuGameObjectID obj = in_pVoice->m_gameObjectID;
  if (pBus && pCtx->HasListenerRelativeRouting()) {
    CZuRegisteredObj* pObj = RegisteredObj(obj);
    if (!pObj) return;
    const ZuListenerSet& listeners = pObj->GetListeners();
    // One direct connection per listener. A failure for one listener does not stop the others.
    for (ZuUInt32 i = 0; i < listeners.Length(); ++i)
      CreateOrUpdateVPLRecursivelyAndConnectSource(pBus, listeners[i], in_pVoice, ConnectionType_Direct);
    return;
  }
  if (!pBus && !CZuOutputMgr::GetPrimaryDevice()) return;
  ZU::CZuBusCtx ctx = MakeCtx(pBus, obj);
  // A context without bus is not searched for here; for it, the FindConnection test on the
  // returned instance prevents a second connection.
  ZuMixConnection* pExisting = pBus ? FindConnectionTo(in_pVoice, ctx) : nullptr;
  if (pExisting && !pExisting->GetOutputBus()->m_bNeedsConnectionReeval) return;
  bool bCreated = false;
  ZuVPL* pVPL = CreateOrUpdateVPLRecursively(static_cast<ZU::CZuBusCtx&&>(ctx), bCreated);
  if (pVPL && !in_pVoice->FindConnection(pVPL)) in_pVoice->AddOutputBus(pVPL, ConnectionType_Direct);
}

// Removes direct connections that no longer match the routing and forgets recorded send failures.
// It adds nothing: new paths come from ConnectSourceToGraph or EnsureChain.
void CZuLEngine::DisconnectMixable(CZuVPL3dMixable* in_pMixable) {
  in_pMixable->m_arFailedSends.RemoveAll();
  in_pMixable->m_bUnrecordedSendFailure = false;
  // A voice routes by its context; a bus instance by its bus.
  if (!in_pMixable->m_bIsABus && !in_pMixable->m_pContext) return;
  const ZuGameObjectID obj = in_pMixable->m_gameObjectID;
  const bool bListenerRelative = ListenerRelative(in_pMixable);
  CZuRegisteredObj* pObj = bListenerRelative ? RegisteredObj(obj) : nullptr;
  for (ZuMixConnection* p = in_pMixable->m_connections.First(); p;) {
    bool bKeep = p->m_eType != ConnectionType_Direct;
    // Into a device's mix is routing by output, not a listener path.
    if (!bKeep && !p->GetOutputBusCtx().HasBus()) bKeep = true;
    if (!bKeep) {
      if (bListenerRelative) {
        // If the object is no longer registered there is no listener set, and the direct
        // connections into buses are removed.
        const ZuListenerSet* pSet = pObj ? &pObj->GetListeners() : nullptr;
        bKeep = pSet && pSet->Exists(p->m_ListenerID) != nullptr;
      } else {
        // Without listener-relative routing the path follows the object itself: for object 7, a
        // connection with listener ID 7 stays and one with 9 goes.
        bKeep = p->m_ListenerID == obj;
      }
    }
    // The removal supplies the next connection, because p must not be read once it has been
    // removed.
    p = bKeep ? p->pNextLightItem : in_pMixable->RemoveOutputBus(p);
  }
}

void CZuLEngine::DestroyAllVPLMixBusses() {
  while (!m_arrayVPLs.IsEmpty()) {
    ZuVPL* p = m_arrayVPLs[0];
    m_arrayVPLs.Erase(0);
    DestroyVPL(p);
  }
  m_bVPLsDirty = true;
}

void CZuLEngine::RemoveMixBusses() {
  // Runs from the end, where the inputs of a sorted array lie. Removing an idle instance can leave
  // its output without inputs, so that output may go in the same pass.
  for (ZuUInt32 i = m_arrayVPLs.Length(); i-- > 0;) {
    if (i >= m_arrayVPLs.Length()) continue;  // a destruction took more than one
    ZuVPL* p = m_arrayVPLs[i];
    if (p->m_eState == NodeStatePlay || p->HasInputs() || p->m_bReferenced) {
      // The reference holds for one pass: an instance kept by it alone goes at the next call
      // unless it was referenced again.
      p->m_bReferenced = false;
      continue;
    }
    m_arrayVPLs.Erase(i);
    DestroyVPL(p);
    m_bVPLsDirty = true;
  }
}

void CZuLEngine::DoGraphReeval() {
  ZuFrameProbe::At(ZuFrameProbe::Step_GraphReeval);
  if (m_eGraphState == eGraphClean) return;
  // An invalid graph is torn down and rebuilt from the voices. Otherwise instances that still fit
  // are kept and marked for refresh.
  if (m_eGraphState == eGraphInvalid) {
    DestroyAllVPLMixBusses();
  } else {
    for (ZuUInt32 i = 0; i < m_arrayVPLs.Length();) {
      ZuVPL* p = m_arrayVPLs[i];
      DisconnectMixable(p);
      bool bKeep = false;
      if (p->GetFirstDirectConnection()) {
        // Without outputs, an instance stays if it is a device's mix or a bus without parent, its
        // device is still there, and its configuration is unchanged. One left with only non-direct
        // connections is dropped.
        bKeep = true;
      } else if (p->m_connections.IsEmpty()) {
        const ZU::CZuBusCtx& ctx = p->GetBusContext();
        const bool bTopBus = !ctx.HasBus() || ctx.GetBus()->GetMixingBusOfParent() == nullptr;
        ZuDevice* pDevice = bTopBus ? CZuOutputMgr::FindDevice(ctx) : nullptr;
        // The lookup may yield another device than the one the context names; such an instance is
        // not kept.
        if (pDevice && ctx.DeviceID() != 0 && pDevice->m_uDeviceID != ctx.DeviceID()) pDevice = nullptr;
        // If a device goes from stereo to 5.1, an Anonymous top bus now resolves to 5.1 while its
        // instance is still stereo, so it is removed and made again on demand.
        bKeep = pDevice && ZU::ChannelConfig::IsEqual(p->GetChannelConfig(), ConfigFor(ctx, nullptr, *pDevice));
      }
      if (bKeep) {
        p->m_bNeedsConnectionReeval = true;
        ++i;
        continue;
      }
      m_arrayVPLs.Erase(i);
      DestroyVPL(p);
      m_bVPLsDirty = true;
      // Each restart follows the removal of an instance, so the loop ends.
      i = 0;  // destroying may have cut connections of instances already visited
    }
  }
  // Voices come after the instances: connecting them recreates what was dropped and refreshes
  // marked chains on the way up. Each is disconnected first, so an outdated path is not taken for
  // an existing one.
  for (CZuVPLSrcCbxNode* pVoice : m_Sources) {
    DisconnectMixable(pVoice);
    ConnectSourceToGraph(pVoice);
  }
  m_eGraphState = eGraphClean;
}

void CZuLEngine::AnalyzeMixingGraph() {
  for (CZuVPLSrcCbxNode* pVoice : m_Sources)
    if (pVoice->m_eState == NodeStatePlay) pVoice->ComputeVolumeRays();
  CZuMixBusCtx::ManageAuxRoutableBusses();
  // The gain loop below reads outputs before their inputs, so the array has to be in order by now.
  SortVPLs();
  for (ZuVPL* p : m_arrayVPLs) {
    if (!p->m_bEffectCreated || p->m_bBypassChanged) p->SetInsertFxUpdate((ZuUInt32)-1, !p->m_bEffectCreated);
    ZuReal32 fVolume = 1.f;
    if (CZuBehavioralCtx* pCtx = p->m_pContext) {
      // Brings the effective parameters up to date before the volume and fade are read from them.
      pCtx->RefreshStaleParameters();
      const ZuReal32 fdB = pCtx->m_EffectiveParams.fVolume;
      // Below -740 dB counts as silence. As an example, -6 dB gives about 0.5, and a fade ratio of
      // 0.5 brings the result to about 0.25.
      fVolume = (fdB < -740.f ? 0.f : ZuMath::dBToLin(fdB)) * pCtx->m_EffectiveParams.fFadeRatio;
      if (pCtx->HasListenerRelativeRouting()) {
        // The emitter-listener pairs come first because the rays are computed for them.
        pCtx->ComputeEmitterListenerPairs();
        CZuListener::ComputeVolumeRays(pCtx, pCtx->m_arVolumeData);
      }
    }
    p->m_fBehavioralVolume = fVolume;
    // Outputs come before their inputs in the sorted array: each instance adds its own gain to its
    // outputs' downstream gain. What has no output takes its own.
    if (p->m_pContext && !p->m_connections.IsEmpty())
      p->UpdateConnections(false);
    else
      p->m_fDownstreamGainDB = ZuMath::FastLinTodB(fVolume);
  }
  // Sorted again before the jobs: DispatchBusGraphAsync leaves the buses out while m_bVPLsDirty is
  // set, and ComputeHdr depends on the order.
  SortVPLs();
  // Every frame, or a connection made silent (one made after the voice's first buffer) stays so.
  for (CZuVPLSrcCbxNode* pVoice : m_Sources)
    if (pVoice->m_eState == NodeStatePlay) pVoice->UpdateConnections(true);
  // Comes last, once the connections of instances and playing voices have been updated.
  ComputeHdr();
}

void CZuLEngine::ComputeHdr() {
  bool bAny = false;
  // Outputs come first in the array: from the last, each HDR instance's inputs are done before it.
  for (ZuUInt32 i = m_arrayVPLs.Length(); i-- > 0;) {
    ZuVPL* p = m_arrayVPLs[i];
    if (!p->m_bIsHDR) continue;
    static_cast<ZuHdrBus*>(p)->ComputeHdrAttenuation();
    bAny = true;
  }
  // With no HDR instance there is no attenuation to pass on, so the voices are left alone.
  if (!bAny) return;
  ZuHdrBus::SendMaxHdrWindowTop();
  // Voices follow the instances because the attenuation has to be computed before they take it up.
  for (CZuVPLSrcCbxNode* pVoice : m_Sources)
    if (pVoice->m_eState == NodeStatePlay) pVoice->UpdateHDR();
}
