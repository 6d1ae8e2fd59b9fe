// The transfer engine that the program installs: the transfer thread and the
// transparent-mode session.
#pragma once

#include "app/TransferEngine.h"

ITransferEngine& MailThreadEngine();
