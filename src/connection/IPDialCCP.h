// The satellite Wi-Fi router's dialler: its control protocol over the device
// connection (log in, take control, dial parameters, filter rules, connect,
// state polling, disconnect, reboot).
#pragma once

#include "connection/IPDialBase.h"
#include "connection/IPDialCCPProto.h"

class CIPDialCCP : public CIPDialBase {
 public:
  CIPDialCCP(CDialOwner* owner, t_CancelFlag& abort) : CIPDialBase(owner, abort) {}

  bool Authenticate() override;
  // Direction 1 dials, any other hangs up; the chat text is not used.
  bool DoChat(wxString chat, t_ipdial_chat_dir dir) override;

  bool DoDial();
  bool DoHangup();
  bool doDialScript();
  bool DoFilters();
  bool SetFirewallRules(bool block);
  bool SetBlockFirewallRules() { return SetFirewallRules(true); }
  bool SetDefaultFirewallRules() { return SetFirewallRules(false); }
  static wxString SetDefaultFilterRule();
  bool CheckForReboot();
  bool Reboot();
  bool GetDiags(int& signal, t_CarrierStatus& carrier);
  int GetSignalStrength();
  bool GetConnectionStatus(int& rebootNeeded, int& connState);
  int GetConnectionState();
  // One exchange: the header holds class and command, the string the request;
  // on return the last reply header and the collected reply text. Only an
  // answer of the request's class and command that came after the request
  // left is its answer: what came before it, and answers of other requests,
  // are dropped (and named in the log). A request not answered whole within
  // its step ends the connection.
  bool SendReqWithResponse(ReqRespHeader& header, wxString& payload);
  void LogResultCodeError(const ReqRespHeader& header);
  void LogWanConState(int state);

  // The router's hardware-address text from the last router-information reply.
  wxString m_HWAddr;

  // How long a hang-up waits for the router to leave its call (the step
  // bound unless set).
  void SetCallSeconds(int seconds) { m_nCallSeconds = seconds; }
  // The most a hang-up takes with steps of `step` seconds and that wait.
  static int HangUpSeconds(int step, int callSeconds);
  // The router's link state, asked on the device connection or on one opened
  // again, and once more on a new one when the first question went
  // unanswered: 0 to 7, 8 for an answer that could not be read, -1 when no
  // answer came (`why` says what stood in the way).
  int StateAsked(wxString& why);

  // Dial attempts in a row that found the phone unresponsive (program lifetime).
  static int s_routerRebootState;

 protected:
  // Asks the router for its link state: "Connected" is a call that is up;
  // "Idle" and the error states are none; while it connects, ends its call
  // or makes it again, or when it does not answer, it may be up.
  t_CallAnswer CallThere(wxString& why) override;

 private:
  bool Request(const t_CCPRequest& req, const wxString& payload, ReqRespHeader* reply = nullptr,
               wxString* text = nullptr);

  struct Exchange;
  enum t_Next { NEXT_MESSAGE, NEXT_NONE, NEXT_TOO_LONG };
  // The next whole reply message within the answer's step.
  t_Next NextMessage(ReqRespHeader& h, std::string& body);
  // Drops what the router sent before a request leaves (a second copy of
  // an answer, a message no request waits for): it answers nothing asked
  // after it. The whole messages among it are named in the log.
  void DropUnasked(Exchange& exchange);

  int m_nCallSeconds = 0;
  // The connection's unread bytes while an exchange runs.
  std::string m_unread;
};
