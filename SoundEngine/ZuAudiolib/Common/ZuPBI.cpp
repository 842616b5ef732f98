#include "SoundEngine/ZuAudiolib/Common/ZuPBI.h"

#include "SoundEngine/ZuAudiolib/Common/ZuFxBase.h"

void CZuPBI::GetFX(ZuUInt32 in_uSlot, ZuFXDesc& out_desc) const {
  out_desc.Reset();
  if (in_uSlot >= kMaxFXSlots) return;
  out_desc.pFx = m_apFX[in_uSlot];
  if (out_desc.pFx) out_desc.pFx->AddRef();
  out_desc.iBypassed = m_aiFXBypass[in_uSlot];
}

// Records the voice it reached.
void CZuPBI::ProcessCommand(ActionParams&) { ZuSeamCalls::Record("CZuPBI::ProcessCommand", (ZuUInt64)(ZuUIntPtr)this); }
