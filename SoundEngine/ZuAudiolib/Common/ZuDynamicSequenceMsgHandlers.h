// The audio thread's side of the dynamic-sequence records: open, transport commands and seeks.
// What a record holds is released by the dispatcher after its handler.
#pragma once

class CZuMsgDispatch;

void ZuSetDynamicSequenceMsgHandlers(CZuMsgDispatch& io_dispatch);
