// A clock of the link layers and server sockets for tests: it records every
// pause and every wait slice asked of it, in order, and can act inside a wait
// slice (a cancel from another thread lands there), so a test counts the
// waits themselves instead of timing them. Pauses and slices last as long as
// asked. It is the installed clock for as long as it lives.
#pragma once

#include "connection/IPDialClock.h"
#include "core/CancelFlag.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class RecordingClock : public CLinkClock {
 public:
  RecordingClock() { SetLinkClock(this); }
  ~RecordingClock() override { SetLinkClock(nullptr); }

  void Sleep(int ms) override {
    Record("sleep", ms);
    CLinkClock::Sleep(ms);
  }
  int WaitMs(int ms) override {
    Record("wait", ms);
    std::function<void()> f;
    {
      std::lock_guard<std::mutex> l(m_mtx);
      f = m_onWait;
    }
    if (f) f();
    return ms;
  }

  // "sleep 1000", "wait 100", ...: everything asked, in order.
  std::vector<std::string> Timeline() {
    std::lock_guard<std::mutex> l(m_mtx);
    return m_timeline;
  }
  // The pauses asked for, in milliseconds.
  std::vector<int> Sleeps() {
    std::lock_guard<std::mutex> l(m_mtx);
    return m_sleeps;
  }
  // The wait slices asked for so far.
  int Waits() {
    std::lock_guard<std::mutex> l(m_mtx);
    return m_waits;
  }
  // `f` runs at the start of every wait slice from now on, on the waiting thread.
  void OnWait(std::function<void()> f) {
    std::lock_guard<std::mutex> l(m_mtx);
    m_onWait = std::move(f);
  }
  // At the start of the first wait slice for which `when` holds, `flag` is set
  // from another thread, as a user's cancel is.
  void CancelWhen(std::function<bool()> when, std::atomic<bool>& flag) {
    CancelWith(std::move(when), [&flag] { flag = true; });
  }
  // The same for a session's flag, set for `why` as the Stop or the program's end sets it.
  void CancelWhen(std::function<bool()> when, t_CancelFlag& flag, t_CancelReason why) {
    CancelWith(std::move(when), [&flag, why] { flag.Cancel(why); });
  }
  // How many pauses and waits had been asked for when the cancel came (that
  // wait included); 0 before it.
  size_t CancelledAt() {
    std::lock_guard<std::mutex> l(m_mtx);
    return m_cancelledAt;
  }

 protected:
  void CancelWith(std::function<bool()> when, std::function<void()> cancel) {
    OnWait([this, when, cancel] {
      if (CancelledAt() || !when()) return;
      std::thread canceller(cancel);
      canceller.join();
      std::lock_guard<std::mutex> l(m_mtx);
      m_cancelledAt = m_timeline.size();
    });
  }
  void Record(const char* what, int ms) {
    std::lock_guard<std::mutex> l(m_mtx);
    m_timeline.push_back(std::string(what) + " " + std::to_string(ms));
    if (what[0] == 's') m_sleeps.push_back(ms);
    else ++m_waits;
  }

 private:
  std::mutex m_mtx;
  std::vector<std::string> m_timeline;
  std::vector<int> m_sleeps;
  int m_waits = 0;
  size_t m_cancelledAt = 0;
  std::function<void()> m_onWait;
};
