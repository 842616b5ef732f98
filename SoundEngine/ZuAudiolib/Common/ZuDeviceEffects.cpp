// An output device's effects: one record per slot of its audio-device share set (or of an override),
// each rebuilt when its effect changes, run in slot order on the device's final mix before the sink.
#include <new>

#include "SoundEngine/ZuAudiolib/Common/ZuAudioDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuDevice.h"
#include "SoundEngine/ZuAudiolib/Common/ZuEffectsMgr.h"
#include "SoundEngine/ZuAudiolib/Common/ZuFXMemAlloc.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuAudioLibSettings.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"

namespace {

// Runs the destructor, returns the memory to the pool that New uses and nulls the caller's
// pointer, so a second call does nothing.
template <class T>
void Delete(T*& io_p) {
  if (!io_p) return;
  io_p->~T();
  ZU::MemoryMgr::Free(ZuMemID_Object, io_p);
  io_p = nullptr;
}

// Returns null without running the constructor when the pool has no memory.
template <class T, class... A>
T* New(A&&... in_args) {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(T));
  return p ? ::new (p) T(static_cast<A&&>(in_args)...) : nullptr;
}

// The result carries a reference that the caller must release.
CZuFxBase* FindEffectShareSet(ZuUniqueID in_id) {
  return g_pIndex ? static_cast<CZuFxBase*>(g_pIndex->GetPtrAndAddRef(CZuIndexable::FxShareSet, in_id)) : nullptr;
}

// Uses up the caller's reference: in_pFx must not be touched afterwards.
ZuPluginID PluginOf(CZuFxBase* in_pFx) {
  const ZuPluginID id = in_pFx->GetFXID();
  in_pFx->Release();
  return id;
}

}  // namespace

// Records are keyed by one byte. Without the range check slot 256 would wrap to 0 and find the
// wrong record.
ZuDevice::ZuAudioDeviceEffectInfo* ZuDevice::FindEffectInfo(ZuUInt32 in_uSlot) const {
  if (in_uSlot > 255) return nullptr;
  return m_effectInfo.Exists((ZuUInt8)in_uSlot);
}

// Null means either a slot above 255 or no memory for the record. SanitizeEffectInfos can erase
// the record, so the pointer must not be used after that call.
ZuDevice::ZuAudioDeviceEffectInfo* ZuDevice::FindOrCreateEffectInfo(ZuUInt32 in_uSlot) {
  if (in_uSlot > 255) return nullptr;
  bool bExists = false;
  ZuAudioDeviceEffectInfo* p = m_effectInfo.Set((ZuUInt8)in_uSlot, bExists);
  if (p && !bExists) {
    *p = ZuAudioDeviceEffectInfo();
    p->m_slot = (ZuUInt8)in_uSlot;
  }
  return p;
}

// An override wins even when its share set cannot be found: the result is then null, not the
// device's own effect. A non-null result carries a reference to release.
CZuFxBase* ZuDevice::GetEffect(ZuUInt32 in_uSlot) const {
  if (const ZuAudioDeviceEffectInfo* p = FindEffectInfo(in_uSlot))
    if (p->m_overrideID) return FindEffectShareSet(p->m_overrideID);
  return m_spAudioDevice ? m_spAudioDevice->GetAudioDeviceEffect(in_uSlot) : nullptr;
}

ZuUniqueID ZuDevice::GetEffectShareSetID(ZuUInt32 in_uSlot) const {
  if (const ZuAudioDeviceEffectInfo* p = FindEffectInfo(in_uSlot))
    if (p->m_overrideID) return p->m_overrideID;
  return m_spAudioDevice ? m_spAudioDevice->GetEffectID(in_uSlot) : 0;
}

// in_uIndex is a position in the record array, not a slot. The values set first stay unless the
// record has a live instance, and the IDs come from the effect that instance was built from.
void ZuDevice::GetEffectInfo(ZuUInt32 in_uIndex, ZuUInt32& out_uSlot, ZuPluginID& out_pluginID,
                             ZuUniqueID& out_uniqueID) const {
  out_uSlot = 255;
  out_pluginID = 0xFFFFFFFF;
  out_uniqueID = 0;
  if (in_uIndex >= m_effectInfo.Length()) return;
  const ZuAudioDeviceEffectInfo& r = m_effectInfo[in_uIndex];
  if (!r.m_pParams || !r.m_pParams->pEffect || !r.m_pParams->pFx) return;
  out_uSlot = r.m_slot;
  out_pluginID = r.m_pParams->pFx->GetFXID();
  out_uniqueID = r.m_pParams->pFx->ID();
}

// The parameters, which end the plug-in instance, go before the context because the instance was
// initialized with a pointer to that context.
void ZuDevice::TermEffect(ZuAudioDeviceEffectInfo& io_info) {
  Delete(io_info.m_pParams);
  Delete(io_info.m_pCtx);
}

// Ends the slot's instance first and then builds a new one from GetEffect, so any failure leaves
// the slot with nothing running. An empty slot is a success, while an ID that cannot be resolved
// gives ZU_IDNotFound.
ZURESULT ZuDevice::UpdateEffect(ZuAudioDeviceEffectInfo& io_info) {
  TermEffect(io_info);
  const ZuUInt32 uSlot = io_info.m_slot;
  CZuFxBase* pFx = GetEffect(uSlot);
  if (!pFx) {
    const bool bNamed = io_info.m_overrideID != 0 || (m_spAudioDevice && m_spAudioDevice->GetEffectID(uSlot) != 0);
    return bNamed ? ZU_IDNotFound : ZU_Success;
  }
  // A plug-in type runs at most once per device.
  const ZuPluginID pluginID = pFx->GetFXID();
  // The test goes by the effect each other record names, whether or not an instance runs there.
  // PluginOf releases the reference that GetEffect added.
  for (const ZuAudioDeviceEffectInfo& other : m_effectInfo) {
    if (other.m_slot == uSlot) continue;
    CZuFxBase* pOther = GetEffect(other.m_slot);
    if (pOther && PluginOf(pOther) == pluginID) {
      pFx->Release();
      return ZU_MaxReached;
    }
  }
  ZuAudioDeviceEffectParams* pParams = New<ZuAudioDeviceEffectParams>();
  EffectPluginContext* pCtx = New<EffectPluginContext>(this);
  ZURESULT e = pParams && pCtx ? ZU_Success : ZU_InsufficientMemory;
  IZuPlugin* pPlugin = nullptr;
  ZuPluginInfo info;
  if (e == ZU_Success) {
    e = CZuEffectsMgr::Alloc(pluginID, pPlugin, info);
    // A registered plug-in that gives no instance is out of memory.
    if (!pPlugin && e != ZU_PluginNotRegistered) e = ZU_InsufficientMemory;
  }
  // No holder owns the instance yet, so it has to be terminated by hand here.
  if (e == ZU_Success && !info.bIsDeviceEffect) {
    pPlugin->Term(&ZuFXMemAlloc::m_instanceLower);
    pPlugin = nullptr;
    e = ZU_NotCompatible;
  }
  if (e == ZU_Success) {
    // The instance's parameters answer game syncs at any scope: a device has no game object.
    ZuAudioDeviceEffectParams holder;
    if (!holder.Clone(pFx, ZuRTPCKey(), nullptr, true)) e = ZU_InsufficientMemory;
    // Cloning ends what the holder had: the instance joins it afterwards.
    holder.pEffect = pPlugin;
    holder.slot = uSlot;
    // The holder owns the instance from here on and ends it when the scope closes, unless TakeFrom
    // has moved it out.
    pPlugin = nullptr;
    if (e == ZU_Success) {
      ZuAudioFormat fmt{};
      // The block size is 4 bytes per float sample times the channels: 8 for stereo.
      fmt.SetAll(ZuAudioLibSettings::g_pipelineCoreFrequency, m_speakerConfig, 32, 4 * m_speakerConfig.uNumChannels,
                 ZU_FLOAT, ZU_NONINTERLEAVED);
      IZuAudioDeviceEffectPlugin* pEffect = static_cast<IZuAudioDeviceEffectPlugin*>(holder.pEffect);
      if (pEffect->Init(&ZuFXMemAlloc::m_instanceLower, pCtx, holder.pParam, fmt, m_3DAudioCaps) != ZU_Success) {
        e = ZU_Fail;
      } else {
        // Moved only after Init succeeds, so the holder's destructor no longer ends the instance.
        pParams->TakeFrom(holder);
        pEffect->Reset();
      }
    }
    // On failure the holder terminates the instance with its parameters.
  }
  pFx->Release();
  if (e != ZU_Success) {
    // The holder has gone out of scope by now, so a failed instance ends before the context it was
    // given is deleted.
    Delete(pParams);
    Delete(pCtx);
    return e;
  }
  io_info.m_pParams = pParams;
  io_info.m_pCtx = pCtx;
  // The new instance has just been reset. Equal flags keep RunEffects from seeing a change and
  // resetting it again.
  io_info.m_bypass.m_bLastBypass = io_info.m_bypass.m_bBypass;
  return ZU_Success;
}

// Walks backwards because erasing moves the later records down, and a forward walk would skip one.
void ZuDevice::SanitizeEffectInfos() {
  for (ZuUInt32 i = m_effectInfo.Length(); i-- > 0;)
    if (m_effectInfo[i].CanRemove()) m_effectInfo.Erase(i);
}

// Takes over the caller's reference to in_pShareSet without adding one; null removes the share
// set. The member is replaced before the updates because GetEffect reads it.
void ZuDevice::SetAudioDevice(CZuAudioDevice* in_pShareSet) {
  if (m_spAudioDevice) m_spAudioDevice->Release();
  m_spAudioDevice = in_pShareSet;
  m_bypassAll.m_bLastBypass = m_bypassAll.m_bBypass;
  m_bypassAll.m_bBypass = in_pShareSet && in_pShareSet->GetBypassAll();
  if (in_pShareSet) {
    for (const ZuEffectSlot& s : in_pShareSet->GetEffectSlots()) {
      ZuAudioDeviceEffectInfo* p = FindOrCreateEffectInfo(s.slot);
      if (!p) continue;
      p->m_bypass.m_bBypass = s.bBypass;
      UpdateEffect(*p);
    }
  }
  // Slots the new share set does not name lose what the old one ran there (an override stays).
  for (ZuUInt32 i = 0; i < m_effectInfo.Length(); ++i) {
    ZuAudioDeviceEffectInfo& r = m_effectInfo[i];
    if (!in_pShareSet || !in_pShareSet->GetEffectSlots().Get(r.m_slot)) UpdateEffect(r);
  }
  SanitizeEffectInfos();
}

// A failed slot does not stop the others, and the last error is returned. With in_bUpdateBypass
// false, bypasses set through UpdateBypassEffect survive.
ZURESULT ZuDevice::UpdateEffects(bool in_bUpdateBypass) {
  ZURESULT eLast = ZU_Success;
  if (!m_spAudioDevice) return eLast;
  for (const ZuEffectSlot& s : m_spAudioDevice->GetEffectSlots()) {
    ZuAudioDeviceEffectInfo* p = FindOrCreateEffectInfo(s.slot);
    if (!p) {
      eLast = ZU_InsufficientMemory;
      continue;
    }
    if (in_bUpdateBypass) p->m_bypass.m_bBypass = s.bBypass;
    const ZURESULT e = UpdateEffect(*p);
    if (e != ZU_Success) eLast = e;
  }
  SanitizeEffectInfos();
  return eLast;
}

// A slot above 255 also reports ZU_InsufficientMemory. The record is created first and erased
// again at the end if it can be removed.
ZURESULT ZuDevice::UpdateEffect(ZuUInt32 in_uSlot) {
  ZuAudioDeviceEffectInfo* p = FindOrCreateEffectInfo(in_uSlot);
  if (!p) return ZU_InsufficientMemory;
  const ZURESULT e = UpdateEffect(*p);
  SanitizeEffectInfos();
  return e;
}

// An ID of 0 lifts the override, and the update then falls back to the share set's effect. Lifting
// one from a slot without a record has nothing to do and succeeds.
ZURESULT ZuDevice::OverrideEffect(ZuUInt32 in_uSlot, ZuUniqueID in_effectShareSetID) {
  ZuAudioDeviceEffectInfo* p = in_effectShareSetID ? FindOrCreateEffectInfo(in_uSlot) : FindEffectInfo(in_uSlot);
  if (!p) return in_effectShareSetID ? ZU_InsufficientMemory : ZU_Success;
  p->m_overrideID = in_effectShareSetID;
  const ZURESULT e = UpdateEffect(*p);
  SanitizeEffectInfos();
  return e;
}

// The previous bypass is the push's to keep: several changes within one frame must still give the
// effect its one reset.
void ZuDevice::UpdateBypassEffect(ZuUInt32 in_uSlot, bool in_bBypass) {
  // Turning bypass on needs a record to remember it, even if no effect runs there; turning it off
  // without a record changes nothing.
  ZuAudioDeviceEffectInfo* p = in_bBypass ? FindOrCreateEffectInfo(in_uSlot) : FindEffectInfo(in_uSlot);
  if (!p) return;
  p->m_bypass.m_bBypass = in_bBypass;
  if (!in_bBypass && p->CanRemove()) SanitizeEffectInfos();
}

// Only the flag changes here; RunEffects compares it with the last value and does any reset.
void ZuDevice::UpdateBypassAll(bool in_bBypass) { m_bypassAll.m_bBypass = in_bBypass; }

// Ends the instances but keeps the records with their overrides and bypass flags, so a later
// update can rebuild them.
void ZuDevice::ClearEffects() {
  for (ZuAudioDeviceEffectInfo& r : m_effectInfo) TermEffect(r);
}

// An effect is reset once, on the first frame in which either bypass stops it. If a running slot
// is bypassed, both last flags are false and it resets; on the next frame its own last flag is
// true and it is left alone. Setting the global bypass over a slot already bypassed causes no
// further reset.
void ZuDevice::RunEffects(ZuAudioBuffer* in_pMain, ZuAudioBuffer* in_pPassthrough, ZuAudioObjects& io_objects,
                          ZuRamp& io_gain) {
  const bool bAll = m_bypassAll.m_bBypass;
  const bool bLastAll = m_bypassAll.m_bLastBypass;
  for (ZuAudioDeviceEffectInfo& r : m_effectInfo) {
    if (r.m_pParams && r.m_pParams->pEffect) {
      IZuAudioDeviceEffectPlugin* pEffect = static_cast<IZuAudioDeviceEffectPlugin*>(r.m_pParams->pEffect);
      if (bAll || r.m_bypass.m_bBypass) {
        if (!bLastAll && !r.m_bypass.m_bLastBypass) pEffect->Reset();
      } else {
        pEffect->Execute(in_pMain, in_pPassthrough, io_objects, io_gain);
      }
    }
    r.m_bypass.m_bLastBypass = r.m_bypass.m_bBypass;
  }
  // Stored after the loop, so every slot is compared with the same previous value.
  m_bypassAll.m_bLastBypass = bAll;
}
