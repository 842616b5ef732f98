// The bus that receives auxiliary sends (user-defined, game-defined, rooms and reflections). A bus
// in every respect but its category, which makes it always a mixing bus: sends need a stage to
// mix into.
#pragma once

#include "SoundEngine/ZuAudiolib/Common/ZuBus.h"

class CZuAuxBus : public CZuBus {
 public:
  // Null when out of memory.
  static CZuAuxBus* Create(ZuUniqueID in_id = 0);
  // Sets the bus category flag (a bus or an aux bus always has it).
  ZURESULT Init();
  ZuNodeCategory NodeCategory() override { return ZuNodeCategory_AuxBus; }

 private:
  explicit CZuAuxBus(ZuUniqueID in_id) : CZuBus(in_id) {}
};
