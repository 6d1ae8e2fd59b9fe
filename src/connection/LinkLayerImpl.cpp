#include "connection/LinkLayerImpl.h"
#include "connection/DUNDialUp.h"
#include "connection/IPDialCCP.h"
#include "connection/IPDialHayes.h"
#include "connection/IPGlue.h"
#include "core/Init.h"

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

bool CLinkLayerImpl::DUNHangUp(CIPGlue& session) { return ::DUNHangUp(session); }

bool CLinkLayerImpl::IPDialUp(CIPGlue& session, CInit& init) {
  CGlueDialOwner owner(session);
  switch (init.GetISPProto(session.m_pRegistry->GetCopy().m_DUN.type)) {
    case CInit::PROTO_AT: {
      CIPDialHayes dialler(&owner, session.m_bAbort);
      return dialler.DialUp(init);
    }
    case CInit::PROTO_CCP: {
      CIPDialCCP dialler(&owner, session.m_bAbort);
      bool ok = dialler.DialUp(init);
      // A device link that was up already was not dialled: no router was asked.
      if (!dialler.m_HWAddr.empty()) {
        session.m_strDialInfo = wxString::Format("mac=%s", dialler.m_HWAddr);
        session.Log(wxString::Format("Lumbrik WiFi MAC: %s", dialler.m_HWAddr), wxEmptyString);
      }
      return ok;
    }
    default:
      return false;
  }
}

bool CLinkLayerImpl::IPHangUp(CIPGlue& session, CInit& init) {
  CGlueDialOwner owner(session);
  // The hang-up runs to its end, within the dial time-out, whatever stopped
  // the session (a Stop, the program's end): cut halfway by that stop, the
  // device would keep the call up.
  t_CancelFlag never(false);
  switch (init.GetISPProto(session.m_pRegistry->GetCopy().m_DUN.type)) {
    case CInit::PROTO_AT: {
      CIPDialHayes dialler(&owner, never);
      return dialler.HangUp(init);
    }
    case CInit::PROTO_CCP: {
      CIPDialCCP dialler(&owner, never);
      return dialler.HangUp(init);
    }
    default:
      return false;
  }
}

bool CLinkLayerImpl::IsDialledLinkUp() { return IsPPPLinkUp(); }
