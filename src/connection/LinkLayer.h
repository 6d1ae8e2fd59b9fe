// The ways to bring the satellite link up and down, behind one interface: the
// server session dials through it, the link's owner (LinkOwner.h) takes the
// link down through it, the diallers (PPP through pppd, modem chat, the
// router's control protocol) implement it, tests replace it.
#pragma once

#include "connection/IPDialBase.h"
#include "core/CancelFlag.h"

#include <memory>

class CIPGlue;
class CInit;
class CNetIni;

// One way down of the link, or one look at whether its call is there: the
// reading of "Net.Ini" and the connection type it was dialled on (whatever
// the settings say by now), the cancel flag that gives it up (a second
// Break, a second signal), the bound of each of its steps, and its log. A
// failure thrown through it is a CBlockingSocketException* , as from a
// session.
class CLinkDown : public CDialOwner {
 public:
  CLinkDown(std::shared_ptr<const CNetIni> net, int type, t_CancelFlag& cancel);
  ~CLinkDown() override;

  CInit& Init() { return *m_pInit; }
  int Type() const { return m_nType; }
  // Whether the type dials over TCP to a device (as its dial chose), and
  // which dialler: CInit::PROTO_AT, PROTO_CCP (else PROTO_DUN, PROTO_NETWORK).
  bool IPDial() const { return m_bIPDial; }
  int Proto() const { return m_nProto; }
  t_CancelFlag& Cancel() { return m_cancel; }
  // What the device said by itself when the call had ended before its
  // hang-up ("NO CARRIER", pppd's end, the router's idle state): a hang-up
  // that found so notes it, and nothing was left to hang up. Empty otherwise.
  void NoteEnded(const wxString& said) { m_ended = said; }
  const wxString& Ended() const { return m_ended; }

  // The most one step of the way down waits, in seconds: a chat line's write
  // or its answer, a router request's write or its reply. The connection
  // type's connect time-out, never more than kStepSeconds.
  int StepSeconds() const;
  // The most the router is given to leave its call once it took the
  // disconnect: the connect time-out, never more than kRouterCallSeconds.
  int RouterCallSeconds() const;
  enum { kStepSeconds = 5, kRouterCallSeconds = 30 };

  void Log(const wxString& text, const wxString& tag = wxEmptyString) override;
  [[noreturn]] void throwError(const char* message) override;
  [[noreturn]] void ThrowError(const wxString& message) override;

  // The log's tag of the way down.
  static constexpr const char* kLogTag = "Link";

 private:
  std::unique_ptr<CInit> m_pInit;
  int m_nType;
  bool m_bIPDial;
  int m_nProto;
  int m_nConnectTimeout;  // seconds; the dialler's default when the type sets none
  t_CancelFlag& m_cancel;
  wxString m_ended;
};

class ILinkLayer {
 public:
  virtual ~ILinkLayer() {}
  // PPP dial-up through the operating system. Failures are thrown
  // (CBlockingSocketException*), as from the server session.
  virtual bool DUNDialUp(CIPGlue& session) = 0;
  // Modem chat ("at") or satellite router ("ccp") over TCP to the device.
  virtual bool IPDialUp(CIPGlue& session, CInit& init) = 0;
  // Whether a call that a dial of this process brought up may still be
  // there for a hang-up to end: the device has not said it is over (with or
  // without a connection to it), else pppd runs. Asks no device and never
  // waits for one (the window's thread asks it).
  virtual bool LinkUp(bool ipDial) = 0;
  // Asks the device (the modem's line, the router's link state, pppd)
  // whether the call `call` names is there, within the bounds of its steps
  // (on a connection to the device opened again when its own has ended);
  // the device's answer in `why` when it is not up. No answer is never "up".
  virtual t_CallAnswer CallThere(CLinkDown& call, wxString& why) {
    return LinkUp(call.IPDial()) ? CALL_ANSWER_UP : CALL_ANSWER_ENDED;
  }
  // The call `call` names is gone by itself: what is left of it here (the
  // device connection, pppd's record and the serial port it holds) goes,
  // with no hang-up sent.
  virtual void ForgetCall(CLinkDown& call) {}
  // Whether the device has said by itself that the call `call` names ended
  // (pppd ended, the modem's "NO CARRIER" or its final answer to a dial),
  // with its words in `why`: from what it said already, asking it nothing
  // and never waiting (the window's thread asks it). False when that is not
  // known.
  virtual bool CallEnded(CLinkDown& call, wxString& why) { return false; }
  // The most the hang-up of `down` takes, in seconds: its steps' bounds added up.
  virtual int HangUpSeconds(CLinkDown& down) = 0;
  // Takes the link down within those bounds (on a connection to the device
  // opened again when its own has ended). True once the device said the
  // call is over; false when it failed (the call may still be up) or there
  // was nothing to end; a failure's cause is in the log or thrown. A call the
  // device said had ended by itself is not hung up again: true, and noted in
  // `down` (NoteEnded).
  virtual bool HangUp(CLinkDown& down) = 0;
  // True while a PPP link that this process dialled is up.
  virtual bool IsDialledLinkUp() = 0;
};

// The installed link layer; null until one is installed (then only networks work).
ILinkLayer* GetLinkLayer();
void SetLinkLayer(ILinkLayer* layer);
