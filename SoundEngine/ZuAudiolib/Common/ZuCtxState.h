// The lower engine's reports on a voice.
#pragma once

enum ZuCtxState {
  CtxStateStop = 0,
  CtxStatePause = 1,
  CtxStateResume = 2,
  CtxStatePlay = 3,
  CtxStateToDestroy = 4,
};

enum ZuCtxDestroyReason {
  CtxDestroyReasonFinished = 0,
  CtxDestroyReasonPlayFailed = 1,
};
