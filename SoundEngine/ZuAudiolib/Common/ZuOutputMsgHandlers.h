// The audio thread's side of the output records (volume, add, remove, capture start/stop, markers,
// panning rule, speaker angles): each handler applies its record to the output manager or a device.
#pragma once

class CZuMsgDispatch;

void ZuSetOutputMsgHandlers(CZuMsgDispatch& io_dispatch);
