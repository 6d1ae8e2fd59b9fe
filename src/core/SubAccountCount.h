// The crew sub-account count lives with the sub-account store of the transfer
// engine; the settings record asks it through this hook to keep the layers apart.
#pragma once
#include <functional>

void SetCrewSubAccountCounter(std::function<int()> counter);
// 0 until a counter is set; -1 while the sub-accounts cannot be read.
int CountCrewSubAccounts();
