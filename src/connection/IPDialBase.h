// The IP dialler's common part: the one TCP connection to the device (modem or
// satellite router), writes and reads limited in time that give way to the
// session's cancel flag, and the dial and hang-up sequences around the
// subclass's authentication and chat.
#pragma once

#include "connection/BlockingSocket.h"
#include "connection/CallAnswer.h"

#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <netinet/in.h>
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

// The connection to the device; one per process. A question the device did
// not answer within its step ends it: what comes later on it answers no
// later question. The call it made lives on without it (CallMayBeUp).
struct CIPDialSocket {
  int fd = -1;
  wxString host;  // the device it reaches
  int port = 0;
  // The connection the dial made the call on: a modem says nothing on it
  // while its call is up. One opened again says nothing either way.
  bool ofTheCall = false;
  wxString callEnded;  // what the device said when its call ended by itself ("NO CARRIER"); empty while up
  std::string heard;   // the end of what the device said by itself, read since its dial
  std::string unread;  // bytes of the router's that no exchange has taken yet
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
  // Ends the call of connection type `type` (the settings' type when left
  // out) with its hang-up chat, on the device connection or, when that has
  // ended, on one opened again; true once the device said it is over, and
  // the connection is closed. False when nothing of a call is there, or the
  // device did not take the hang-up (the call may still be up: a later
  // hang-up tries again). A call the device said had ended by itself is not
  // hung up again: true (EndedBefore says what the device said).
  bool HangUp(CInit& init, int type);
  bool HangUp(CInit& init);
  // What the device said of a call that had ended before the hang-up came;
  // empty when the hang-up found one to end.
  const wxString& EndedBefore() const { return m_endedBefore; }
  // Asks the device whether its call is there, on the device connection or
  // on one opened again; the device's words in `why` when it is not up or
  // did not say. No answer is never "up".
  t_CallAnswer AskCall(wxString& why);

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
  // True from a dial's reach of the device until the device said its call
  // ended (or never came): a call of this process may be up, with or
  // without a connection to the device. Never waits.
  static bool CallMayBeUp();
  // Closes a device connection without any chat and forgets its call: the
  // device said it is over (ForgetCall), the program ends, tests.
  static void CloseDeviceConnection();
  // The dial time-out in one-second waits.
  static int GetDialTimeout();
  static void SetDialTimeout(int waits);

  // Used when the connection type sets no connect time-out: every wait of a dial
  // and a hang-up has a bound, so a silent device cannot hold the caller forever.
  enum { DEFAULT_DIAL_TIMEOUT = 90 };

  // The bound of one step (a write, an answer) in one-second waits: the dial
  // time-out unless set here (a hang-up sets its own), never beyond the
  // deadline.
  void SetStepSeconds(int seconds) { m_nStepSeconds = seconds; }
  int StepLimit() const;
  // The most opening a connection again takes, in seconds: the three waits
  // for the device to take it, the pause after, and `logInSeconds` for the
  // device's log-in.
  static int ReopenSeconds(int logInSeconds) { return 3 + 1 + logInSeconds; }
  // The end of the whole of what this dialler does (a hang-up's bound, which
  // the log stated): no step waits beyond it.
  void SetDeadline(std::chrono::steady_clock::time_point until) { m_deadline = until; }

 protected:
  // What the device says of the call of the open device connection (the
  // caller uses the device alone, DeviceUse), `why` its words when it is not
  // up. The base knows only the connection's own state: a modem says
  // nothing while its call is up, on the connection it made the call on;
  // each dialler asks its device further.
  virtual t_CallAnswer CallThere(wxString& why);
  // Reads what the device said by itself since it was last read, and notes
  // in the connection (callEnded) a call it said had ended.
  virtual void NoteCallEnd() {}
  // A device connection to ask or hang up on: the one open, else one opened
  // again to the device the dial reached, which reads what the device says
  // at once and logs in where the device wants it. False (the reason in
  // `why`) when no call may be up or the device cannot be reached.
  bool Connection(wxString& why);
  // The question asked on the device connection was not answered within its
  // step (or a stop cut its wait short): whatever comes on it later answers
  // no later question, so it is closed. The call it made may still be up.
  // `why` for the log (empty: the answer did not come; nothing is said for
  // a stop).
  void EndConnection(const wxString& why = wxString());
  // The device said its call is over: its connection closes, and nothing of
  // it is left to end.
  void CallOver();
  // A question asked on the device connection: until its answer has come
  // (Answered), leaving its scope ends the connection with it.
  class Unanswered {
   public:
    explicit Unanswered(CIPDialBase& dialler) : m_dialler(dialler) {}
    ~Unanswered() {
      if (!m_answered) m_dialler.EndConnection();
    }
    void Answered() { m_answered = true; }

   private:
    CIPDialBase& m_dialler;
    bool m_answered = false;
  };
  // The device's lock is held by nobody else while one dial, hang-up or look
  // uses it: waits (a second at a time, `waits` of them at most) until it is
  // free, then takes it; false when stopped or still busy.
  bool TakeDevice(int waits);
  void LetDeviceGo();
  // The seconds left before the deadline (a large number without one).
  int SecondsLeft() const;

  t_CancelFlag& m_bAbort;
  const std::atomic<bool>* m_pAlsoStop = nullptr;
  CDialOwner* m_pOwner;
  // The dial's look-ups of "Net.Ini" (the session's reading) while DialUp
  // runs; null otherwise.
  CInit* m_pInit = nullptr;
  int m_nStepSeconds = 0;
  std::chrono::steady_clock::time_point m_answerUntil;  // the end of the answer's step
  std::chrono::steady_clock::time_point m_deadline = std::chrono::steady_clock::time_point::max();
  wxString m_endedBefore;

  static CIPDialSocket* m_pIPDialSocket;
  // The device the last dial reached, where a connection is opened again.
  static wxString s_deviceHost;
  static int s_devicePort;
  static int m_IPDialTimeout;
  // A dial, hang-up or look uses the device (under g_mtx_pIPDialSocketMutex).
  static bool s_bInUse;

 private:
  // Opens the TCP connection to `host`:`port` (three waits of a second at
  // most), under g_mtx_pIPDialSocketMutex: 1; 0 when it was not reached;
  // -1 when no socket could be made.
  int OpenConnection(const wxString& host, int port, const sockaddr_in& addr);

  bool m_bHoldsDevice = false;
};
