// Shared pieces of the dialler tests: a fast clock, a recording owner in place
// of the server session, and a "Net.Ini" that points every device at loopback.
#pragma once

#include "connection/IPDialBase.h"
#include "connection/IPDialClock.h"
#include "core/AppContext.h"
#include "core/Registry.h"
#include "support/RecordingClock.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// One-second pauses last 50 ms, shorter ones a hundredth of their length.
// Waits for the peer keep their length: a wait is where a peer answers, and a
// machine whose every core is busy may take most of a second to. The pauses
// and waits asked for are recorded.
class FastClock : public RecordingClock {
 public:
  void Sleep(int ms) override {
    Record("sleep", ms);
    // The pause after connecting lets a banner arrive before it is discarded:
    // a test that sends one waits here until it is out, whatever the load.
    std::function<void()> f;
    {
      std::lock_guard<std::mutex> l(m_pauseMtx);
      f = m_onPause;
    }
    if (ms >= 1000 && f) f();
    CLinkClock::Sleep(ms >= 1000 ? ms / 20 : ms >= 100 ? ms / 100 : 1);
  }
  // Runs inside every pause of a second or more.
  void OnPause(std::function<void()> f) {
    std::lock_guard<std::mutex> l(m_pauseMtx);
    m_onPause = std::move(f);
  }

 private:
  std::mutex m_pauseMtx;
  std::function<void()> m_onPause;
};

struct DialFailure {
  std::string message;
};

// Stands in for the server session: records log lines; a thrown failure closes
// the device connection (as the session's clean-up would) and throws DialFailure.
class RecordingOwner : public CDialOwner {
 public:
  void Log(const wxString& text, const wxString&) override {
    std::lock_guard<std::mutex> l(m);
    lines.push_back(text.ToStdString());
  }
  [[noreturn]] void throwError(const char* message) override {
    CIPDialBase::CloseDeviceConnection();
    throw DialFailure{message};
  }
  [[noreturn]] void ThrowError(const wxString& message) override {
    throw DialFailure{message.ToStdString()};
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> l(m);
    return lines;
  }
  bool Has(const std::string& line) {
    for (const std::string& s : Lines())
      if (s == line) return true;
    return false;
  }
  bool AnyContains(const std::string& text) {
    for (const std::string& s : Lines())
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
  std::mutex m;
  std::vector<std::string> lines;
};

// Writes a "Net.Ini" whose modem and router entries name 127.0.0.1 and the
// given ports, with the given modem chats and connect time-out.
inline void WriteLoopbackNetIni(TestEnv& env, int modemPort, int routerPort,
                                const std::string& chat = "ATZ OK ATDT$dialno CONNECT",
                                const std::string& dischat = "+++ OK ATH OK", int conto = 3) {
  std::string ini =
      "[ISPS]\n0=Local Network\n1=Zenthar Lumbrik WiFi\n2=Zenthar Modem over IP\n3=Zenthar Dial-Up\n"
      "[HOSTS]\nmail.zenthar-sat.example=mail.zenthar-sat.example\n"
      "[BRISKO]\nproxy.zenthar-sat.example=proxy.zenthar-sat.example\n"
      "[Local Network]\nipproto=network\n"
      "[Zenthar Lumbrik WiFi]\nipproto=ccp\nipdialno=127.0.0.1\nipdialport=" +
      std::to_string(routerPort) + "\nipconto=" + std::to_string(conto) +
      "\n"
      "[Zenthar Modem over IP]\nipproto=at\nipdialno=127.0.0.1\nipdialport=" +
      std::to_string(modemPort) + "\ndialno=5551234\nipdialchat=" + chat + "\nipdischat=" + dischat +
      "\nipconto=" + std::to_string(conto) +
      "\n"
      "[Zenthar Dial-Up]\nipproto=ppp\ndialno=5550000\nusername=$identity\npassword=$password\n"
      "override=yes\nipconto=5\n";
  WriteFileBytes(env.Path("Net.Ini"), ini);
}

inline CRegistry* Reg() { return GetAppContext().GetTheRegistry(); }
