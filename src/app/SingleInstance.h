// The single-instance link: a second start hands its command word to the
// running instance over local TCP (127.0.0.1, service 3021, topic
// "ZentharHub") and ends. One connection carries the topic line, the server's
// answer ("OK" or "NO") and then one word line. Both ends talk only to a
// program of the same user: the port is the machine's, the instance is the user's.
#pragma once

#include <wx/event.h>
#include <wx/socket.h>
#include <wx/string.h>

#include "app/LocalClients.h"

#include <map>
#include <string>

extern const char kLinkService[];  // "3021"
extern const char kLinkTopic[];    // "ZentharHub"
// The service the link uses (kLinkService unless tests moved the local ports).
wxString LinkService();

// One accepted connection of the running instance: collects the topic line
// and then the word line.
class stConnection {
 public:
  explicit stConnection(wxSocketBase* socket) : m_pSocket(socket) {}
  // Acts on the word: posts the command and returns true for a known word.
  static bool OnExecute(const wxString& topic, const wxString& word);

  wxSocketBase* m_pSocket;
  std::string m_buffer;
  bool m_bTopicAccepted = false;
};

// The running instance's server, listening on 127.0.0.1 only.
class stServer : public wxEvtHandler {
 public:
  stServer();
  virtual ~stServer();
  bool Create(const wxString& service);
  // Refuses a wrong topic and any connection while a modal dialog is open.
  static bool OnAcceptConnection(const wxString& topic);
  bool IsOk() const { return m_pServer != nullptr; }

  // A second start sends its word at once: a connection that has not done so
  // within the idle time (counted from its acceptance) is dropped, and at
  // most so many are held at once.
  enum { kMaxConnections = 8, kIdleMs = 10000 };
  void SetLimits(size_t maxConnections, int idleMs) { m_clients.SetLimits(maxConnections, idleMs); }
  size_t ConnectionCount() const { return m_connections.size(); }

 private:
  void OnServerEvent(wxSocketEvent& event);
  void OnSocketEvent(wxSocketEvent& event);
  void Drop(wxSocketBase* socket);
  void Forget(wxSocketBase* socket);

  wxSocketServer* m_pServer = nullptr;
  std::map<wxSocketBase*, stConnection*> m_connections;
  CLocalClients m_clients;
};

// The user that owns the other end of a connected loopback TCP socket, or -1
// when it cannot be told.
long LoopbackPeerUid(int fd);

// The second instance's side.
class stClient {
 public:
  // Why a word was not delivered.
  enum Failure {
    LINK_UNREACHABLE,  // nothing accepted the connection
    LINK_REFUSED,      // the running instance refused it (a modal dialog is open)
    LINK_NO_ANSWER,    // connected, but no answer came in time
  };
  // Sends the word; false when no running instance took it, with the reason
  // in *failure when given.
  static bool Execute(const wxString& word, int timeoutSeconds = 5, Failure* failure = nullptr);
};

// The single-instance lock: a file in the home folder named after the link's
// service, which a running instance holds (an fcntl write lock) for as long as
// it runs, and whose text is that instance's process number.
wxString InstanceLockPath();
// Whether a file's text reads as the lock the toolkit writes: a process
// number in decimal and its NUL (or less, from a run cut short as it wrote).
bool ReadsAsInstanceLock(const std::string& text);
// Whether the lock's name holds something that is no lock of the toolkit's
// and no start may take over: a symbolic link, or a file of this user that
// the toolkit could not have made (it makes its lock with O_EXCL and the
// rights 0600): other rights, or a text that is no process number (the
// user's own document). The toolkit's checker itself deletes such a file
// when its text begins with the number of no running process: the start
// asks this first.
bool LockNameHoldsAnotherFile(const wxString& path);
// Removes the lock file at path when it could be the toolkit's lock and no
// running program holds it: the run that made it ended without removing it
// (a power cut), and the process number in it may name another program
// since, or it was cut short as it made the file, which stays empty. Only a
// regular file of this user with the rights 0600 that holds a process number
// or nothing is taken over; anything else is left alone, with its rights.
// True when it was removed; *note then says what was replaced, for the log.
bool RemoveLeftOverInstanceLock(const wxString& path, wxString* note);
// True when a running program holds the lock file at path.
bool InstanceLockHeld(const wxString& path);
// Why the lock file at path cannot serve this start, in words that follow
// its name ("is a folder, not a file", "belongs to another user"...).
wxString InstanceLockProblem(const wxString& path);

// Posts a command to the application or the frame for a link word (also used
// by the dial words). Returns false for an unknown word.
bool DispatchLinkWord(const wxString& word);
