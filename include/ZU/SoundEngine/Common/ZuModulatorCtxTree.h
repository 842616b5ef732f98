// The running contexts of one modulator by scope: the key trie of game-sync values with one context
// reference as the node value.
#pragma once

#include "ZU/SoundEngine/Common/ZuRTPCKeyTree.h"

class CZuModulatorCtx;

struct ZuModTreeValue {
  CZuModulatorCtx* pCtx = nullptr;  // one reference, held by the tree
};

typedef ZuRTPCKeyTree<ZuModTreeValue> ZuModulatorCtxTree;
