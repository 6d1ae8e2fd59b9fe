// The connections that one of the shell's local ports holds (the dial-command
// port, the single-instance link): at most so many at once, and each dropped
// once it has been idle too long. When the port is full, the connection idle
// longest makes room for a new one, so a flood of silent connections never
// keeps a real client out, nor fills the program's descriptors. Main thread.
#pragma once

#include <wx/event.h>
#include <wx/socket.h>
#include <wx/timer.h>

#include <functional>
#include <map>

class CLocalClients : public wxEvtHandler {
 public:
  // `drop` closes a connection that the port gives up (idle, or making room);
  // the connection is already forgotten here when it is called.
  CLocalClients(std::function<void(wxSocketBase*)> drop, size_t maxConnections, int idleMs);
  ~CLocalClients() override;
  void SetLimits(size_t maxConnections, int idleMs);

  // Room for one more connection: drops the idle-longest one when the port is
  // full. False when every held connection is busy (the new one is refused).
  bool MakeRoom();
  void Add(wxSocketBase* socket);
  void Remove(wxSocketBase* socket);
  // The connection was active: its idle time starts again.
  void Touch(wxSocketBase* socket);
  // A busy connection (a command in progress, a link held for it) is neither
  // timed out nor dropped to make room; calls nest.
  void SetBusy(wxSocketBase* socket, bool busy);
  size_t Count() const { return m_held.size(); }

 private:
  struct Held {
    wxLongLong since;  // accepted, or last active (ms)
    int busy = 0;
  };
  void OnSweep(wxTimerEvent& event);
  void Drop(wxSocketBase* socket);

  std::function<void(wxSocketBase*)> m_drop;
  std::map<wxSocketBase*, Held> m_held;
  size_t m_nMax = 0;
  int m_nIdleMs = 0;
  wxTimer m_sweep;
};
