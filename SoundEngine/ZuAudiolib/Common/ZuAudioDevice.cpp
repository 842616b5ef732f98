/*
 * Keeps two layers of device effects: the authored slots in m_effectSlots and an optional global
 * override set held by m_sisOwner. Readers go through GetEffectSlots, which picks the layer in
 * force, while setters write the authored slots and, at a sufficient level, the override set too.
 * Changes end in UpdateFX or UpdateBypass, which address the lower engine by plug-in ID and share
 * set ID.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuAudioDevice.h"

#include "SoundEngine/ZuAudiolib/Common/ZuLEngine.h"
#include "ZU/SoundEngine/Common/ZuAudioLibIndex.h"
#include "ZU/SoundEngine/Common/ZuSIS.h"

namespace {
// Has static lifetime, so GetEffectSlots can return a reference even when there are no slots at
// all.
const ZuEffectSlots kNoSlots;
}  // namespace

CZuAudioDevice::CZuAudioDevice() : m_effectSlots(this) {}

CZuAudioDevice::~CZuAudioDevice() {
  m_sisOwner.Term();
  m_effectSlots.Term();
}

ZURESULT CZuAudioDevice::SetInitialValues(ZuReadCursor in_body) {
  ZURESULT e = ReadSettings(in_body);
  if (e == ZU_Success) e = m_effectSlots.SetInitialValues(in_body);
  // Runs after a failed read too, so it sends whatever slots are then in force.
  UpdateBypass();
  return e;
}

const ZuEffectSlots& CZuAudioDevice::GetEffectSlots() const {
  if (const CZuSIS* p = m_sisOwner.GetGlobalSIS()) return p->m_effectSlots;
  const ZuEffectSlots* pSlots = m_effectSlots.GetSlots();
  return pSlots ? *pSlots : kNoSlots;
}

CZuFxBase* CZuAudioDevice::GetAudioDeviceEffect(ZuUInt32 in_uSlot) const {
  const ZuEffectSlot* p = GetEffectSlots().Get(in_uSlot);
  return p ? p->ToFXPtr() : nullptr;
}

ZuUniqueID CZuAudioDevice::GetEffectID(ZuUInt32 in_uSlot) const {
  const ZuEffectSlot* p = GetEffectSlots().Get(in_uSlot);
  return p ? p->id : 0;
}

void CZuAudioDevice::GetFX(ZuUInt32 in_uSlot, ZuFXDesc& out_desc) const {
  out_desc.Reset();
  out_desc.pFx = GetAudioDeviceEffect(in_uSlot);
  // A slot without an effect is reported as not bypassed, whatever its bypass flag says.
  out_desc.iBypassed = out_desc.pFx && GetBypassEffect(in_uSlot) ? 1 : 0;
}

CZuSIS* CZuAudioDevice::GetOrCreateSIS() {
  if (CZuSIS* p = m_sisOwner.GetGlobalSIS()) return p;
  CZuSIS* p = m_sisOwner.GetOrCreateGlobalSIS(nullptr, true);
  if (!p) return nullptr;
  // The set starts as the authored slots.
  if (const ZuEffectSlots* pSlots = m_effectSlots.GetSlots()) {
    // A copy that comes out shorter counts as a failure. The new set is dropped, because
    // GetEffectSlots would otherwise prefer it and hide the authored slots that are missing from
    // it.
    if (!p->m_effectSlots.Copy(*pSlots) || p->m_effectSlots.Length() != pSlots->Length()) {
      m_sisOwner.Term();
      return nullptr;
    }
  }
  return p;
}

bool CZuAudioDevice::WriteOverride(CZuSIS& io_sis, ZuUInt32 in_uSlot, ZuUniqueID in_fxID, bool in_bShareSet) {
  ZuEffectSlot* pSlot = io_sis.m_effectSlots.GetOrSet(in_uSlot, true);
  // A rendered slot keeps its effect and reports no change, as does a slot that could not be
  // obtained.
  if (!pSlot || pSlot->bRendered) return false;
  // Compared before the writes below. Writing the same ID and share-set flag again gives false,
  // which spares OverrideFX and ResetOverrideFX a rebuild.
  const bool bChanged = pSlot->id != in_fxID || pSlot->bShareSet != in_bShareSet;
  pSlot->id = in_fxID;
  pSlot->bShareSet = in_bShareSet;
  return bChanged;
}

ZURESULT CZuAudioDevice::SetFX(ZuUInt32 in_uSlot, ZuUniqueID in_fxID, bool in_bShareSet, SharedSetOverride in_eLevel) {
  if (in_eLevel >= m_effectSlots.GetSetterLevel()) {
    // Written first, so the set in force already holds the new effect when m_effectSlots handles
    // the change.
    if (CZuSIS* p = m_sisOwner.GetGlobalSIS()) WriteOverride(*p, in_uSlot, in_fxID, in_bShareSet);
  }
  return m_effectSlots.SetFX(in_uSlot, in_fxID, in_bShareSet, in_eLevel);
}

ZURESULT CZuAudioDevice::UpdateEffects(ZuUInt32 in_uCount, const ZuEffectUpdate* in_pUpdates,
                                       SharedSetOverride in_eLevel) {
  // Tells m_effectSlots whether the override set changed. The loop uses |=, which does not
  // short-circuit, so each entry is written even after one has reported a change.
  bool bChanged = false;
  if (in_eLevel >= m_effectSlots.GetSetterLevel() && in_uCount > 0 && in_pUpdates) {
    if (CZuSIS* p = m_sisOwner.GetGlobalSIS())
      for (ZuUInt32 i = 0; i < in_uCount; ++i)
        bChanged |= WriteOverride(*p, in_pUpdates[i].uiIndex, in_pUpdates[i].ulEffectID, in_pUpdates[i].bShared);
  }
  return m_effectSlots.UpdateEffects(in_uCount, in_pUpdates, in_eLevel, bChanged);
}

ZURESULT CZuAudioDevice::SetBypassFX(ZuUInt32 in_uSlot, bool in_bBypass) {
  const ZURESULT e = m_effectSlots.SetBypass(in_uSlot, in_bBypass);
  // Sends the full bypass state again, not just this slot's; a failed change sends nothing.
  if (e == ZU_Success) UpdateBypass();
  return e;
}

ZURESULT CZuAudioDevice::SetBypassAll(bool in_bBypass) {
  const ZURESULT e = m_effectSlots.SetBypassAll(in_bBypass);
  if (e == ZU_Success) UpdateBypass();
  return e;
}

void CZuAudioDevice::OverrideFX(ZuUInt32 in_uSlot, ZuUniqueID in_fxID, bool in_bShareSet) {
  CZuSIS* p = GetOrCreateSIS();
  if (!p || !WriteOverride(*p, in_uSlot, in_fxID, in_bShareSet)) return;
  BeforeEffectsUpdate();
  UpdateFX(in_uSlot, nullptr);
}

void CZuAudioDevice::ResetOverrideFX(ZuUInt32 in_uSlot) {
  CZuSIS* p = m_sisOwner.GetGlobalSIS();
  if (!p) return;
  // Copies the authored effect back over this one slot; the override set stays, with its other
  // slots as they were. An authored slot that is absent or has ID 0 gives a false share-set flag.
  if (!WriteOverride(*p, in_uSlot, m_effectSlots.GetFXID(in_uSlot), [&] {
        const ZuEffectSlots* pSlots = m_effectSlots.GetSlots();
        const ZuEffectSlot* pSlot = pSlots ? pSlots->Get(in_uSlot) : nullptr;
        return pSlot && pSlot->id != 0 && pSlot->bShareSet;
      }()))
    return;
  BeforeEffectsUpdate();
  UpdateFX(in_uSlot, nullptr);
}

void CZuAudioDevice::UpdateFX(ZuUInt32 in_uSlot, CZuRegisteredObj*) { CZuLEngine::UpdateDeviceFX(m_FXID, ID(), in_uSlot); }

void CZuAudioDevice::UpdateBypass() {
  // With neither layer present there is no bypass state to send.
  if (!m_effectSlots.GetSlots() && !m_sisOwner.GetGlobalSIS()) return;
  const ZuEffectSlots& slots = GetEffectSlots();
  CZuLEngine::UpdateDeviceBypassAll(m_FXID, ID(), slots.GetBypassAll());
  for (const ZuEffectSlot& s : slots) CZuLEngine::UpdateDeviceBypassFX(m_FXID, ID(), s.slot, s.bBypass);
}

CZuAudioDevice* CZuAudioDevice::Find(ZuUniqueID in_shareSetID) {
  return g_pIndex ? g_pIndex->GetPtrAndAddRef<CZuAudioDevice>(in_shareSetID) : nullptr;
}

bool CZuAudioDevice::FindSinkPlugin(ZuUniqueID in_shareSetID, ZuPluginID& out_pluginKey) {
  CZuAudioDevice* p = Find(in_shareSetID);
  if (!p) return false;
  // Copied before Release, since the reference from Find may be the last one keeping the object
  // alive.
  out_pluginKey = p->GetFXID();
  p->Release();
  return true;
}
