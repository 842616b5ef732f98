/*
 * Shares one continuation list among the children that a node plays for a single request, so that
 * playback goes on with it only when its last count is given up. m_listContParameters maps each
 * such list to its count. PlayChildOfMany hands a sole child the enclosing list itself, while each
 * of several children gets a new list whose item names this node and the enclosing list.
 * PlayAndContinueAlternateMultiPlay later draws on the same count through ContGetList and
 * continues only when that returns the list.
 */
#include "ZU/SoundEngine/Common/ZuMultiPlayNode.h"

#include "SoundEngine/ZuAudiolib/Common/ZuNodeCalls.h"
#include "SoundEngine/ZuAudiolib/Common/ZuPathManager.h"
#include "ZU/SoundEngine/Common/ZuContinuationList.h"
#include "ZU/SoundEngine/Common/ZuInitialSoundParams.h"

namespace {

bool IsContinuousRequest(const ZuPBIParams& in_params) {
  return in_params.ePBIType != ZuPBIParams::PBI && in_params.pContinuousParams;
}

}  // namespace

// Takes two separate holds: a reference that keeps the list alive for this object's lifetime, and
// a count on the node. m_bCounted tells whether the second one succeeded.
SafeContinuationList::SafeContinuationList(ZuPBIParams& in_params, CZuMultiPlayNode* in_pNode)
    : m_pBackup(nullptr), m_bCounted(false) {
  if (!IsContinuousRequest(in_params) || !in_params.pContinuousParams->pContList) return;
  m_pBackup = in_params.pContinuousParams->pContList;
  m_pBackup->AddRef();
  m_bCounted = in_pNode->ContRefList(m_pBackup) == ZU_Success;
}

// Drops only the reference; the count on the node stays until ContGetList, ContUnrefList or Term
// removes it.
SafeContinuationList::~SafeContinuationList() {
  if (m_pBackup) m_pBackup->Release();
}

// Copies the request except for its continuation list, which starts null and is filled in by the
// caller. The copy points at this object's own m_pathInfo, so it must not be used after this
// object is gone.
ZuContParamsAndPath::ZuContParamsAndPath(const ZuContParams* in_pFrom)
    : m_continuousParams{nullptr, nullptr, nullptr, 0, &m_pathInfo}, m_pPath(nullptr) {
  if (!in_pFrom) return;
  m_continuousParams.pPlayStopTransition = in_pFrom->pPlayStopTransition;
  m_continuousParams.pPauseResumeTransition = in_pFrom->pPauseResumeTransition;
  m_continuousParams.ulPauseCount = in_pFrom->ulPauseCount;
  if (!in_pFrom->pPathInfo) return;
  m_pathInfo = *in_pFrom->pPathInfo;
  // A path nobody claimed may go at any time: without the claim the copy carries none.
  if (m_pathInfo.pPBPath && g_pPathManager && g_pPathManager->AddPotentialUser(m_pathInfo.pPBPath) == ZU_Success)
    m_pPath = m_pathInfo.pPBPath;
  else
    m_pathInfo.pPBPath = nullptr;
}

// The list set by the caller is owned here, so whoever fills pContList must pass over a reference.
ZuContParamsAndPath::~ZuContParamsAndPath() {
  if (m_pPath && g_pPathManager) g_pPathManager->RemovePotentialUser(m_pPath);
  m_pPath = nullptr;
  if (m_continuousParams.pContList) m_continuousParams.pContList->Release();
  m_continuousParams.pContList = nullptr;
}

ZURESULT CZuMultiPlayNode::Init() {
  const ZuNodeCategory eCategory = NodeCategory();
  m_bIsBusCategory = eCategory == ZuNodeCategory_Bus || eCategory == ZuNodeCategory_AuxBus;
  return ZU_Success;
}

// One Release per entry, whatever its count, because ContRefList takes a single reference when it
// creates the entry.
void CZuMultiPlayNode::Term() {
  // Lists still held here would outlive their holders otherwise.
  for (ZuUInt32 i = 0; i < m_listContParameters.Length(); ++i) m_listContParameters[i].key->Release();
  m_listContParameters.Term();
}

ZURESULT CZuMultiPlayNode::ContRefList(CZuContinuationList* in_pList) {
  bool bExists = false;
  ContParam* p = m_listContParameters.Set(in_pList, bExists);
  if (!p) return ZU_Fail;
  if (!bExists) {
    in_pList->AddRef();
    p->uRefCount = 0;
  }
  ++p->uRefCount;
  return ZU_Success;
}

void CZuMultiPlayNode::RemoveContParam(CZuContinuationList* in_pList) {
  m_listContParameters.Unset(in_pList);
  // Last: the list may hold the last reference on this node through a multi-play item.
  in_pList->Release();
}

// With a count of 3, two calls only lower it and return null; the third removes the entry and
// returns the list, or null if the node plays continuously. A returned list carries a reference
// that the caller must release.
CZuContinuationList* CZuMultiPlayNode::ContGetList(CZuContinuationList* in_pList) {
  ContParam* p = m_listContParameters.Exists(in_pList);
  if (!p) return nullptr;
  if (p->uRefCount > 1) {
    --p->uRefCount;
    return nullptr;
  }
  CZuContinuationList* pResult = nullptr;
  if (!IsContinuousPlayback()) {
    pResult = in_pList;
    // Taken before RemoveContParam, whose Release could otherwise be the last one.
    pResult->AddRef();
  }
  RemoveContParam(in_pList);
  return pResult;
}

// Gives up a count without asking for the list; an unknown list counts as success.
ZURESULT CZuMultiPlayNode::ContUnrefList(CZuContinuationList* in_pList) {
  ContParam* p = m_listContParameters.Exists(in_pList);
  if (!p) return ZU_Success;
  if (p->uRefCount > 1)
    --p->uRefCount;
  else
    RemoveContParam(in_pList);
  return ZU_Success;
}

ZURESULT CZuMultiPlayNode::AddMultiplayItem(ZuContParamsAndPath& io_path, ZuPBIParams& io_childParams,
                                            const SafeContinuationList& in_safe) {
  ZuContParams& cont = io_path.m_continuousParams;
  if (!cont.pContList) cont.pContList = CZuContinuationList::Create();
  CZuContinueListItem* pItem = cont.pContList ? cont.pContList->m_listItems.AddLast() : nullptr;
  // Each failure path nulls the pointer after releasing it, or the destructor of io_path would
  // release the list again.
  if (!pItem) {
    if (cont.pContList) cont.pContList->Release();
    cont.pContList = nullptr;
    return ZU_InsufficientMemory;
  }
  CZuContinuationList* pEnclosing = in_safe.Get();
  // Counted before the item names it: an item whose list goes lets go of a count it must hold.
  if (pEnclosing && ContRefList(pEnclosing) != ZU_Success) {
    cont.pContList->m_listItems.RemoveLast();
    cont.pContList->Release();
    cont.pContList = nullptr;
    return ZU_InsufficientMemory;
  }
  pItem->m_pAlternateContList = pEnclosing;
  pItem->m_pMultiPlayNode = this;
  const ZuContParams* pRequestCont = io_childParams.pContinuousParams;
  const CZuContinuationList* pRequestList = pRequestCont ? pRequestCont->pContList : nullptr;
  if (pRequestList && !pRequestList->m_listItems.IsEmpty())
    pItem->m_LoopingInfo = pRequestList->m_listItems[0].m_LoopingInfo;
  else
    pItem->m_LoopingInfo = ZuLoop{1, 0, 0};
  return ZU_Success;
}

ZURESULT CZuMultiPlayNode::PlayAndContinueAlternateMultiPlay(ZuPBIParams& in_params) {
  ZuPBIParams params;
  params.ePBIType = in_params.ePBIType;
  params.pInstigator = in_params.pInstigator;
  params.pGameObj = in_params.pGameObj;
  params.userParams.Init(in_params.userParams.CustomParam(), in_params.userParams.PlayingID());
  params.playHistory = in_params.playHistory;
  params.pInitialSoundParams = in_params.pInitialSoundParams;
  params.delayParams = in_params.delayParams;

  ZuContParamsAndPath path(in_params.pContinuousParams);
  CZuContinuationList* pRequestList = in_params.pContinuousParams ? in_params.pContinuousParams->pContList : nullptr;
  path.m_continuousParams.pContList = pRequestList ? ContGetList(pRequestList) : nullptr;
  // Null here means that other counts remain, that the node plays continuously, or that the list
  // is unknown or absent; nothing is played then.
  if (!path.m_continuousParams.pContList) return ZU_Fail;
  params.pContinuousParams = &path.m_continuousParams;
  return PlayAndContinueAlternate(params);
}

ZURESULT CZuMultiPlayNode::PlayChildOfMany(CZuParameterNodeBase* in_pChild, ZuPBIParams& in_params,
                                           ZuUInt32 in_uChildren, const SafeContinuationList& in_safe) {
  ZuPBIParams child;
  ZuCopyChildRequest(child, in_params);
  ZuInitialSoundParams initial;
  if (in_params.pInitialSoundParams) {
    // The child gets its own copy, so changes made while it plays do not reach its siblings'
    // request.
    initial.DoCopy(*in_params.pInitialSoundParams);
    child.pInitialSoundParams = &initial;
  }
  if (in_params.ePBIType == ZuPBIParams::PBI || !in_params.pContinuousParams) return ZuNodePlay(in_pChild, child);
  ZuContParamsAndPath path(in_params.pContinuousParams);
  ZURESULT r = ZU_Success;
  if (in_uChildren == 1) {
    CZuContinuationList* pList = in_params.pContinuousParams->pContList;
    path.m_continuousParams.pContList = pList ? ContGetList(pList) : nullptr;
  } else {
    r = AddMultiplayItem(path, child, in_safe);
  }
  if (r != ZU_Success) return r;
  // path and initial are locals that the request points to, so they must live until ZuNodePlay
  // returns.
  child.pContinuousParams = &path.m_continuousParams;
  return ZuNodePlay(in_pChild, child);
}
