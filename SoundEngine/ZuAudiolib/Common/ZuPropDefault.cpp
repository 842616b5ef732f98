/*
 * Supplies the default value of each property as a constant table indexed by property ID, with
 * floats and integers sharing one union.
 */
#include "ZU/SoundEngine/Common/ZuPropBundle.h"

namespace {
constexpr ZuPropValue F(ZuReal32 in_f) { return ZuPropValue{in_f}; }
// Integer defaults by bit pattern: the union's first member is the float.
ZuPropValue I(ZuInt32 in_i) {
  ZuPropValue v;
  v.iValue = in_i;
  return v;
}
}  // namespace

// The place in the list is the property ID, so an inserted or dropped value shifts the defaults
// after it. In the row 24-31 the fourth value, 96, belongs to ID 27.
const ZuPropValue g_ZuPropDefault[ZuPropID_NUM] = {
    F(0), F(0), F(0), F(0), F(0), F(0), F(50), F(1),             // 0-7
    F(0), F(0), F(0), F(0), F(0), F(0), F(0), F(0),              // 8-15
    F(0), F(0), F(0), F(0), F(0), F(0), F(0), F(0),              // 16-23
    F(0), F(0), F(0), F(96), F(16), F(1), F(12), I(0),           // 24-31
    I(0), F(1), F(0), F(0), F(0), F(0), F(0), F(0),              // 32-39
    F(0), F(0), F(100), F(0), F(0), F(0), F(0), F(0),            // 40-47
    F(0), F(0), F(0), F(0), F(0), F(0), F(0), F(0),              // 48-55
    F(-10), I(0), I(0), F(100), F(0), F(0), F(0), F(200),        // 56-63
    F(0), F(0), F(0), F(0), F(0), F(0), I(1), I(1),              // 64-71
    F(0), I(1), I(7), I(60), I(1), I(0), I(127), I(0),           // 72-79
    I(127), I(0xFFFF), F(0), F(0), I(1), I(0),                   // 80-85
};
