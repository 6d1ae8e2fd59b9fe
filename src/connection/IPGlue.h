// One server session: the link dialled (as one of its holders) when the
// settings ask for it, one TCP connection to the provider's mail server,
// login, CRLF command lines, reply lines and raw blocks with a time-out and a
// cancel flag, goodbye, the link let go, application log.
// Every failure on the wire leaves as a CBlockingSocketException* .
#pragma once

#include "connection/BlockingSocket.h"
#include "connection/LinkOwner.h"
#include "connection/PortLock.h"

#include <wx/file.h>
#include <wx/string.h>
#include <wx/thread.h>
#include <netinet/in.h>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CRegistry;
class CInit;
class CIniReading;
class CNetIni;
class wxWindow;

// What a session needs of the PPP log copier that a PPP dial starts: to ask it
// to stop when the session ends. The PPP code's copier thread derives from it.
class CPPPLogMonBase {
 public:
  virtual ~CPPPLogMonBase() {}
  // Asks the copier to end; it deletes itself.
  virtual void Shutdown() = 0;
};
class CPPPLogMonThread;
class CPPPConnection;

// The PPP link that this process dialled. Shared: the thread that dials it and
// a thread that hangs it up each keep their own reference, so neither frees it
// from under the other.
typedef std::shared_ptr<CPPPConnection> t_ActiveConnection;

// Guards CIPGlue::m_hActiveConnection. Never held across a call into the link
// layer, so the link layer may take it itself.
extern wxMutex g_mtx_ActiveConnectionMutex;

class CIPGlue {
 public:
  // The window is not used. truncateLog empties the application log first.
  // `ini` is the reading of "Tallora.Ini" the session runs on, one that
  // another session of the same try took (null: one is taken now).
  CIPGlue(wxWindow* window = nullptr, bool truncateLog = false,
          std::shared_ptr<const CIniReading> ini = nullptr);
  virtual ~CIPGlue();

  // --- Link and connection ---
  // Connect, then ContactServer unless Connect already reached the server.
  // Returns the dial information (m_strDialInfo).
  wxString InitConnection();
  // Re-reads the settings and connects without dialling.
  void InitConnectionFast();
  // Brings the link up; true only when the server was reached on an open
  // network. Nothing is dialled or reached for a session that has nobody
  // to log in (HasUserToLogIn): it throws, saying what to set.
  bool Connect();
  // Whether the session has someone to log in once connected: by default
  // the main identity ([Gateway] username). False with the log's words in
  // `why`.
  virtual bool HasUserToLogIn(wxString& why);
  // The words of a session without anyone to log in: no account is set.
  static wxString NoAccountText();
  // Opens the TCP connection to the server; socket-layer failures pass unchanged.
  void ContactServer();
  // Takes the link as one of its holders (CLinkOwner) and dials it when none
  // is up: a link that is up is used as it is, once its device says its call
  // is there. True when this session dialled. A session never hangs up: its
  // owner does, on the last holder's word; a dial that failed holds nothing.
  bool DialUp();
  // The connection type this session's dial dials (the settings' type when
  // no dial runs), and what besides m_bAbort ends that dial (Break, the
  // program's end; null when no dial runs).
  int DialType() const;
  const std::atomic<bool>* DialStop() const { return m_pDialStop.get(); }
  bool DialStopped() const { return m_pDialStop && m_pDialStop->load(); }
  // The session this object serves began when CLinkOwner::Breaks() was
  // `breaks` (by default: as the object was made). Once Break was pressed
  // since, it dials nothing (BreakSinceStart).
  void SessionBeganAt(unsigned long breaks) { m_nBreaksAtStart = breaks; }
  bool BreakSinceStart() const;
  // Closes the socket and lets go of the link (ReleaseLink).
  void ipgCleanUp();
  // This session holds the link no longer; its owner takes it down when it
  // was the last holder, unless [Connection] leaveopen keeps it up.
  void ReleaseLink();
  // Open, and the link it took (if any) is held and up.
  bool IsNetworkUp();
  // Whether the link this session took is there, as its device says (asked
  // now; never on the window's thread): up, ended, or not known (the device
  // did not say); IsNetworkUp when it took none (an open network).
  t_CallAnswer LinkThere();
  // It took a link that it holds no longer: the call went by itself, Break
  // took it down, or its dial failed.
  bool LinkLost();
  // It took the link (DialUp) at some time.
  bool TookLink() const { return m_bTookLink; }

  // --- Protocol ---
  bool Login(const wxString& user, const wxString& password, unsigned int type);
  bool Login(const wxString& user, const wxString& password);
  bool Login(unsigned int type);
  bool Login();
  void Bye();
  void HeartBeat();

  // --- Input and output; failures close, let go of the link and re-throw ---
  int ServerWrite(const char* data, int count);
  int ServerWrite(const char* text);
  int ServerWrite(const std::string& bytes) { return ServerWrite(bytes.data(), (int)bytes.size()); }
  int ServerRead(char* buffer, int count, int seconds);
  int ServerRead(char* buffer, int count);
  int ServerRead(wxString& out, int count, int seconds);
  int ServerRead(wxString& out, int count);
  int ServerReadHead(char* buffer, int size, int seconds);
  int ServerReadHead(char* buffer, int size);
  int ServerReadHead(wxString& out, int seconds);
  int ServerReadHead(wxString& out);

  // --- Errors and logging ---
  // ipgCleanUp, then throws new CBlockingSocketException(message).
  void throwError(const char* message);
  void throwError(const wxString& message);
  // Throws (first 4096 characters), without clean-up.
  void ThrowError(const wxString& message);
  // Throws, saying why, when the settings file could not be read at start
  // (CRegistryBase::SettingsUnread) or this session's reading of "Net.Ini" or
  // of "Tallora.Ini" could not read it (CNetIni::Unread, CInit::IniUnread): no
  // dial and no server is reached on settings that were not read from their
  // file.
  void RefuseUnreadSettings();
  void GetErrMesgAndThrow(CBlockingSocketException* e);
  // One application log line; an empty tag is written as "CMail".
  void Log(const wxString& text, wxString tag = wxEmptyString);
  // Lines of one moment, in one write.
  void Log(const std::vector<wxString>& texts, wxString tag = wxEmptyString);
  // Sleeps through the injectable sleeper (tests make it fast).
  static void IPGlueSleep(CIPGlue* session, int milliseconds);
  static void SetSleepHook(std::function<void(int)> hook);

  // Sessions alive in the process (owners wait for their threads' sessions to end).
  static int GetLiveCount() { return s_nLive.load(); }

  // --- Network settings ---
  // The reading of "Net.Ini" this session runs on, taken when it was made:
  // its dial, server and time-outs read it (the link's hang-up reads the
  // one its dial ran on).
  std::shared_ptr<const CNetIni> NetIni() const { return m_NetIni; }
  // Runs the session on `net`, a reading another session of the same try took.
  void UseNetIni(std::shared_ptr<const CNetIni> net);
  // The reading of "Tallora.Ini" this session runs on, taken when it was
  // made: every look-up of the session (its folders, its local users, its
  // log) reads it, and the file is read once a session.
  std::shared_ptr<const CIniReading> IniReading() const { return m_Ini; }
  // Whether the connection type is an open network, as this session reads it.
  bool IsNetwork();

  // --- State ---
  CRegistry* m_pRegistry;
  wxString m_strLoginReply;       // first login reply line without its "\n"
  t_CancelFlag m_bAbort;          // cancel flag, set by other threads
  sockaddr_in m_ServerAddr;
  CHttpBlockingSocket* m_pSocket;
  wxFile m_LogFile;
  bool m_bOwnsPortLock;           // this session created CIPGlue::m_pPortLock
  CPPPLogMonBase* m_pPPPLogMon;   // the PPP log copier of this session's dial, or null
  int m_nXferTimeout;             // seconds
  wxString m_strDialInfo;         // "mac=..." after a router dial

  // Process-wide link state.
  static t_ActiveConnection m_hActiveConnection; // under g_mtx_ActiveConnectionMutex

  // The serial-port lock on `name`, made on first use. It lives as long as the
  // process (any thread may be using it); created tells whether this call made it.
  static CMutex* GetPortLock(const wxString& name, bool* created = nullptr);
  // The serial-port lock when one was made, else null.
  static CMutex* PortLockIfAny();

 protected:
  // Who this session holds the link for (a session by default).
  void HoldLinkAs(t_LinkHolder kind) { m_eHolder = kind; }

 private:
  t_LinkHolder m_eHolder = LINK_HOLDER_SESSION;
  bool m_bTookLink = false;  // this session took the link (DialUp)
  int m_nDialType = -1;      // the type its dial dials, while it runs
  unsigned long m_nBreaksAtStart;
  std::shared_ptr<const std::atomic<bool>> m_pDialStop;
  std::shared_ptr<const CNetIni> m_NetIni;
  std::shared_ptr<const CIniReading> m_Ini;
  static std::atomic<int> s_nLive;
  static CMutex* m_pPortLock;  // under its own lock (IPGlue.cpp)
};
