// An object whose state storage always exists, for owners that only watch some of the hooks.
#pragma once

#include "ZU/SoundEngine/Common/ZuStateAware.h"

namespace ZuTest {

struct StateStorageOwner : public CZuStateAware {
  // Chunks leave their groups before the storage goes.
  ~StateStorageOwner() override {
    TermStateAware();
    props.Term();
  }
  StatePropertyArray* GetStateProperties() override { return &props; }
  StateGroupChunkList* GetStateChunks() override { return &chunks; }
  bool EnsureStateData() override { return true; }
  bool HaveStateData() const override { return true; }
  StatePropertyArray props;
  StateGroupChunkList chunks;
};

}  // namespace ZuTest
