// Seam: what buses need of classes still to be built, recorded: the primary output device (none
// until output devices exist), the audio manager's pending-action list for the delayed duck action
// (until event posting exists; tests run the queued actions as their time comes), and the mute
// notification of background music (until mute items and override sets exist).
#pragma once

#include "ZU/SoundEngine/Common/ZuResult.h"
#include "ZU/SoundEngine/Common/ZuTypes.h"

class CZuAction;
class CZuBus;
class ZuDevice;

namespace ZuBusSeams {

// Stands for CZuOutputMgr::GetPrimaryDevice: null.
ZuDevice* GetPrimaryDevice();
// Stands for CZuAudioMgr::EnqueueOrExecuteAction with no game object: keeps a reference on the
// action. ZU_Fail when s_bRefuseEnqueue is set (or out of memory).
ZURESULT EnqueueOrExecuteAction(CZuAction* in_pAction, ZuInt32 in_iDelaySamples);
// Executes up to in_uMax queued actions in order and releases them; returns how many ran.
ZuUInt32 RunQueuedActions(ZuUInt32 in_uMax = 0xFFFFFFFFu);
// Releases the queued actions without running them.
void DropQueuedActions();
ZuUInt32 NumQueuedActions();
// The delay of the queued action at in_uIndex.
ZuInt32 QueuedDelay(ZuUInt32 in_uIndex);
extern bool s_bRefuseEnqueue;

// Stands for CZuBus::MuteNotification with the background-music item of the bus.
void BackgroundMusicMuteNotification(CZuBus& in_bus, ZuReal32 in_fRatio);

}  // namespace ZuBusSeams
