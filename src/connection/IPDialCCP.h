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
  // answer of the request's class and command is its answer, and not one
  // that an earlier request whose wait ended is still owed: those are
  // dropped (and named in the log) within the same step.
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

  // Dial attempts in a row that found the phone unresponsive (program lifetime).
  static int s_routerRebootState;

 protected:
  // Asks the router for its link state: only "Connected" is a call.
  bool CallThere(wxString& why) override;

 private:
  bool Request(const t_CCPRequest& req, const wxString& payload, ReqRespHeader* reply = nullptr,
               wxString* text = nullptr);

  struct Exchange;
  enum t_Next { NEXT_MESSAGE, NEXT_NONE, NEXT_TOO_LONG };
  // The next whole reply message within the answer's step.
  t_Next NextMessage(ReqRespHeader& h, std::string& body);
  // Notes that the request of this class and command is owed its answer.
  void Owe(uint32_t msgClass, uint32_t command, const std::string& collected);
  // Takes a message that belongs to an answer still owed (true), dropping
  // that answer, named in the log, once it is whole.
  bool LateAnswer(const ReqRespHeader& h, const std::string& body, Exchange& exchange);

  int m_nCallSeconds = 0;
  // The connection's owed answers and unread bytes while an exchange runs.
  std::vector<t_OwedAnswer> m_owed;
  std::string m_unread;
};
