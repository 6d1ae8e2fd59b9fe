/*
 * Keeps each held socket in a map with its last-active time and a busy count. A repeating timer
 * drops sockets idle too long, and MakeRoom drops the oldest idle one when the port is full. Both
 * paths go through Drop, which erases the entry before calling the owner's callback, so a Remove
 * from inside that callback finds nothing left to erase.
 */
#include "app/LocalClients.h"

#include <wx/time.h>

#include <vector>

CLocalClients::CLocalClients(std::function<void(wxSocketBase*)> drop, size_t maxConnections, int idleMs)
    : m_drop(std::move(drop)), m_sweep(this) {
  Bind(wxEVT_TIMER, &CLocalClients::OnSweep, this);
  SetLimits(maxConnections, idleMs);
}

CLocalClients::~CLocalClients() { m_sweep.Stop(); }

void CLocalClients::SetLimits(size_t maxConnections, int idleMs) {
  m_nMax = maxConnections;
  m_nIdleMs = idleMs;
  // A connection goes at most a quarter of the idle time late.
  m_sweep.Start(idleMs / 4 > 0 ? idleMs / 4 : 1);
}

bool CLocalClients::MakeRoom() {
  // Example with a maximum of 2: A is idle since 100 and B is busy. A is dropped, one socket is
  // left, and MakeRoom returns true. If both were busy, oldest would stay null and the result
  // would be false.
  while (m_held.size() >= m_nMax) {
    wxSocketBase* oldest = nullptr;
    for (auto& h : m_held)
      if (h.second.busy == 0 && (!oldest || h.second.since < m_held[oldest].since)) oldest = h.first;
    if (!oldest) return false;
    Drop(oldest);
  }
  return true;
}

void CLocalClients::Add(wxSocketBase* socket) { m_held[socket].since = wxGetLocalTimeMillis(); }

void CLocalClients::Remove(wxSocketBase* socket) { m_held.erase(socket); }

void CLocalClients::Touch(wxSocketBase* socket) {
  auto it = m_held.find(socket);
  if (it != m_held.end()) it->second.since = wxGetLocalTimeMillis();
}

void CLocalClients::SetBusy(wxSocketBase* socket, bool busy) {
  auto it = m_held.find(socket);
  if (it == m_held.end()) return;
  it->second.busy += busy ? 1 : -1;
  // Clamped, so an extra release cannot push the count below zero.
  if (it->second.busy < 0) it->second.busy = 0;
  // Ending a busy spell restarts the idle clock, so a client gets the full idle time after its
  // reply.
  if (!busy) it->second.since = wxGetLocalTimeMillis();
}

void CLocalClients::Drop(wxSocketBase* socket) {
  m_held.erase(socket);
  m_drop(socket);
}

void CLocalClients::OnSweep(wxTimerEvent&) {
  wxLongLong now = wxGetLocalTimeMillis();
  std::vector<wxSocketBase*> idle;
  for (auto& h : m_held)
    if (h.second.busy == 0 && now - h.second.since > m_nIdleMs) idle.push_back(h.first);
  for (wxSocketBase* socket : idle) Drop(socket);
}
