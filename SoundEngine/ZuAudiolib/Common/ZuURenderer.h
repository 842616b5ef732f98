// Seam: stands in for the renderer of playback instances until playback exists; its calls only
// record themselves, and its initialisation brings up the lower engine as the real one does.
#pragma once

#include "ZU/SoundEngine/Common/ZuActionParams.h"
#include "ZU/SoundEngine/Common/ZuResult.h"

class CZuUsageSlot;
class CZuSoundBase;
class CZuSource;

class CZuURenderer {
 public:
  // Initialises the lower engine; its result.
  static ZURESULT Init();
  // Terminates the lower engine.
  static void Term();
  // Voices playing a bank being unloaded stop without fade; voices reading game media let go of it.
  static void StopAllUsingThisSlot(CZuUsageSlot* in_pSlot);
  static void DropAllUsingMedia(const void* in_pMedia);
  static void GarbageCollectActiveNodes();
  static void PerformContextNotif();
  // Applies a global stop, pause or resume to every active node and playing instance.
  static void ProcessCommandAnyNode(ActionParams& in_params);
  // The same for every node and instance that the request's exception list does not cover.
  static void ProcessCommandAnyNodeExcept(ActionParamsExcept& in_params);
  // A sound's play request: recorded as "CZuURenderer::Play" with the source; m_playResult.
  static ZURESULT Play(CZuSoundBase* in_pSound, CZuSource* in_pSource);
  static ZURESULT m_playResult;
  // The bus graph is being changed: limiter lists are not re-collected while it is set.
  static void SetBusInvalid(bool in_bInvalid);
};
