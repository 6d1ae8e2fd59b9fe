#include "core/SubAccountCount.h"
#include <mutex>

namespace {
std::mutex g_mtx;
std::function<int()> g_counter;
}

void SetCrewSubAccountCounter(std::function<int()> counter) {
  std::lock_guard<std::mutex> lock(g_mtx);
  g_counter = std::move(counter);
}

int CountCrewSubAccounts() {
  std::function<int()> c;
  {
    std::lock_guard<std::mutex> lock(g_mtx);
    c = g_counter;
  }
  return c ? c() : 0;
}
