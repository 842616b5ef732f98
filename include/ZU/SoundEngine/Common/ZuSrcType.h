// Where a sound's source comes from.
#pragma once

enum ZuSrcType {
  SrcTypeNone = 0,
  SrcTypeFile = 1,
  SrcTypeModelled = 2,
  SrcTypeMemory = 3,
};
