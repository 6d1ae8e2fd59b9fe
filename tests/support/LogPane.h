// The log monitor as the main frame meets it: the texts it posts, collected
// in order, and a way to change the logs between two of its passes.
#pragma once

#include "core/AppContext.h"
#include "core/LogMon.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/event.h>

#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

class LogPane : public wxEvtHandler {
 public:
  LogPane() { Bind(wxEVT_THREAD, &LogPane::OnLog, this, ID_LOGMON_THREAD_MSG); }
  // The monitor is stopped and gone before the pane it posts to.
  ~LogPane() { Stop(); }

  // Starts a monitor that posts here, with a short pause between passes.
  bool Follow(unsigned intervalMs = 20) {
    m_mon = new CLogMon(this, intervalMs);
    if (m_mon->IsStarted()) return true;
    delete m_mon;
    m_mon = nullptr;
    return false;
  }
  // Asks the monitor to stop and waits until it can touch nothing more.
  bool Stop() {
    if (m_mon) m_mon->Shutdown();
    m_mon = nullptr;
    return WaitStopped();
  }
  // Waits until no monitor runs: one asked to stop can touch nothing more.
  static bool WaitStopped() {
    return WaitUntil([] { return !CLogMon::m_bIsRunning; });
  }
  // Appends `bytes` to the log at `path` (made when missing), as a writer of
  // the log does.
  static void Append(const wxString& path, const std::string& bytes) {
    int h = ::open(path.fn_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(h, 0);
    ASSERT_EQ(::write(h, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    ::close(h);
  }

  // Pumps the posts until the condition holds.
  bool WaitFor(const std::function<bool()>& cond, int ms = kPatienceMs) {
    return WaitUntil(cond, ms, [] { wxTheApp->ProcessPendingEvents(); });
  }
  // Until `n` texts have come.
  bool WaitForTexts(size_t n) {
    return WaitFor([&] { return texts.size() >= n; });
  }
  wxString All() const {
    wxString all;
    for (const wxString& t : texts) all += t;
    return all;
  }

  // Runs f while no pass of any monitor runs (a pass holds the monitors'
  // lock throughout): what f does to the logs, the next pass sees as a whole.
  static void BetweenPasses(const std::function<void()>& f) {
    wxCriticalSectionLocker lock(g_cs_InitLogFlags);
    f();
  }

  std::vector<wxString> texts;

 private:
  void OnLog(wxThreadEvent& ev) { texts.push_back(ev.GetString()); }
  CLogMon* m_mon = nullptr;
};
