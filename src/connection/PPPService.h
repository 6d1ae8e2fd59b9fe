// The operating system's PPP service on Linux: pppd, started with an argument
// vector (never a shell), watched through its process and its interface,
// stopped by its process id. The password reaches pppd through an options file
// of mode 0600, never its command line. Also the network-location layer.
#pragma once

#include "core/CancelFlag.h"

#include <wx/arrstr.h>
#include <wx/string.h>
#include <wx/thread.h>
#include <sys/types.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Adds the pppd log's next `n` bytes to the line begun in `pending` and hands
// each line whose end has come to `line` (which may change it). A line that
// runs on without an end (a connect script's output) keeps its last 64 KB,
// where pppd's words are.
void SplitLogLines(std::string& pending, const char* p, size_t n, const std::function<void(std::string&)>& line);

// Connection status and PPP minor status, numbered as the dial code expects.
enum {
  PPP_STATUS_INVALID = -1,
  PPP_STATUS_DISCONNECTED = 0,
  PPP_STATUS_CONNECTING = 1,
  PPP_STATUS_CONNECTED = 2,
  PPP_STATUS_DISCONNECTING = 3,
};
enum {
  PPP_MINOR_DISCONNECTED = 0,
  PPP_MINOR_INITIALIZING = 1,
  PPP_MINOR_CONNECTING_LINK = 2,
  PPP_MINOR_NEGOTIATING_LINK = 4,
  PPP_MINOR_AUTHENTICATING = 5,
  PPP_MINOR_NEGOTIATING_NETWORK = 7,
  PPP_MINOR_CONNECTED = 8,
  PPP_MINOR_TERMINATING = 9,
  PPP_MINOR_DISCONNECTING_LINK = 10,
};

// One pppd that this process started (or is about to start), with its process
// group (its connect and disconnect scripts). Its fields change under the
// service's lock only.
class CPPPConnection {
 public:
  pid_t pid = 0;              // 0 until started
  unsigned long long start = 0;  // its start (ProcessStartTime), which with pid names it
  bool exited = false;
  int exitStatus = -1;        // pppd's exit status once it ended
  bool stopRequested = false;
  bool foreign = false;       // a PPP link that another program brought up
  int minor = PPP_MINOR_DISCONNECTED;
  wxString ifname;            // from the log ("Using interface ppp0")
  long logOffset = 0;         // how far this connection's log was read
  std::string logLine;        // the log's last line so far, until its line end comes
  wxString optionsPath;       // the 0600 file that carries the password
};

class CPPPService {
 public:
  static CPPPService& Get();

  // The program ("pppd", searched on PATH), the peer of "pppd call <peer>", the
  // interface folder and the data folder for the log and options files. Tests
  // point them at a stand-in and temporary folders.
  void SetProgram(const wxString& program);
  void SetPeer(const wxString& peer);
  void SetSysNetDir(const wxString& dir);
  wxString GetPeer();

  // The log file that pppd is told to write (created empty, 0600, when missing).
  wxString LogPath();
  bool PrepareLog();

  // 0 when the program is found, else the error number (ENOENT).
  int CheckAvailable();
  // The connection to dial with: this program's earlier pppd when it still runs,
  // else a new, not yet started one.
  std::shared_ptr<CPPPConnection> Create();
  // This program's pppd when it still runs and nobody asked it to stop, else null.
  std::shared_ptr<CPPPConnection> Running();
  // Starts pppd; 0 or the error number. A connection that was asked to stop
  // before it started is never started (ECANCELED).
  int Start(const std::shared_ptr<CPPPConnection>& c, const wxString& user, const wxString& password,
            const wxString& number);
  int GetStatus(CPPPConnection* c);
  int GetMinorStatus(CPPPConnection* c);
  // True once pppd has ended; its exit status then in *status.
  bool Exited(CPPPConnection* c, int* status);
  // Asks pppd to end (SIGTERM to that process); 0 or the error number. Also
  // keeps a connection that has not started yet from ever starting.
  int Stop(CPPPConnection* c);
  // Removes the options file that holds the password.
  void ForgetSecrets(CPPPConnection* c);
  // Stops a running pppd of this connection (bounded wait, then SIGKILL to
  // its whole process group; no wait once `giveUp` is set) and forgets it;
  // whatever of its group outlived pppd ends with it. The object goes when
  // its last holder lets go.
  void Release(const std::shared_ptr<CPPPConnection>& c, const t_CancelFlag* giveUp = nullptr);
  // Text for pppd's exit status.
  static wxString ExitStatusText(int status);
  // The argument vector of the last start (tests and the log).
  std::vector<std::string> LastArgs();

 private:
  CPPPService();
  void Update(CPPPConnection* c);  // reaps the process, reads new log lines
  void ReadLog(CPPPConnection* c);
  bool InterfaceUp(const wxString& ifname);
  bool ForeignLinkUp(const wxString& own);
  wxString ResolveProgram();

  wxMutex m_mtx;
  wxString m_program = "pppd";
  wxString m_peer = "tallora";
  wxString m_sysNet = "/sys/class/net";
  std::shared_ptr<CPPPConnection> m_current;
  std::vector<std::string> m_lastArgs;
};

// Runs a program with an argument vector (no shell), its output captured; waits
// at most timeoutMs (then ends it with its process group). Returns the exit
// status, -1 when it could not run, was ended by a signal or was ended.
int PPPRunProgram(const std::vector<std::string>& argv, std::string* output, int timeoutMs,
                  const bool* abort = nullptr);
// Finds a program on PATH (or returns a path given with a slash); empty when missing.
wxString PPPFindProgram(const wxString& name);

// Network locations: NetworkManager's connection profiles through nmcli where it
// is installed; otherwise only the plain network entry exists.
class CNetLocation {
 public:
  // The entry that means "leave the network as it is".
  static const char kPlainNetwork[];
  // The location names (the plain network entry not included).
  static wxArrayString List();
  // Switches to the named location and pauses a second; the plain entry, an
  // empty name or a system without nmcli switch nothing. The name is one
  // argument of nmcli, never shell text. Returns nmcli's result (true when
  // nothing was to be done).
  static bool Switch(const wxString& name);
  static void SetTool(const wxString& tool);  // default "nmcli"
};
