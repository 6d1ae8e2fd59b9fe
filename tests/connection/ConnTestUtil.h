// Helpers shared by the connection tests.
#pragma once

#include "connection/BlockingSocket.h"
#include "support/Wait.h"
#include "connection/IPGlue.h"
#include "core/AppLog.h"
#include "core/Bytes.h"
#include "support/TestEnv.h"

#include <chrono>
#include <string>
#include <thread>

// The full message of the CBlockingSocketException that f throws.
template <class F>
std::string ThrownMessage(F f) {
  try {
    f();
  } catch (CBlockingSocketException* e) {
    std::string m = WxToBytes(e->GetErrorMessage());
    e->Delete();
    return m;
  }
  return "<nothing thrown>";
}

// Waits until every session object (and so every session thread) has ended.
inline bool WaitForSessionsToEnd(int milliseconds = kPatienceMs) {
  return WaitUntil([] { return CIPGlue::GetLiveCount() == 0; }, milliseconds);
}

inline std::string AppLogText() { return ReadFileBytes(AppLogPath()); }

inline long MillisSince(std::chrono::steady_clock::time_point t0) {
  return (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
      .count();
}
