// A trie over the six fields of a scope key, one level per field, with one value slot per node. The
// values of game syncs (16-bit item indexes) and the running contexts of modulators both live in one.
// Children of a level are kept sorted by their field, compared as unsigned words: the "any" value of
// references and IDs (0) sorts first and the one of MIDI channel and note (0xFF) last.
#pragma once

#include "ZU/SoundEngine/Common/ZuArray.h"
#include "ZU/SoundEngine/Common/ZuMemoryMgr.h"
#include "ZU/SoundEngine/Common/ZuRTPCKey.h"

#include <new>

// Field access by level: 1 game object, 2 playing ID, 3 MIDI target, 4 MIDI channel, 5 MIDI note,
// 6 voice.
namespace ZuRTPCKeyLevels {
constexpr int kNumLevels = 6;

inline ZuUIntPtr GetInvalidMidiCh() { return ZU_INVALID_MIDI_CHANNEL; }
inline ZuUIntPtr GetInvalidMidiNote() { return ZU_INVALID_MIDI_NOTE; }

inline ZuUIntPtr Any(int in_level) {
  return in_level == 4 ? GetInvalidMidiCh() : in_level == 5 ? GetInvalidMidiNote() : 0;
}

inline ZuUIntPtr Field(const ZuRTPCKey& in_key, int in_level) {
  switch (in_level) {
    case 1: return (ZuUIntPtr)in_key.pGameObj;
    case 2: return in_key.playingID;
    case 3: return in_key.midiTargetID;
    case 4: return in_key.midiChannel;
    case 5: return in_key.midiNote;
    default: return (ZuUIntPtr)in_key.pPBI;
  }
}

inline void SetField(ZuRTPCKey& io_key, int in_level, ZuUIntPtr in_field) {
  switch (in_level) {
    case 1: io_key.pGameObj = (CZuRegisteredObj*)in_field; break;
    case 2: io_key.playingID = (ZuPlayingID)in_field; break;
    case 3: io_key.midiTargetID = (ZuUniqueID)in_field; break;
    case 4: io_key.midiChannel = (ZuMidiChannelNo)in_field; break;
    case 5: io_key.midiNote = (ZuMidiNoteNo)in_field; break;
    default: io_key.pPBI = (CZuPBI*)in_field; break;
  }
}

inline bool IsAny(const ZuRTPCKey& in_key, int in_level) { return Field(in_key, in_level) == Any(in_level); }

// The level of the key's last field that is not any; 0 for the global key.
inline int Depth(const ZuRTPCKey& in_key) {
  for (int l = kNumLevels; l > 0; --l)
    if (!IsAny(in_key, l)) return l;
  return 0;
}

// Every field from in_level down is any.
inline bool AnyFrom(const ZuRTPCKey& in_key, int in_level) { return Depth(in_key) < in_level; }

inline void SetAnyFrom(ZuRTPCKey& io_key, int in_level) {
  for (int l = in_level; l <= kNumLevels; ++l) SetField(io_key, l, Any(l));
}

// The key's fields by level (1 to 6) and its depth, read once for a walk down the tree.
struct Fields {
  ZuUIntPtr f[kNumLevels + 1];
  int depth;
  explicit Fields(const ZuRTPCKey& in_key) {
    f[0] = 0;
    depth = 0;
    for (int l = 1; l <= kNumLevels; ++l) {
      f[l] = Field(in_key, l);
      if (f[l] != Any(l)) depth = l;
    }
  }
};

// in_key lies within in_scope: every field set in the scope has the same value in the key.
inline bool IsWithin(const ZuRTPCKey& in_key, const ZuRTPCKey& in_scope) {
  for (int l = 1; l <= kNumLevels; ++l)
    if (!IsAny(in_scope, l) && Field(in_scope, l) != Field(in_key, l)) return false;
  return true;
}
}  // namespace ZuRTPCKeyLevels

template <class T_VALUE>
class ZuRTPCKeyTree {
 public:
  struct Slot {
    T_VALUE value;
    bool bSet;
  };
  struct ZuRTPCKeyTreeNode;
  // A child of a node: its field and its node; at the voice level the child is a (voice, value) pair
  // and holds the slot itself.
  struct Child {
    ZuUIntPtr field;
    ZuRTPCKeyTreeNode* pNode;
    Slot slot;
  };
  // Most nodes have one child: it lives in the node, saving an allocation and a cache line per level.
  typedef ZuArray<Child, const Child&, ZuHybridAllocator<sizeof(Child), alignof(Child)>> Children;
  // Levels 0 (the root) to 4; a level-5 node (ZuRTPCKeyTreeLeaf) holds the voice-any value and the
  // voice pairs as its children.
  struct ZuRTPCKeyTreeNode {
    Slot slot;
    // Level 5 only: voice pairs whose value went, left in place so that retiring many voices does
    // not shift the array once per voice. At most half the pairs, and never all of them.
    ZuUInt32 uEmptyPairs = 0;
    Children children;
    bool IsEmpty() const { return !slot.bSet && children.IsEmpty(); }
    ZuUInt32 LiveChildren() const { return children.Length() - uEmptyPairs; }
  };
  typedef ZuRTPCKeyTreeNode ZuRTPCKeyTreeLeaf;

  ZuRTPCKeyTree() { m_root.slot.bSet = false; }
  ~ZuRTPCKeyTree() { Term([](T_VALUE&) {}); }

  // The value slot of the key, created with the node path (a new slot holds T_VALUE()). Null when out
  // of memory, with every node made on the way removed again. out_ppParent: the closest set slot above
  // the key on its path, or null.
  // out_pFirstNew: the level of the first node the path needed (depth + 1 when the path existed).
  T_VALUE* Set(const ZuRTPCKey& in_key, bool& out_bExists, T_VALUE** out_ppParent, int* out_pFirstNew = nullptr) {
    const ZuRTPCKeyLevels::Fields fields(in_key);
    const int depth = fields.depth;
    ZuRTPCKeyTreeNode* pNode = &m_root;
    T_VALUE* pParent = nullptr;
    Slot* pSlot = &m_root.slot;
    if (out_pFirstNew) *out_pFirstNew = depth + 1;
    for (int l = 1; l <= depth; ++l) {
      if (pNode->slot.bSet) pParent = &pNode->slot.value;
      const ZuUIntPtr f = fields.f[l];
      bool bFound;
      const ZuUInt32 pos = Search(pNode->children, f, bFound);
      if (bFound && l == ZuRTPCKeyLevels::kNumLevels && !pNode->children[pos].slot.bSet) {
        // An empty voice pair comes back into use, as a new one would have been made.
        --pNode->uEmptyPairs;
        if (out_pFirstNew && *out_pFirstNew > l) *out_pFirstNew = l;
      }
      if (!bFound) {
        if (out_pFirstNew && *out_pFirstNew > l) *out_pFirstNew = l;
        Child* c = pNode->children.Insert(pos);
        if (!c) return SetFailed(in_key);
        c->field = f;
        c->pNode = nullptr;
        c->slot.bSet = false;
        if (l < ZuRTPCKeyLevels::kNumLevels) {
          c->pNode = NewNode();
          if (!c->pNode) {
            pNode->children.Erase(pos);
            return SetFailed(in_key);
          }
        }
      }
      Child& c = pNode->children[pos];
      if (l == ZuRTPCKeyLevels::kNumLevels) {
        pSlot = &c.slot;
      } else {
        pNode = c.pNode;
        pSlot = &pNode->slot;
      }
    }
    out_bExists = pSlot->bSet;
    if (!pSlot->bSet) {
      pSlot->bSet = true;
      pSlot->value = T_VALUE();
    }
    if (out_ppParent) *out_ppParent = pParent;
    return &pSlot->value;
  }

  // The value that applies to the key, or null; the key becomes the key of the value found.
  T_VALUE* FindBestMatch(ZuRTPCKey& io_key) const {
    return BestMatch(const_cast<ZuRTPCKeyTreeNode*>(&m_root), 1, ZuRTPCKeyLevels::Depth(io_key), io_key);
  }

  // The value at exactly the key, or null. out_ppParent: the closest set value above it on its path;
  // out_pbChildren: whether the key's node has children.
  T_VALUE* FindExact(const ZuRTPCKey& in_key, T_VALUE** out_ppParent = nullptr, bool* out_pbChildren = nullptr) const {
    const ZuRTPCKeyLevels::Fields fields(in_key);
    const int depth = fields.depth;
    ZuRTPCKeyTreeNode* pNode = const_cast<ZuRTPCKeyTreeNode*>(&m_root);
    T_VALUE* pParent = nullptr;
    Slot* pSlot = &pNode->slot;
    bool bChildren = false;
    for (int l = 1; l <= depth; ++l) {
      if (pNode->slot.bSet) pParent = &pNode->slot.value;
      bool bFound;
      const ZuUInt32 pos = Search(pNode->children, fields.f[l], bFound);
      if (!bFound) return nullptr;
      Child& c = pNode->children[pos];
      if (l == ZuRTPCKeyLevels::kNumLevels) {
        pSlot = &c.slot;
        pNode = nullptr;
      } else {
        pNode = c.pNode;
        pSlot = &pNode->slot;
      }
    }
    if (pNode) bChildren = !pNode->children.IsEmpty();
    if (!pSlot->bSet) return nullptr;
    if (out_ppParent) *out_ppParent = pParent;
    if (out_pbChildren) *out_pbChildren = bChildren;
    return &pSlot->value;
  }

  // The level of the first node that clearing the key's value would prune (depth + 1: none). The
  // value must exist.
  int UnsetPrunesFrom(const ZuRTPCKey& in_key) const {
    const int depth = ZuRTPCKeyLevels::Depth(in_key);
    if (depth == 0) return 1;
    const ZuRTPCKeyTreeNode* path[ZuRTPCKeyLevels::kNumLevels];
    const ZuRTPCKeyTreeNode* pNode = &m_root;
    const int nodes = depth < ZuRTPCKeyLevels::kNumLevels ? depth : ZuRTPCKeyLevels::kNumLevels - 1;
    for (int l = 1; l <= nodes; ++l) {
      bool bFound;
      const ZuUInt32 pos = Search(pNode->children, ZuRTPCKeyLevels::Field(in_key, l), bFound);
      if (!bFound) return depth + 1;
      pNode = pNode->children[pos].pNode;
      path[l] = pNode;
    }
    int from;
    if (depth == ZuRTPCKeyLevels::kNumLevels) {
      from = depth;  // a voice pair always goes with its value
    } else {
      if (!path[depth]->children.IsEmpty()) return depth + 1;
      from = depth;
    }
    for (int l = from - 1; l >= 1; --l) {
      if (path[l]->slot.bSet || path[l]->LiveChildren() != 1) break;
      from = l;
    }
    return from;
  }

  // Every set value of the subtree at the node reached by the key's fields 1 to in_level (below 6), with
  // its key; nothing when that node does not exist.
  template <class Callback>
  void ForEachValueUnder(const ZuRTPCKey& in_path, int in_level, Callback in_cb) const {
    const ZuRTPCKeyTreeNode* pNode = &m_root;
    ZuRTPCKey key;
    for (int l = 1; l <= in_level; ++l) {
      const ZuUIntPtr f = ZuRTPCKeyLevels::Field(in_path, l);
      bool bFound;
      const ZuUInt32 pos = Search(pNode->children, f, bFound);
      if (!bFound) return;
      pNode = pNode->children[pos].pNode;
      ZuRTPCKeyLevels::SetField(key, l, f);
    }
    Visit(pNode, in_level, key, in_cb);
  }

  // Clears the value at the key (in_onRemove(value) first) and prunes the nodes left empty. False when
  // the key had no value.
  template <class OnRemove>
  bool UnsetIf(const ZuRTPCKey& in_key, OnRemove in_onRemove) {
    T_VALUE* p = FindExact(in_key);
    if (!p) return false;
    in_onRemove(*p);
    // The slot may have moved if in_onRemove changed the tree; find it again.
    Slot* pSlot = reinterpret_cast<Slot*>(FindExact(in_key));
    if (pSlot) pSlot->bSet = false;
    Prune(in_key);
    return true;
  }
  bool Unset(const ZuRTPCKey& in_key) {
    return UnsetIf(in_key, [](T_VALUE&) {});
  }

  // Removes every value within the key, except the global value and the values under the any game
  // object; in_onRemove(value) is called for each, before it goes.
  template <class OnRemove>
  void UnsetMatchingIfNotGlobal(const ZuRTPCKey& in_key, OnRemove in_onRemove) {
    WalkMatching(in_key, in_onRemove, true);
    if (m_root.IsEmpty()) m_root.children.Term();
  }
  // Calls in_cb(value) for every value that UnsetMatchingIfNotGlobal would remove.
  template <class Callback>
  void _ForEachMatching(const ZuRTPCKey& in_key, Callback in_cb) {
    WalkMatching(in_key, in_cb, false);
  }

  // Every set value in tree order (root first, then depth first in ascending field order), with its key.
  template <class Callback>
  void ForEachValue(Callback in_cb) const {
    ZuRTPCKey key;
    Visit(&m_root, 0, key, in_cb);
  }

  bool IsEmpty() const { return m_root.IsEmpty(); }

  // Frees every node; in_onRemove(value) is called for each value first.
  template <class OnRemove>
  void Term(OnRemove in_onRemove) {
    if (m_root.slot.bSet) in_onRemove(m_root.slot.value);
    m_root.slot.bSet = false;
    FreeChildren(m_root, 0, in_onRemove);
  }

 private:
  ZuRTPCKeyTree(const ZuRTPCKeyTree&) = delete;
  ZuRTPCKeyTree& operator=(const ZuRTPCKeyTree&) = delete;

  static ZuUInt32 Search(const Children& in_children, ZuUIntPtr in_field, bool& out_bFound) {
    ZuUInt32 lo = 0, hi = in_children.Length();
    // Voices made one after another mostly come in ascending order, and most levels have one child:
    // at or past the last child, no search.
    if (hi && in_children[hi - 1].field <= in_field) {
      out_bFound = in_children[hi - 1].field == in_field;
      return out_bFound ? hi - 1 : hi;
    }
    while (lo < hi) {
      const ZuUInt32 mid = (lo + hi) / 2;
      if (in_children[mid].field < in_field)
        lo = mid + 1;
      else
        hi = mid;
    }
    out_bFound = lo < in_children.Length() && in_children[lo].field == in_field;
    return lo;
  }

  static ZuRTPCKeyTreeNode* NewNode() {
    void* p = ZU::MemoryMgr::Malloc(ZuMemID_Object, sizeof(ZuRTPCKeyTreeNode));
    if (!p) return nullptr;
    ZuRTPCKeyTreeNode* pNode = ::new (p) ZuRTPCKeyTreeNode();
    pNode->slot.bSet = false;
    return pNode;
  }
  // After voice pairs of the level-5 node lost their values (counted in uEmptyPairs): trailing empty
  // pairs go, and the array is compacted in one pass once more than half of it is empty.
  static void TidyPairs(ZuRTPCKeyTreeNode& io_leaf) {
    Children& v = io_leaf.children;
    while (!v.IsEmpty() && !v.Last()->slot.bSet) {
      v.RemoveLast();
      if (io_leaf.uEmptyPairs) --io_leaf.uEmptyPairs;
    }
    if (2ull * io_leaf.uEmptyPairs <= v.Length()) return;
    ZuUInt32 w = 0;
    for (ZuUInt32 r = 0; r < v.Length(); ++r) {
      if (!v[r].slot.bSet) continue;
      if (w != r) v[w] = v[r];
      ++w;
    }
    while (v.Length() > w) v.RemoveLast();
    io_leaf.uEmptyPairs = 0;
  }

  static void FreeNode(ZuRTPCKeyTreeNode* in_pNode) {
    in_pNode->children.Term();
    in_pNode->~ZuRTPCKeyTreeNode();
    ZU::MemoryMgr::Free(ZuMemID_Object, in_pNode);
  }

  T_VALUE* SetFailed(const ZuRTPCKey& in_key) {
    Prune(in_key);
    return nullptr;
  }

  // Removes the nodes of the key's path that hold no value and have no children, from the bottom up.
  void Prune(const ZuRTPCKey& in_key) {
    const ZuRTPCKeyLevels::Fields fields(in_key);
    const int depth = fields.depth;
    ZuRTPCKeyTreeNode* path[ZuRTPCKeyLevels::kNumLevels + 1];
    path[0] = &m_root;
    int reached = 0;
    for (int l = 1; l <= depth && l < ZuRTPCKeyLevels::kNumLevels; ++l) {
      bool bFound;
      const ZuUInt32 pos = Search(path[l - 1]->children, fields.f[l], bFound);
      if (!bFound || !path[l - 1]->children[pos].pNode) break;
      path[l] = path[l - 1]->children[pos].pNode;
      reached = l;
    }
    if (depth == ZuRTPCKeyLevels::kNumLevels && reached == depth - 1) {
      // A voice pair without value goes (in place first; see TidyPairs).
      ZuRTPCKeyTreeNode& leaf = *path[reached];
      bool bFound;
      const ZuUInt32 pos = Search(leaf.children, fields.f[depth], bFound);
      if (bFound && !leaf.children[pos].slot.bSet) {
        ++leaf.uEmptyPairs;
        TidyPairs(leaf);
      }
    }
    for (int l = reached; l > 0; --l) {
      if (!path[l]->IsEmpty()) break;
      bool bFound;
      Children& siblings = path[l - 1]->children;
      const ZuUInt32 pos = Search(siblings, fields.f[l], bFound);
      FreeNode(path[l]);
      siblings.Erase(pos);
    }
    if (m_root.IsEmpty()) m_root.children.Term();
  }

  // in_depth: the query's depth; the fields below the level being looked at are never rewritten
  // before they are looked at, so it holds all the way down.
  T_VALUE* BestMatch(ZuRTPCKeyTreeNode* in_pNode, int in_level, int in_depth, ZuRTPCKey& io_key) const {
    T_VALUE* pOwn = in_pNode->slot.bSet ? &in_pNode->slot.value : nullptr;
    if (in_depth < in_level) return pOwn;
    const ZuUIntPtr f = ZuRTPCKeyLevels::Field(io_key, in_level);
    Children& children = in_pNode->children;
    bool bFound;
    const ZuUInt32 pos = Search(children, f, bFound);
    if (in_level == ZuRTPCKeyLevels::kNumLevels) {
      // Only the exact voice; the voice-any value is this node's own.
      if (bFound && children[pos].slot.bSet) return &children[pos].slot.value;
    } else if (bFound) {
      if (T_VALUE* p = BestMatch(children[pos].pNode, in_level + 1, in_depth, io_key)) return p;
    } else if (f != ZuRTPCKeyLevels::Any(in_level)) {
      ZuRTPCKeyLevels::SetField(io_key, in_level, ZuRTPCKeyLevels::Any(in_level));
      // The any child sorts first or last.
      const bool bAnyLast = in_level == 4 || in_level == 5;
      if (!children.IsEmpty()) {
        Child& any = bAnyLast ? children[children.Length() - 1] : children[0];
        if (any.field == ZuRTPCKeyLevels::Any(in_level))
          if (T_VALUE* p = BestMatch(any.pNode, in_level + 1, in_depth, io_key)) return p;
      }
    }
    ZuRTPCKeyLevels::SetAnyFrom(io_key, in_level);
    return pOwn;
  }

  template <class F>
  void WalkMatching(const ZuRTPCKey& in_key, F& in_f, bool in_bRemove) {
    Children& objs = m_root.children;
    const ZuUIntPtr obj = ZuRTPCKeyLevels::Field(in_key, 1);
    for (ZuUInt32 i = objs.Length(); i-- > 0;) {
      if (objs[i].field == 0) continue;  // the any game object's values stay
      if (obj != 0 && objs[i].field != obj) continue;
      WalkNode(objs, i, 1, in_key, in_f, in_bRemove);
    }
  }

  // The child in_i of in_siblings, a node of level in_level.
  template <class F>
  void WalkNode(Children& in_siblings, ZuUInt32 in_i, int in_level, const ZuRTPCKey& in_key, F& in_f,
                bool in_bRemove) {
    ZuRTPCKeyTreeNode* pNode = in_siblings[in_i].pNode;
    if ((in_level == 5 || ZuRTPCKeyLevels::AnyFrom(in_key, in_level + 1)) && pNode->slot.bSet) {
      in_f(pNode->slot.value);
      if (in_bRemove) pNode->slot.bSet = false;
    }
    Children& children = pNode->children;
    const ZuUIntPtr q = ZuRTPCKeyLevels::Field(in_key, in_level + 1);
    const bool bAll = q == ZuRTPCKeyLevels::Any(in_level + 1);
    for (ZuUInt32 i = children.Length(); i-- > 0;) {
      if (!bAll && children[i].field != q) continue;
      if (in_level == 5) {
        if (!children[i].slot.bSet) continue;
        in_f(children[i].slot.value);
        if (in_bRemove) {
          children[i].slot.bSet = false;
          ++pNode->uEmptyPairs;
        }
      } else {
        WalkNode(children, i, in_level + 1, in_key, in_f, in_bRemove);
      }
    }
    if (in_level == 5 && in_bRemove) TidyPairs(*pNode);
    if (in_bRemove && pNode->IsEmpty()) {
      FreeNode(pNode);
      in_siblings.Erase(in_i);
    }
  }

  template <class Callback>
  static void Visit(const ZuRTPCKeyTreeNode* in_pNode, int in_level, ZuRTPCKey& io_key, Callback& in_cb) {
    if (in_pNode->slot.bSet) in_cb(static_cast<const ZuRTPCKey&>(io_key), in_pNode->slot.value);
    for (ZuUInt32 i = 0; i < in_pNode->children.Length(); ++i) {
      const Child& c = in_pNode->children[i];
      ZuRTPCKeyLevels::SetField(io_key, in_level + 1, c.field);
      if (in_level + 1 == ZuRTPCKeyLevels::kNumLevels) {
        if (c.slot.bSet) in_cb(static_cast<const ZuRTPCKey&>(io_key), c.slot.value);
      } else {
        Visit(c.pNode, in_level + 1, io_key, in_cb);
      }
      ZuRTPCKeyLevels::SetField(io_key, in_level + 1, ZuRTPCKeyLevels::Any(in_level + 1));
    }
  }

  template <class OnRemove>
  static void FreeChildren(ZuRTPCKeyTreeNode& io_node, int in_level, OnRemove& in_onRemove) {
    for (ZuUInt32 i = 0; i < io_node.children.Length(); ++i) {
      Child& c = io_node.children[i];
      if (in_level + 1 == ZuRTPCKeyLevels::kNumLevels) {
        if (c.slot.bSet) in_onRemove(c.slot.value);
        continue;
      }
      if (c.pNode->slot.bSet) in_onRemove(c.pNode->slot.value);
      FreeChildren(*c.pNode, in_level + 1, in_onRemove);
      FreeNode(c.pNode);
    }
    io_node.children.Term();
  }

  ZuRTPCKeyTreeNode m_root;
};
