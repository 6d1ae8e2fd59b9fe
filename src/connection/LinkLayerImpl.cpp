/*
 * Implements ILinkLayer by dispatching on the connection type. Types not dialled over TCP go to
 * the PPP functions; others go to the modem dialler (PROTO_AT) or the router dialler (PROTO_CCP),
 * built afresh for each call. A dial runs on behalf of a server session through CGlueDialOwner,
 * which hands log lines and errors to that session. Looks, forgets and hang-ups instead run with a
 * CLinkDown as owner, using its own cancel flag and step bounds. Instance gives the one
 * process-wide object.
 */
#include "connection/LinkLayerImpl.h"
#include "connection/DUNDialUp.h"
#include "connection/IPDialCCP.h"
#include "connection/IPDialHayes.h"
#include "connection/IPGlue.h"
#include "core/Init.h"

#include <chrono>
#include <cstdlib>

void CGlueDialOwner::Log(const wxString& text, const wxString& tag) { m_session.Log(text, tag); }

void CGlueDialOwner::throwError(const char* message) {
  m_session.throwError(message);
  abort();  // throwError always throws
}

void CGlueDialOwner::ThrowError(const wxString& message) {
  m_session.ThrowError(message);
  abort();
}

CLinkLayerImpl& CLinkLayerImpl::Instance() {
  static CLinkLayerImpl layer;
  return layer;
}

bool CLinkLayerImpl::DUNDialUp(CIPGlue& session) {
  CInit init(session.NetIni());
  return ::DUNDialUp(session, init);
}

bool CLinkLayerImpl::IPDialUp(CIPGlue& session, CInit& init) {
  CGlueDialOwner owner(session);
  const int type = session.DialType();
  // The dialler follows the session's current dial type; PROTO_DUN, PROTO_NETWORK or anything else
  // dials nothing here and returns false.
  switch (init.GetISPProto(type)) {
    case CInit::PROTO_AT: {
      CIPDialHayes dialler(&owner, session.m_bAbort);
      // The dial stops on the session's abort flag or on the separate stop flag the session hands
      // out.
      dialler.StopAlsoOn(session.DialStop());
      return dialler.DialUp(init, type);
    }
    case CInit::PROTO_CCP: {
      CIPDialCCP dialler(&owner, session.m_bAbort);
      dialler.StopAlsoOn(session.DialStop());
      bool ok = dialler.DialUp(init, type);
      // A device link that was up already was not dialled: no router was asked.
      if (!dialler.m_HWAddr.empty()) {
        // The router's MAC is kept on the session as its dial info.
        session.m_strDialInfo = wxString::Format("mac=%s", dialler.m_HWAddr);
        session.Log(wxString::Format("Lumbrik WiFi MAC: %s", dialler.m_HWAddr), wxEmptyString);
      }
      return ok;
    }
    default:
      return false;
  }
}

// Reads only what this process already knows; no device is asked, so the window's thread may call
// it.
bool CLinkLayerImpl::LinkUp(bool ipDial) { return ipDial ? CIPDialBase::CallMayBeUp() : ::DUNLinkUp(); }

t_CallAnswer CLinkLayerImpl::CallThere(CLinkDown& call, wxString& why) {
  if (!call.IPDial()) return ::DUNCallThere(why) ? CALL_ANSWER_UP : CALL_ANSWER_ENDED;
  switch (call.Proto()) {
    case CInit::PROTO_AT: {
      CIPDialHayes dialler(&call, call.Cancel());
      dialler.SetStepSeconds(call.StepSeconds());
      return dialler.AskCall(why);
    }
    case CInit::PROTO_CCP: {
      CIPDialCCP dialler(&call, call.Cancel());
      dialler.SetStepSeconds(call.StepSeconds());
      return dialler.AskCall(why);
    }
    default:
      // An unknown dialler gives UNKNOWN rather than UP while something may be left, and ENDED
      // otherwise.
      return LinkUp(true) ? CALL_ANSWER_UNKNOWN : CALL_ANSWER_ENDED;
  }
}

void CLinkLayerImpl::ForgetCall(CLinkDown& call) {
  if (call.IPDial())
    CIPDialBase::CloseDeviceConnection();
  else
    ::DUNForgetCall();
}

bool CLinkLayerImpl::CallEnded(CLinkDown& call, wxString& why) {
  if (!call.IPDial()) return ::DUNCallEnded(why);
  // The router tells its call's state only when asked.
  return call.Proto() == CInit::PROTO_AT && CIPDialHayes::SaidCallEnded(why);
}

int CLinkLayerImpl::HangUpSeconds(CLinkDown& down) {
  if (!down.IPDial()) return DUNHangUpSeconds();
  switch (down.Proto()) {
    case CInit::PROTO_AT: {
      wxString chat, dischat, host;
      int port = 0;
      // Only the disconnect chat matters here: the modem hang-up's bound is built from its lines
      // and the step bound.
      down.Init().GetISPIPDialVals(down.Type(), chat, dischat, host, port);
      return CIPDialHayes::HangUpSeconds(dischat, down.StepSeconds());
    }
    case CInit::PROTO_CCP:
      // The router's bound adds the time it is given to leave its call to its step bounds.
      return CIPDialCCP::HangUpSeconds(down.StepSeconds(), down.RouterCallSeconds());
    default:
      return 0;
  }
}

bool CLinkLayerImpl::HangUp(CLinkDown& down) {
  if (!down.IPDial()) return ::DUNHangUp(down);
  // The hang-up runs to its end within its own bounds, whatever stopped the
  // session that dialled: only its own cancel (the way down given up) cuts
  // it, and the whole bound its log stated.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(HangUpSeconds(down));
  auto hangUp = [&down, until](CIPDialBase& dialler) {
    dialler.SetStepSeconds(down.StepSeconds());
    dialler.SetDeadline(until);
    const bool whole = dialler.HangUp(down.Init(), down.Type());
    // What the device said unasked before the hang-up is copied into down, so its owner can tell a
    // call found ended (non-empty) from one actually hung up.
    down.NoteEnded(dialler.EndedBefore());
    return whole;
  };
  switch (down.Proto()) {
    case CInit::PROTO_AT: {
      CIPDialHayes dialler(&down, down.Cancel());
      return hangUp(dialler);
    }
    case CInit::PROTO_CCP: {
      CIPDialCCP dialler(&down, down.Cancel());
      // Only the router dialler is given the time to leave its call.
      dialler.SetCallSeconds(down.RouterCallSeconds());
      return hangUp(dialler);
    }
    default:
      return false;
  }
}

// Reports only a PPP link; modem and router calls are not counted here.
bool CLinkLayerImpl::IsDialledLinkUp() { return IsPPPLinkUp(); }
