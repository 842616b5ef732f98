// A bus instance of the lower engine: the mixing node of one (bus, device, game object), with its
// input connections (owned by their sources), its depth in the graph and the marks the graph and the
// bus sort keep on it.
#pragma once

#include "SoundEngine/ZuAudiolib/SoftwarePipeline/ZuVPLMixBusNode.h"
#include "ZU/SoundEngine/Common/ZuListBare.h"

struct ZuListBareNextInput {
  template <class T>
  static T*& Get(T* in_pItem) {
    return in_pItem->pNextInput;
  }
};

// A bus instance's inputs, linked through each connection's pNextInput and pPrevInput (the
// connections are owned by their sources). The back link makes a removal O(1): every voice that ends
// leaves a bus that may have hundreds of inputs.
class ZuInputConnections : private ZuListBare<ZuMixConnection, ZuListBareNextInput> {
  typedef ZuListBare<ZuMixConnection, ZuListBareNextInput> Base;

 public:
  using Base::Begin;
  using Base::begin;
  using Base::End;
  using Base::end;
  using Base::First;
  using Base::IsEmpty;
  using Base::Iterator;
  using Base::Last;
  using Base::Length;

  void AddLast(ZuMixConnection* in_pItem);
  // ZU_Fail when the connection is not in this list.
  ZURESULT Remove(ZuMixConnection* in_pItem);
  ZURESULT RemoveFirst() { return Remove(First()); }
};

class ZuVPL : public CZuVPLMixBusNode {
 public:
  typedef ZuInputConnections InputConnections;

  ZuVPL()
      : m_iDepth(-1),
        m_bIsHDR(false),
        m_bOnSortPath(false),
        m_bReferenced(false),
        m_bExpMode(false),
        m_bNeedsConnectionReeval(false) {
    m_bIsABus = true;
    m_pOwner = this;
  }
  // Every output connection goes, then every input connection is removed from its source.
  ~ZuVPL();

  // The mixing node for the context's configuration (from the bus, the parent or the device), then,
  // with a parent, a direct connection to it. ZU_Fail without the context's device or a usable
  // configuration; ZU_InsufficientMemory when the connection cannot be made.
  ZURESULT Init(ZU::CZuBusCtx&& io_busCtx, ZuVPL* in_pParent);

  // Each input's source removes its connection into this instance.
  void DisconnectAllInputs();
  bool HasInputs() const { return !m_inputs.IsEmpty(); }
  // No output connection, and the bus has no output bus (or there is no bus and a device is named).
  bool IsTopLevelNode() const;

  InputConnections m_inputs;
  ZuInt32 m_iDepth;
  bool m_bIsHDR;
  bool m_bOnSortPath;  // on the bus sort's current path
  bool m_bReferenced;  // kept alive this frame
  bool m_bExpMode;
  bool m_bNeedsConnectionReeval;
};
