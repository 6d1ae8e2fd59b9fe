// The crew sub-account count lives with the sub-account store of the transfer
// engine; the settings record asks it through this hook to keep the layers apart.
#pragma once
#include <functional>
#include <memory>

class CIniReading;
typedef std::shared_ptr<const CIniReading> t_IniReading;

// The counter is given the reading of "Tallora.Ini" to take the local users
// from (null: one read now).
void SetCrewSubAccountCounter(std::function<int(const t_IniReading&)> counter);
// 0 until a counter is set; -1 while the sub-accounts cannot be read. A
// session's count takes its local users from `ini`, the session's reading.
int CountCrewSubAccounts(const t_IniReading& ini = nullptr);
