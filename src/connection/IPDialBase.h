// The IP dialler's common part: the one TCP connection to the device (modem or
// satellite router), writes and reads limited in time that give way to the
// session's cancel flag, and the dial and hang-up sequences around the
// subclass's authentication and chat.
#pragma once

#include "connection/BlockingSocket.h"

#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class CInit;

// What a dialler needs of the server session that owns it. The session adapter
// (LinkLayerImpl) forwards to CIPGlue; tests give their own.
class CDialOwner {
 public:
  virtual ~CDialOwner() {}
  // One application log line.
  virtual void Log(const wxString& text, const wxString& tag) = 0;
  // Cleans the session up (socket closed, link hung up unless it stays open),
  // then throws; never returns.
  [[noreturn]] virtual void throwError(const char* message) = 0;
  // Throws without any clean-up; never returns.
  [[noreturn]] virtual void ThrowError(const wxString& message) = 0;
};

enum t_ipdial_chat_dir { IPDIAL_CHAT_DIAL = 1, IPDIAL_CHAT_HANGUP = 2 };

// An answer the device still owes on its connection: a request whose wait
// ended before its answer was read whole (the router's protocol), and what
// came of that answer so far.
struct t_OwedAnswer {
  uint32_t msgClass = 0;
  uint32_t command = 0;
  std::string collected;
};

// The connection to the device; one per process.
struct CIPDialSocket {
  int fd = -1;
  wxString host;  // the device it reaches
  int port = 0;
  wxString callEnded;  // what the device said when its call ended by itself ("NO CARRIER"); empty while up
  std::string heard;   // the end of what the device said by itself, read since its dial
  // The router's answers still owed, oldest first, and bytes it sent that no
  // exchange has taken yet: a late answer is known for what it answers.
  std::vector<t_OwedAnswer> owed;
  std::string unread;
};

extern wxMutex g_mtx_pIPDialSocketMutex;
extern wxMutex g_mtx_IPDialTimeoutMutex;

class CIPDialBase {
 public:
  CIPDialBase(CDialOwner* owner, t_CancelFlag& abort) : m_bAbort(abort), m_pOwner(owner) {}
  virtual ~CIPDialBase() {}

  virtual bool DoChat(wxString chat, t_ipdial_chat_dir dir) = 0;
  virtual bool Authenticate() { return true; }

  // Brings the device link up as connection type `type` (the settings' type
  // when left out); every failure is thrown through the owner. A device link
  // whose call is there (CallThere) is used as it is; a dial, hang-up or look
  // under way on another thread is waited for.
  bool DialUp(CInit& init, int type = -1);
  // Runs the hang-up chat of connection type `type` (the settings' type when
  // left out) and closes the connection; false without a connection. A call
  // the device said had ended by itself is not hung up again: the connection
  // is closed, and true (EndedBefore says what the device said).
  bool HangUp(CInit& init, int type);
  bool HangUp(CInit& init);
  // What the device said by itself of a call that had ended before the
  // hang-up came; empty when the hang-up found one to end.
  const wxString& EndedBefore() const { return m_endedBefore; }
  // Asks the device whether the call of its connection is there; false with
  // the device's answer in `why` when it is gone. A device that does not
  // answer within the step counts as there (the call may be up: it is never
  // forgotten on a guess).
  bool AskCall(wxString& why);

  // Besides the session's cancel flag, `stop` (Break, the program's end)
  // ends the dial; it must outlive the dialler.
  void StopAlsoOn(const std::atomic<bool>* stop) { m_pAlsoStop = stop; }
  // Whether the session's cancel or `stop` ended what runs.
  bool Stopped() const { return m_bAbort || (m_pAlsoStop && m_pAlsoStop->load()); }

  // A write, whole within one step (StepLimit) and then a pause of a second.
  // `sent`, when given, says how many of the bytes left (a write that a stop
  // ends in its pause has sent them all).
  bool IPSockWriteWithAbort(const char* bytes, int len, int* sent = nullptr);
  bool IPSockWriteWithAbort(wxString line);
  // Begins the wait for one answer: every read until it has come shares one
  // step (StepLimit), however its peer trickles it.
  void BeginAnswer();
  // Reads what has come of the answer (at least a byte) within what is left
  // of its step; false when nothing came.
  bool IPSockReadWithAbort(char* buffer, int& n);
  bool IPSockReadWithAbort(wxString& reply);
  static void StripNewline(wxString& text);

  void Sleep(int ms);
  void Log(const wxString& text, const wxString& tag = wxEmptyString);
  [[noreturn]] void throwError(const char* message);
  // throwError with `message`, or with the cancel's words when the session
  // was stopped meanwhile: a stopped dial is no failed one.
  [[noreturn]] void throwFailure(const char* message);

  // True while a device connection is open. Never waits for the device's
  // lock (a dial may hold it for a second at a time).
  static bool IsDeviceConnected();
  // Closes a device connection without any chat (program end, tests).
  static void CloseDeviceConnection();
  // The dial time-out in one-second waits.
  static int GetDialTimeout();
  static void SetDialTimeout(int waits);

  // Used when the connection type sets no connect time-out: every wait of a dial
  // and a hang-up has a bound, so a silent device cannot hold the caller forever.
  enum { DEFAULT_DIAL_TIMEOUT = 90 };

  // The bound of one step (a write, an answer) in one-second waits: the dial
  // time-out unless set here (a hang-up sets its own).
  void SetStepSeconds(int seconds) { m_nStepSeconds = seconds; }
  int StepLimit() const;

 protected:
  // Whether the call of the open device connection is there, as the device
  // says; false with the reason in `why` when it is gone. The caller uses
  // the device alone (DeviceUse). The connection's own state here; each
  // dialler asks its device further.
  virtual bool CallThere(wxString& why);
  // Reads what the device said by itself since it was last read, and notes
  // in the connection (callEnded) a call it said had ended.
  virtual void NoteCallEnd() {}
  // The device's lock is held by nobody else while one dial, hang-up or look
  // uses it: waits (a second at a time, `waits` of them at most) until it is
  // free, then takes it; false when stopped or still busy.
  bool TakeDevice(int waits);
  void LetDeviceGo();

  t_CancelFlag& m_bAbort;
  const std::atomic<bool>* m_pAlsoStop = nullptr;
  CDialOwner* m_pOwner;
  // The dial's look-ups of "Net.Ini" (the session's reading) while DialUp
  // runs; null otherwise.
  CInit* m_pInit = nullptr;
  int m_nStepSeconds = 0;
  std::chrono::steady_clock::time_point m_answerUntil;  // the end of the answer's step
  wxString m_endedBefore;

  static CIPDialSocket* m_pIPDialSocket;
  static int m_IPDialTimeout;
  // A dial, hang-up or look uses the device (under g_mtx_pIPDialSocketMutex).
  static bool s_bInUse;

 private:
  bool m_bHoldsDevice = false;
};
