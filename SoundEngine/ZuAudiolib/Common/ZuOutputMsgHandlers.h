// The audio thread's side of the output records (volume, add, remove, capture start/stop, markers):
// each handler applies its record to the output manager.
#pragma once

class CZuMsgDispatch;

void ZuSetOutputMsgHandlers(CZuMsgDispatch& io_dispatch);
