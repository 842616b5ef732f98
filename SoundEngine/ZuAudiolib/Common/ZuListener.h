// Seam: stands in for the listener component until listeners exist; the frame's start only records
// itself.
#pragma once

class CZuListener {
 public:
  static void OnBeginFrame();
};
