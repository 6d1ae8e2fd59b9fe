#include "connection/LinkLayer.h"

#include <atomic>

namespace {
std::atomic<ILinkLayer*> g_linkLayer{nullptr};
}

ILinkLayer* GetLinkLayer() { return g_linkLayer.load(); }
void SetLinkLayer(ILinkLayer* layer) { g_linkLayer.store(layer); }
