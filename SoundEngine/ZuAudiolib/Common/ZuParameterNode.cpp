/*
 * Fills a node's playback settings from bank data and keeps minimum and maximum ranges beside the
 * property values of its base class. Loading runs the base reader and then the ranges on the same
 * cursor, so the calls must follow the order of the data. The override queries combine the node's
 * flags, its parent link and its output bus. The analysis, loudness and envelope setters notify
 * just when the value changes.
 */
#include "ZU/SoundEngine/Common/ZuParameterNode.h"

#include "ZU/SoundEngine/Common/Zu3DAutomationParams.h"

CZuParameterNode::CZuParameterNode()
    : m_eCurVirtualQueueBehavior(0), m_eVirtualQueueBehavior(0), m_eBelowThresholdBehavior(0),
      m_bOverrideAnalysis(false), m_bNormalizeLoudness(false), m_bEnableEnvelope(false) {}

CZuParameterNode::CZuParameterNode(ZuUniqueID in_id, bool in_bIsBus) : CZuParameterNode() {
  m_key = in_id;
  m_bIsBusCategory = in_bIsBus;
}

CZuParameterNode::~CZuParameterNode() {
  if (m_p3DAutomationParams) m_p3DAutomationParams->FreePathInfo();
  m_ranges.RemoveAll();
}

ZURESULT CZuParameterNode::PlayInternal(ZuPBIParams&) { return ZU_NotImplemented; }
void CZuParameterNode::UnmuteAllObj(CZuRegisteredObj*) {}

// Reads m_eCurVirtualQueueBehavior, so that must be set first. One behavior forces the queue to
// elapsed time; any other brings the configured queue behavior back.
void CZuParameterNode::SetBelowThresholdBehavior(ZuBelowThresholdBehavior in_eBehavior) {
  m_eBelowThresholdBehavior = in_eBehavior & 0xF;
  m_eVirtualQueueBehavior = in_eBehavior == ZuBelowThresholdBehavior_KillIfOneShotElseVirtual
                                ? (ZuUInt8)ZuVirtualQueueBehavior_FromElapsedTime
                                : (ZuUInt8)m_eCurVirtualQueueBehavior;
}

ZURESULT CZuParameterNode::SetInitialParams(ZuReadCursor& io_cur) {
  ZURESULT r = CZuParameterNodeBase::SetInitialParams(io_cur);
  if (r != ZU_Success) return r;
  r = m_ranges.SetInitialParams(io_cur);
  // A read error keeps its code, so callers can tell a truncated bank from other failures, which
  // all become ZU_Fail.
  if (r == ZU_Success || r == ZU_BankReadError) return r;
  return ZU_Fail;
}

ZURESULT CZuParameterNode::SetAdvSettingsParams(ZuReadCursor& io_cur) {
  const ZuUInt8 bits = io_cur.U8();
  const ZuUInt8 queue = io_cur.U8();
  const ZuUInt16 maxInstances = io_cur.U16();
  const ZuUInt8 belowThreshold = io_cur.U8();
  const ZuUInt8 hdr = io_cur.U8();
  // All six fields are read before the first is applied, so truncated data leaves the node as it
  // was.
  if (!io_cur.Ok()) return ZU_BankReadError;

  m_bIsGlobalLimit = (bits & 0x04) != 0;
  // The field holds 10 bits: a larger limit becomes the largest one, never "no limit".
  m_u16MaxNumInstance = maxInstances > 1023 ? 1023 : maxInstances;
  m_eCurVirtualQueueBehavior = queue & 0x7;
  m_eVirtualQueueBehavior = queue & 0x7;
  m_bOverrideAnalysis = (hdr & 0x02) != 0;
  m_bNormalizeLoudness = (hdr & 0x04) != 0;
  m_bEnableEnvelope = (hdr & 0x08) != 0;
  // For example, bits of 0x0B select kill newest, virtual voices over the limit and ignoring the
  // parent's limit, while the limit stays per game object.
  SetMaxReachedBehavior((bits & 0x01) != 0);
  SetOverLimitBehavior((bits & 0x02) != 0);
  SetBelowThresholdBehavior((ZuBelowThresholdBehavior)(belowThreshold & 0xF));
  const bool bIgnoreParent = (bits & 0x08) != 0;
  if (bIgnoreParent != m_bIgnoreParentMaxNumInst) {
    // The flag decides whether the parents' limits apply to a voice, so voices leave the limiters
    // they joined under the old value before it flips.
    ClearLimiters();
    m_bIgnoreParentMaxNumInst = bIgnoreParent;
  }
  m_bIsVVoicesOptOverrideParent = (bits & 0x10) != 0;
  SetOverrideHdrEnvelope((hdr & 0x01) != 0);
  return ZU_Success;
}

// Without a parent there is nothing to inherit from, so the aux and reflection groups count as
// overridden. Properties 13 to 15 depend on the node's own bus alone: on a top node without a bus,
// 14 still gives false while 9 gives true.
bool CZuParameterNode::ParamOverriden(ZuRtpcPropID in_eProp) const {
  if (in_eProp < 8 || in_eProp > 26) return false;
  const bool bTop = m_pParentNode == nullptr;
  if (in_eProp == 12 || in_eProp == 24 || in_eProp == 25) return IsOverridden(kOverrideGameAux) || bTop;
  if (in_eProp >= 13 && in_eProp <= 15) return m_pBusOutputNode != nullptr;
  if (in_eProp == 26) return IsOverridden(kOverrideReflections) || bTop;
  return IsOverridden(kOverrideUserAux) || bTop;
}

// Uses the groups of ParamOverriden but answers true outside its range: property 5 gives true here
// and false there, and 26 notifies whatever the reflection override is.
bool CZuParameterNode::ParamMustNotify(ZuRtpcPropID in_eProp) const {
  if (in_eProp > 25 || in_eProp < 8) return true;
  const bool bTop = m_pParentNode == nullptr;
  if (in_eProp == 12 || in_eProp == 24 || in_eProp == 25) return IsOverridden(kOverrideGameAux) || bTop;
  if (in_eProp >= 13 && in_eProp <= 15) return m_pBusOutputNode != nullptr;
  return IsOverridden(kOverrideUserAux) || bTop;
}

bool CZuParameterNode::IsOrIsChildOf(const CZuParameterNodeBase* in_pNode) const {
  bool bBusChecked = false;
  for (const CZuParameterNodeBase* p = this; p; p = p->m_pParentNode) {
    if (p == in_pNode) return true;
    if (!bBusChecked && p->m_pBusOutputNode) {
      // The nearest bus on the way up is the one that takes the output, so buses set on higher
      // ancestors are not asked.
      bBusChecked = true;
      if (p->m_pBusOutputNode->BusIsOrIsChildOf(in_pNode)) return true;
    }
  }
  return false;
}

namespace {
template <class Ranges>
void SetRange(Ranges& io_ranges, ZuPropID in_eProp, ZuPropValue in_min, ZuPropValue in_max) {
  RANGED_MODIFIERS<ZuPropValue>* r = io_ranges.FindProp(in_eProp);
  // Compared as raw bits, which suits both kinds of value. A zero range makes no new entry, but an
  // existing one is zeroed so that the old range stops applying.
  if (in_min.iValue == 0 && in_max.iValue == 0) {
    if (r) r->m_min = r->m_max = in_min;
    return;
  }
  if (!r) r = io_ranges.AddZuProp(in_eProp);
  // If no entry could be added the range is dropped, while the base class has already stored the
  // value.
  if (r) {
    r->m_min = in_min;
    r->m_max = in_max;
  }
}
}  // namespace

void CZuParameterNode::SetZuProp(ZuPropID in_eProp, ZuReal32 in_fValue, ZuReal32 in_fMin, ZuReal32 in_fMax) {
  CZuParameterNodeBase::SetZuProp(in_eProp, in_fValue, in_fMin, in_fMax);
  ZuPropValue lo, hi;
  lo.fValue = in_fMin;
  hi.fValue = in_fMax;
  // -0.f counts as 0 as well.
  if (in_fMin == 0.f) lo.iValue = 0;
  if (in_fMax == 0.f) hi.iValue = 0;
  SetRange(m_ranges, in_eProp, lo, hi);
}

void CZuParameterNode::SetZuProp(ZuPropID in_eProp, ZuInt32 in_iValue, ZuInt32 in_iMin, ZuInt32 in_iMax) {
  CZuParameterNodeBase::SetZuProp(in_eProp, in_iValue, in_iMin, in_iMax);
  ZuPropValue lo, hi;
  lo.iValue = in_iMin;
  hi.iValue = in_iMax;
  SetRange(m_ranges, in_eProp, lo, hi);
}

void CZuParameterNode::SetOverrideAnalysis(bool in_bOn) {
  if (m_bOverrideAnalysis == in_bOn) return;
  m_bOverrideAnalysis = in_bOn;
  RecalcNotification(false, false);
}

void CZuParameterNode::SetNormalizeLoudness(bool in_bOn) {
  if (m_bNormalizeLoudness == in_bOn) return;
  m_bNormalizeLoudness = in_bOn;
  RecalcNotification(false, false);
}

void CZuParameterNode::SetEnableEnvelope(bool in_bOn) {
  if (m_bEnableEnvelope == in_bOn) return;
  m_bEnableEnvelope = in_bOn;
  RecalcNotification(false, false);
}
