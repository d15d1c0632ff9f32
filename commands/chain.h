// The request chain: every continuation first tests its abort code.
#pragma once

#include "frame/requests.h"

// A step continuation: cancelled, end the command; else ask the next thing.
static inline int32_t NextOrEnd(int32_t abort, const DataReq* next) {
  if (abort != 0) return CmdEnd();
  return ReqData(next);
}
