// Installs a mail robot hook for a scope, and puts back the one installed
// before when it ends.
#pragma once

#include "transfer/RobotHook.h"

class RobotHookScope {
 public:
  explicit RobotHookScope(IMailRobotHook* hook) : m_before(GetMailRobotHook()) { SetMailRobotHook(hook); }
  ~RobotHookScope() { SetMailRobotHook(m_before); }
  RobotHookScope(const RobotHookScope&) = delete;
  RobotHookScope& operator=(const RobotHookScope&) = delete;
  IMailRobotHook* Before() const { return m_before; }

 private:
  IMailRobotHook* m_before;
};
