// Seam: stands in for the MIDI device manager until interactive music exists: a singleton made by
// Create and freed by Destroy, from the sound engine's category, recording both.
#pragma once

class CZuMidiDeviceMgr {
 public:
  // The singleton, made on the first call; null when it cannot be allocated.
  static CZuMidiDeviceMgr* Create();
  // Frees the singleton and clears it.
  static void Destroy();

  static CZuMidiDeviceMgr* m_pMidiMgr;
};
