/*
 * Keeps the modulator contexts a voice follows as a linked list, one item per context, and
 * computes gains and buffer lists from their transforms. An item holds a reference and a voice
 * count on its context from AddModulationSource until Term, which returns both through LetGo. The
 * queries share ForEachXfrm, which filters transforms by property, and read either the context's
 * live output or the last value it kept. CZuModulatorData owns one reference to such a list, and
 * CZuModCtxRefContainer holds contexts under the same two counts without transforms.
 */
#include "SoundEngine/ZuAudiolib/Common/ZuModulatorPBIData.h"

#include <math.h>

#include <new>

#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuModulator.h"
#include "ZU/SoundEngine/Common/ZuModulatorCtx.h"
#include "ZU/SoundEngine/Common/ZuParameterNodeBase.h"

namespace {

// Allocation, construction, the range test in Term and destruction all use this number, so they
// must keep agreeing on it.
constexpr ZuUInt32 kPrealloc = 4;

// Undoes one AddRef and AddVoice pair. The voice count goes first, because Release may drop the
// last reference.
void LetGo(CZuModulatorCtx* in_pCtx) {
  in_pCtx->RemoveVoice();
  in_pCtx->Release();
}

// IDs of 64 and above are never in a set; shifting a 64-bit value that far would be undefined.
// Example: a set of 0x20 contains ID 5 only.
bool InSet(ZuModulatorPropSet in_props, ZuUInt32 in_id) { return in_id < 64 && ((in_props >> in_id) & 1u); }

}  // namespace

ZURESULT CZuModulatorPBIData::Init() {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, kPrealloc * sizeof(ZuModCtxParams));
  if (!p) return ZU_InsufficientMemory;
  // m_bBlockInline stays false on this path, so Term frees the block by itself.
  UseBlock(static_cast<ZuModCtxParams*>(p));
  return ZU_Success;
}

void CZuModulatorPBIData::UseBlock(ZuModCtxParams* in_pBlock) {
  m_pBlock = in_pBlock;
  // Runs backwards so that the free list ends up in address order and item 0 is handed out first.
  for (ZuUInt32 i = kPrealloc; i-- > 0;) {
    ZuModCtxParams* it = ::new (&m_pBlock[i]) ZuModCtxParams();
    it->pNextItem = m_pFree;
    m_pFree = it;
  }
}

namespace {
// Rounds the object size up to the items' alignment, a power of two. Example: size 52 with
// alignment 8 gives (52 + 7) & ~7 = 56.
constexpr size_t kItemsAt = (sizeof(CZuModulatorPBIData) + alignof(CZuModulatorPBIData::ZuModCtxParams) - 1) &
                            ~(alignof(CZuModulatorPBIData::ZuModCtxParams) - 1);
}  // namespace

CZuModulatorPBIData* CZuModulatorPBIData::CreateWithItems() {
  void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, kItemsAt + kPrealloc * sizeof(ZuModCtxParams));
  if (!p) return nullptr;
  CZuModulatorPBIData* d = ::new (p) CZuModulatorPBIData();
  d->UseBlock(reinterpret_cast<ZuModCtxParams*>(static_cast<char*>(p) + kItemsAt));
  // Tells Term that the block is part of this object's allocation and must not be freed
  // separately.
  d->m_bBlockInline = true;
  return d;
}

// Uses up the preallocated items first, then allocates one at a time. Term tells the two kinds
// apart by address.
CZuModulatorPBIData::ZuModCtxParams* CZuModulatorPBIData::NewItem() {
  ZuModCtxParams* p = m_pFree;
  if (p) {
    m_pFree = p->pNextItem;
  } else {
    void* mem = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(ZuModCtxParams));
    if (!mem) return nullptr;
    p = ::new (mem) ZuModCtxParams();
  }
  p->pNextItem = nullptr;
  p->pCtx = nullptr;
  p->bUseBuffer = false;
  return p;
}

ZURESULT CZuModulatorPBIData::AddModulationSource(CZuModulatorCtx* in_pCtx, const ZuModulatorTriggerParams& in_params,
                                                  const ZuModulatorProviderInfo& in_provider) {
  ZuModCtxParams* pItem = m_pFirst;
  while (pItem && pItem->pCtx != in_pCtx) pItem = pItem->pNextItem;
  // A context already listed keeps its item and its counts; only its transforms may grow below.
  if (!pItem) {
    pItem = NewItem();
    if (!pItem) return ZU_Fail;
    if (m_pLast) m_pLast->pNextItem = pItem;
    else m_pFirst = pItem;
    m_pLast = pItem;
    pItem->pCtx = in_pCtx;
    in_pCtx->AddRef();
    in_pCtx->AddVoice();
  }
  if (in_provider.pXfrmProvider) {
    // The length before the call shows whether the provider added anything. The context's buffer
    // user count rises once per item: a first call going from 0 to 2 transforms counts, a second
    // going from 2 to 3 does not.
    const ZuUInt32 before = pItem->paramXfrms.Length();
    in_provider.pXfrmProvider->GetModulatorParamXfrms(pItem->paramXfrms, in_pCtx->Modulator()->ID(), in_params.pPbi);
    if (!pItem->bUseBuffer && pItem->paramXfrms.Length() > before) {
      pItem->bUseBuffer = true;
      ++in_pCtx->m_iBufferUserCount;
    }
  }
  return ZU_Success;
}

bool CZuModulatorPBIData::HasModulationSource(const CZuModulatorCtx* in_pCtx) const {
  for (ZuModCtxParams* p = m_pFirst; p; p = p->pNextItem)
    if (p->pCtx == in_pCtx) return true;
  return false;
}

void CZuModulatorPBIData::TriggerRelease(ZuUInt32 in_uFrameOffset) {
  for (ZuModCtxParams* p = m_pFirst; p; p = p->pNextItem)
    if (p->pCtx) p->pCtx->TriggerRelease(in_uFrameOffset);
}

void CZuModulatorPBIData::Pause() {
  for (ZuModCtxParams* p = m_pFirst; p; p = p->pNextItem) {
    CZuModulatorCtx* c = p->pCtx;
    if (!c) continue;
    ++c->m_iPausedCount;
    // The context lets go of its output only when all its voices are paused: with two voices the
    // first Pause leaves it and the second reaches 2 >= 2. The value is saved first, because
    // readers fall back to m_fLastOutput once m_pOutput is null. Global contexts are left alone.
    if (c->Scope() != ZuModulatorScope_Global && c->m_iPausedCount >= c->m_iVoiceCount && c->m_pOutput) {
      c->m_fLastOutput = c->m_pOutput->m_fOutput;
      c->m_pOutput = nullptr;
    }
  }
}

// Must match an earlier Pause, as it only lowers the count. The output pointer is not restored
// here; until it is set again, queries use the saved value.
void CZuModulatorPBIData::Resume() {
  for (ZuModCtxParams* p = m_pFirst; p; p = p->pNextItem)
    if (p->pCtx) --p->pCtx->m_iPausedCount;
}

// Calls in_f once per matching transform, not per context, so a context with two matching
// transforms is visited twice. Counting and filling use this same walk and therefore see the same
// order.
template <class F>
void CZuModulatorPBIData::ForEachXfrm(ZuModulatorPropSet in_props, F in_f) const {
  for (ZuModCtxParams* p = m_pFirst; p; p = p->pNextItem) {
    if (!p->pCtx) continue;
    for (ZuUInt32 i = 0; i < p->paramXfrms.Length(); ++i)
      if (InSet(in_props, p->paramXfrms[i].m_rtpcParamID)) in_f(*p->pCtx, p->paramXfrms[i]);
  }
}

namespace {
// A context without an output or buffer at the moment counts as a gain instead, even if it wants a
// buffer.
bool IsAudioRate(const CZuModulatorCtx& in_c) {
  return in_c.m_uBufferSizeNeeded && in_c.m_pOutput && in_c.m_pOutput->m_pBuffer;
}
ZuReal32 CurrentOf(const CZuModulatorCtx& in_c) { return in_c.m_pOutput ? in_c.m_pOutput->m_fOutput : in_c.m_fLastOutput; }
}  // namespace

void CZuModulatorPBIData::GetNumAutomatedModulators(ZuModulatorPropSet in_props, ZuUInt32& out_uBuffers,
                                                    ZuUInt32& out_uGains) const {
  out_uBuffers = out_uGains = 0;
  ForEachXfrm(in_props, [&](const CZuModulatorCtx& c, const ZuModulatorParamXfrm&) {
    if (IsAudioRate(c)) ++out_uBuffers;
    else ++out_uGains;
  });
}

// On entry io_uXfrms and io_uGains are the capacities of the arrays, on return the numbers
// written. GetNumAutomatedModulators gives the sizes needed for the same set.
void CZuModulatorPBIData::GetBufferList(ZuModulatorPropSet in_props, ZuModulatorXfrm* out_pXfrms,
                                        ZuModulatorGain* out_pGains, ZuReal32** out_ppBuffers, ZuUInt32& io_uXfrms,
                                        ZuUInt32& io_uGains) const {
  const ZuUInt32 maxX = io_uXfrms, maxG = io_uGains;
  ZuUInt32 nx = 0, ng = 0;
  ForEachXfrm(in_props, [&](const CZuModulatorCtx& c, const ZuModulatorParamXfrm& x) {
    if (IsAudioRate(c)) {
      if (nx >= maxX) return;  // dropped, not turned into a gain
      out_pXfrms[nx].m_fOffset = x.m_fOffset;
      out_pXfrms[nx].m_fScale = x.m_fScale;
      // The samples are not copied: the list points into the context's own output buffer.
      out_ppBuffers[nx] = c.m_pOutput->m_pBuffer;
      ++nx;
    } else if (ng < maxG) {
      // A ramp from the previous output to the current one. Example: scale -0.5 and offset 1, with
      // the output going from 0 to 1, give 1 to 0.5.
      out_pGains[ng].fStart = x.m_fScale * c.m_fLastOutput + x.m_fOffset;
      out_pGains[ng].fEnd = x.m_fScale * CurrentOf(c) + x.m_fOffset;
      ++ng;
    }
  });
  io_uXfrms = nx;
  io_uGains = ng;
}

// Multiplies the gains of all matching transforms, so gains of 0.5 and 0.8 give 0.4, and no match
// gives 1. It reads the last output, even for contexts that have a buffer.
ZuReal32 CZuModulatorPBIData::GetCtrlRateOutput(ZuModulatorPropSet in_props) const {
  ZuReal32 g = 1.f;
  ForEachXfrm(in_props, [&](const CZuModulatorCtx& c, const ZuModulatorParamXfrm& x) {
    g *= x.m_fScale * c.m_fLastOutput + x.m_fOffset;
  });
  return g;
}

ZuReal32 CZuModulatorPBIData::GetPeakOutput(ZuModulatorPropSet in_props) const {
  ZuReal32 g = 1.f;
  ForEachXfrm(in_props, [&](const CZuModulatorCtx& c, const ZuModulatorParamXfrm& x) {
    // Uses the peak while there is an output, otherwise the value kept from before.
    g *= x.m_fScale * (c.m_pOutput ? c.m_pOutput->m_fPeak : c.m_fLastOutput) + x.m_fOffset;
  });
  return g;
}

// Drops the transforms but keeps the items with their references and voice counts. Clearing
// bUseBuffer lets a later AddModulationSource count the buffer user again.
void CZuModulatorPBIData::ClearModulationSources() {
  for (ZuModCtxParams* p = m_pFirst; p; p = p->pNextItem) {
    if (p->bUseBuffer && p->pCtx) --p->pCtx->m_iBufferUserCount;
    p->bUseBuffer = false;
    p->paramXfrms.RemoveAll();
  }
}

void CZuModulatorPBIData::RemovePbiRefs(const CZuPBI* in_pVoice) {
  if (!in_pVoice) return;
  for (ZuModCtxParams* p = m_pFirst; p; p = p->pNextItem) {
    CZuModulatorCtx* c = p->pCtx;
    if (!c) continue;
    // A game object context lists several voices, so only this one is erased; a voice context
    // names a single voice in its key and is flagged instead. Other scopes are not touched.
    if (c->Scope() == ZuModulatorScope_GameObject) {
      // Every entry of the voice: a voice triggered twice is listed twice.
      for (ZuUInt32 i = c->m_PBIs.Length(); i-- > 0;)
        if (c->m_PBIs[i] == in_pVoice) c->m_PBIs.Erase(i);
    } else if (c->Scope() == ZuModulatorScope_Voice && c->m_rtpcKey.pPBI == in_pVoice) {
      c->m_bIsPBIValid = false;
    }
  }
}

// The container takes its own reference and voice count for each context, so it may outlive this
// list.
void CZuModulatorPBIData::GetModulatorCtxs(ZuModulatorScope in_eScope, CZuModCtxRefContainer& out_ctxs) const {
  for (ZuModCtxParams* p = m_pFirst; p; p = p->pNextItem)
    if (p->pCtx && p->pCtx->Scope() == in_eScope) out_ctxs.AddModulatorCtx(p->pCtx);
}

ZuUInt32 CZuModulatorPBIData::Release() {
  // The count is kept in a local because the object may be gone by the return.
  const ZuUInt32 n = --m_uRef;
  if (n == 0) {
    this->~CZuModulatorPBIData();
    ZU::MemoryMgr::Free(ZuMemID_Object, this);
  }
  return n;
}

void CZuModulatorPBIData::Term() {
  ZuModCtxParams* p = m_pFirst;
  m_pFirst = m_pLast = nullptr;
  // Items inside the block must not be freed one by one; only those NewItem allocated separately
  // are.
  auto inBlock = [this](ZuModCtxParams* in_p) { return m_pBlock && in_p >= m_pBlock && in_p < m_pBlock + kPrealloc; };
  while (p) {
    ZuModCtxParams* next = p->pNextItem;
    if (CZuModulatorCtx* c = p->pCtx) {
      p->pCtx = nullptr;
      // Done before LetGo, after which the context may no longer exist.
      if (p->bUseBuffer) --c->m_iBufferUserCount;
      LetGo(c);
    }
    p->paramXfrms.Term();
    if (!inBlock(p)) {
      p->~ZuModCtxParams();
      ZU::MemoryMgr::Free(ZuMemID_Object, p);
    }
    p = next;
  }
  while (ZuModCtxParams* f = m_pFree) {
    m_pFree = f->pNextItem;
    if (!inBlock(f)) {
      f->~ZuModCtxParams();
      ZU::MemoryMgr::Free(ZuMemID_Object, f);
    }
  }
  if (m_pBlock) {
    // The block's items are destroyed last, since both lists above run through them. Clearing
    // m_pBlock then makes another Term, such as the destructor's, find nothing to do.
    for (ZuUInt32 i = 0; i < kPrealloc; ++i) m_pBlock[i].~ZuModCtxParams();
    if (!m_bBlockInline) ZU::MemoryMgr::Free(ZuMemID_Object, m_pBlock);
    m_pBlock = nullptr;
  }
}

// ---- holder

ZURESULT CZuModulatorData::AllocData() {
  // Safe to repeat: an existing list is kept with its sources.
  if (m_pData) return ZU_Success;
  // One allocation for the list and its first items: a voice's first trigger is on the audio thread.
  m_pData = CZuModulatorPBIData::CreateWithItems();
  return m_pData ? ZU_Success : ZU_Fail;
}

void CZuModulatorData::ReleaseData(const CZuPBI* in_pVoice) {
  if (!m_pData) return;
  CZuModulatorPBIData* p = m_pData;
  m_pData = nullptr;
  // Must come before Release, which may free the list. If someone else still holds it, its
  // contexts live on, but they no longer refer to this voice.
  p->RemovePbiRefs(in_pVoice);
  p->Release();
}

// ---- container

CZuModCtxRefContainer::~CZuModCtxRefContainer() {
  Release();
  m_Ctx.Term();
}

void CZuModCtxRefContainer::Release() {
  for (ZuUInt32 i = 0; i < m_Ctx.Length(); ++i) LetGo(m_Ctx[i]);
  m_Ctx.RemoveAll();
}

ZURESULT CZuModCtxRefContainer::DoCopy(const CZuModCtxRefContainer& in_other) {
  // Room for all entries is reserved first, so a shortage of memory shows before any context is
  // added. Existing entries stay; the assignment operator empties the container beforehand.
  if (m_Ctx.ReserveExtra(in_other.m_Ctx.Length()) != ZU_Success) return ZU_InsufficientMemory;
  for (ZuUInt32 i = 0; i < in_other.m_Ctx.Length(); ++i) AddModulatorCtx(in_other.m_Ctx[i]);
  return ZU_Success;
}

void CZuModCtxRefContainer::AddModulatorCtx(CZuModulatorCtx* in_pCtx) {
  // The counts are raised only for a stored entry, so Release later returns exactly what was
  // taken. A context that does not fit is left out without notice.
  if (!m_Ctx.AddLast(in_pCtx)) return;
  in_pCtx->AddRef();
  in_pCtx->AddVoice();
}

bool CZuModCtxRefContainer::HasModulatorCtx(const CZuModulatorCtx* in_pCtx) const {
  for (ZuUInt32 i = 0; i < m_Ctx.Length(); ++i)
    if (m_Ctx[i] == in_pCtx) return true;
  return false;
}
