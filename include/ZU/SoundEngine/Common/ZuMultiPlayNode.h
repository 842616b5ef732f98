// The base of the containers that start several children for one play (switch, layer). When such a
// play is one item of a continuous playback, each child ends on its own, yet the enclosing playback
// must go on once, after the last child: each child gets a list of its own ending in a multi-play
// item that points back to the enclosing list, and the node counts per enclosing list how many
// holders are left.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuPBIParams.h"
#include "ZU/SoundEngine/Common/ZuParameterNode.h"
#include "ZU/SoundEngine/Common/ZuParentNode.h"
#include "ZU/SoundEngine/Common/ZuSmartPtr.h"
#include "ZU/SoundEngine/Common/ZuSortedKeyArray.h"

class CZuContinuationList;
class CZuMultiPlayNode;

// Keeps the request's continuation list alive during a multi-play node's play and counts the play
// as one of its holders.
class SafeContinuationList {
 public:
  SafeContinuationList(ZuPBIParams& in_params, CZuMultiPlayNode* in_pNode);
  ~SafeContinuationList();

  CZuContinuationList* Get() const { return m_pBackup; }
  // The play could not register as a holder: it must not let go of a count it does not hold.
  bool IsCounted() const { return m_bCounted; }

 private:
  SafeContinuationList(const SafeContinuationList&) = delete;
  SafeContinuationList& operator=(const SafeContinuationList&) = delete;

  CZuContinuationList* m_pBackup;  // one reference
  bool m_bCounted;
};

// The continuous parameters of one child, derived from the request's: same fades, path and pause
// count, a list of its own.
struct ZuContParamsAndPath {
  explicit ZuContParamsAndPath(const ZuContParams* in_pFrom);
  ~ZuContParamsAndPath();

  ZuContParams m_continuousParams;
  ZuPathInfo m_pathInfo;
  CZuPath* m_pPath;  // the path this copy is a potential user of

 private:
  ZuContParamsAndPath(const ZuContParamsAndPath&) = delete;
  ZuContParamsAndPath& operator=(const ZuContParamsAndPath&) = delete;
};

class CZuMultiPlayNode : public CZuActiveParent<CZuParameterNode> {
 public:
  // Bus category follows the node category (0 and 10 are buses).
  ZURESULT Init();
  void Term();

  // A node that answers true ends the enclosing continuous playback with it.
  virtual bool IsContinuousPlayback() { return false; }

  // One more holder of the list; ZU_Fail when the table cannot grow.
  ZURESULT ContRefList(CZuContinuationList* in_pList);
  // A holder is done with the list. The last holder gets it back (with a reference) unless this node
  // plays continuously; null otherwise.
  CZuContinuationList* ContGetList(CZuContinuationList* in_pList);
  // A holder lets go of the list without continuing it.
  ZURESULT ContUnrefList(CZuContinuationList* in_pList);

  // The child's list gets a multi-play item pointing back to the enclosing list, which the child
  // then holds. ZU_InsufficientMemory: the path's list is dropped and nothing is counted.
  ZURESULT AddMultiplayItem(ZuContParamsAndPath& io_path, ZuPBIParams& io_childParams,
                            const SafeContinuationList& in_safe);
  // A continuous play that played no child: the enclosing playback goes on with its next item.
  ZURESULT PlayAndContinueAlternateMultiPlay(ZuPBIParams& in_params);
  // Plays one of in_uChildren children for the request, with a copy of it (and of its initial sound
  // parameters). In a continuous request a single child takes the chain's list; each of several gets
  // a list of its own that continues the chain once, after the last.
  ZURESULT PlayChildOfMany(CZuParameterNodeBase* in_pChild, ZuPBIParams& in_params, ZuUInt32 in_uChildren,
                           const SafeContinuationList& in_safe);

  ZuUInt32 ContListHolders(CZuContinuationList* in_pList) const {
    const ContParam* p = m_listContParameters.Exists(in_pList);
    return p ? p->uRefCount : 0;
  }
  ZuUInt32 ContListCount() const { return m_listContParameters.Length(); }

 protected:
  explicit CZuMultiPlayNode(ZuUniqueID in_id) : CZuActiveParent<CZuParameterNode>(in_id, false) {}
  ~CZuMultiPlayNode() override { Term(); }

 private:
  struct ContParam {
    CZuContinuationList* key;  // one reference of the node's
    ZuUInt32 uRefCount;
  };
  struct ContParamLess {
    static bool Lesser(CZuContinuationList* a, CZuContinuationList* b) { return (ZuUIntPtr)a < (ZuUIntPtr)b; }
    static bool Equal(CZuContinuationList* a, CZuContinuationList* b) { return a == b; }
  };
  void RemoveContParam(CZuContinuationList* in_pList);

  ZuSortedKeyArray<CZuContinuationList*, ContParam, ZuArrayAllocatorNoAlign<ZuMemID_Object>,
                   ZuGetArrayKey<CZuContinuationList*, ContParam>, ZuGrowByPolicy_Proportional,
                   ZuDefaultMovePolicy<ContParam>, ContParamLess>
      m_listContParameters;
};
