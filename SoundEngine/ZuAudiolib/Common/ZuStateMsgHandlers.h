// The audio thread's side of the state and trigger records.
#pragma once

class CZuMsgDispatch;

void ZuSetStateMsgHandlers(CZuMsgDispatch& io_dispatch);
