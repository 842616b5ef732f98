// The audio thread's side of the records that change nodes: an effect placed in a node's or bus's
// slot, a mixer (nothing yet), and property values set for one game object.
#pragma once

class CZuMsgDispatch;

void ZuSetNodeMsgHandlers(CZuMsgDispatch& io_dispatch);
