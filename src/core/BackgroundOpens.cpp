#include "core/BackgroundOpens.h"

#include <wx/log.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {
// Stopped when the program ends; only the opening threads' waits give way.
std::atomic<bool> g_opensCancelled{false};
thread_local bool t_openingThread = false;

struct COpeningThreads {
  std::mutex mtx;
  std::condition_variable idle;
  std::vector<std::thread> threads;  // joined once none runs
  int running = 0;
};
// Never destroyed: the program's end waits for the threads before it ends.
COpeningThreads& Opening() {
  static COpeningThreads* opening = new COpeningThreads;
  return *opening;
}

void RunOpen(const std::function<void()>& job) {
  t_openingThread = true;
  if (!g_opensCancelled) {
    try {
      job();
    } catch (...) {
      wxLogError("An attempt to open a file failed unexpectedly.");
    }
  }
  COpeningThreads& o = Opening();
  std::lock_guard<std::mutex> l(o.mtx);
  if (--o.running == 0) o.idle.notify_all();
}
}  // namespace

void OpenInBackground(std::function<void()> job) {
  COpeningThreads& o = Opening();
  std::lock_guard<std::mutex> l(o.mtx);
  // Threads whose jobs ended are done with, or end without the lock.
  if (o.running == 0) {
    for (std::thread& t : o.threads) t.join();
    o.threads.clear();
  }
  ++o.running;
  // Each on its own: a viewer watched for its first moments never holds
  // the next file's opening.
  o.threads.emplace_back(RunOpen, std::move(job));
}

bool BackgroundOpensStopped() { return t_openingThread && g_opensCancelled.load(); }

void WaitForBackgroundOpens(bool cancel) {
  COpeningThreads& o = Opening();
  std::vector<std::thread> ended;
  {
    std::unique_lock<std::mutex> l(o.mtx);
    if (cancel) g_opensCancelled = true;
    o.idle.wait(l, [&] { return o.running == 0; });
    ended.swap(o.threads);
  }
  for (std::thread& t : ended) t.join();
  g_opensCancelled = false;
}
