/*
 * Keeps the installed transfer engine in an atomic pointer that any thread may read.
 */
#include "app/TransferEngine.h"

#include <atomic>

namespace {
std::atomic<ITransferEngine*> g_engine{nullptr};
}

ITransferEngine* GetTransferEngine() { return g_engine.load(); }
void SetTransferEngine(ITransferEngine* engine) { g_engine.store(engine); }
