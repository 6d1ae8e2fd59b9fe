/*
 * Keeps the installed ILinkLayer in an atomic pointer so any thread may read it. It also
 * implements CLinkDown, which reads the type's dial settings once when built. CLinkDown bounds
 * each step by the type's connect time-out and logs under kLogTag. Its failures are thrown as
 * heap-allocated CBlockingSocketException pointers.
 */
#include "connection/LinkLayer.h"
#include "core/AppLog.h"
#include "core/Init.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<ILinkLayer*> g_linkLayer{nullptr};
}

ILinkLayer* GetLinkLayer() { return g_linkLayer.load(); }
void SetLinkLayer(ILinkLayer* layer) { g_linkLayer.store(layer); }

CLinkDown::CLinkDown(std::shared_ptr<const CNetIni> net, int type, t_CancelFlag& cancel)
    : m_pInit(new CInit(std::move(net))), m_nType(type), m_bIPDial(false), m_nProto(0), m_nConnectTimeout(0), m_cancel(cancel) {
  m_bIPDial = m_pInit->IsIPDial(type);
  m_nProto = m_pInit->GetISPProto(type);
  int connect = -1, xfer = -1;
  m_pInit->GetISPTimeOuts(type, connect, xfer);
  // A time-out left at -1 (unset) or set to zero falls back to the dialler's default.
  m_nConnectTimeout = connect > 0 ? connect : (int)CIPDialBase::DEFAULT_DIAL_TIMEOUT;
}

CLinkDown::~CLinkDown() {}

// Example: a 60 s connect time-out gives 5 s steps, 3 s gives 3, and 0 still gives 1.
int CLinkDown::StepSeconds() const { return std::max(1, std::min(m_nConnectTimeout, (int)kStepSeconds)); }

int CLinkDown::RouterCallSeconds() const {
  return std::max(1, std::min(m_nConnectTimeout, (int)kRouterCallSeconds));
}

void CLinkDown::Log(const wxString& text, const wxString&) { AppLogLine(kLogTag, 0, text); }

void CLinkDown::throwError(const char* message) {
  // A null message becomes empty; any message is cut to 4096 characters.
  throw new CBlockingSocketException(wxString::FromUTF8(message ? message : "").Left(4096));
}

void CLinkDown::ThrowError(const wxString& message) { throw new CBlockingSocketException(message.Left(4096)); }
