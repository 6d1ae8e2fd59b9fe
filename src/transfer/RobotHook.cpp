/*
 * Holds the single installed mail robot hook in an atomic pointer.
 */
#include "transfer/RobotHook.h"

#include <atomic>

namespace {
std::atomic<IMailRobotHook*> g_hook{nullptr};
}

IMailRobotHook* GetMailRobotHook() { return g_hook.load(); }
void SetMailRobotHook(IMailRobotHook* hook) { g_hook.store(hook); }
