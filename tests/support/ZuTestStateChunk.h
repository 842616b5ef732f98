// The state chunk of a node, bus or effect item: state properties, then groups in decreasing ID,
// each with its states in increasing ID and their property values.
#pragma once

#include <stdint.h>

#include <utility>
#include <vector>

#include "support/ZuTestByteWriter.h"

namespace ZuTest {

struct StatePropertySpec {
  uint32_t id;
  uint8_t accum;  // ZuRtpcAccum
  uint8_t inDb;
};
struct StateSpec {
  uint32_t id;
  std::vector<std::pair<uint16_t, float>> values;  // by increasing property ID
};
struct StateGroupChunkSpec {
  uint32_t group;
  uint8_t syncType;
  std::vector<StateSpec> states;
};

// The fields in the order given: tests write malformed chunks with it too.
inline std::vector<uint8_t> StateChunk(const std::vector<StatePropertySpec>& in_props,
                                       const std::vector<StateGroupChunkSpec>& in_groups) {
  ByteWriter w;
  w.VarU32((uint32_t)in_props.size());
  for (const StatePropertySpec& p : in_props) w.VarU32(p.id).U8(p.accum).U8(p.inDb);
  w.VarU32((uint32_t)in_groups.size());
  for (const StateGroupChunkSpec& g : in_groups) {
    w.U32(g.group).U8(g.syncType).VarU32((uint32_t)g.states.size());
    for (const StateSpec& s : g.states) {
      w.U32(s.id).U16((uint32_t)s.values.size());
      for (const auto& v : s.values) w.U16(v.first);
      for (const auto& v : s.values) w.F32(v.second);
    }
  }
  return w.Data();
}

}  // namespace ZuTest
