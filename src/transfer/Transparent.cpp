/*
 * Starts a whole transfer from outside the windows by posting the frame's Start request, then
 * blocks the caller, checking once a second, until no transfer is active. SendMail and FetchMail
 * read a copy of the settings to decide whether to call it.
 */
#include "transfer/Transparent.h"

#include "core/AppContext.h"
#include "core/Registry.h"
#include "transfer/MailThread.h"

wxMutex g_CTransparent_mtxTransparentMode;

CTransparent::CTransparent() {}

CTransparent::~CTransparent() {}

void CTransparent::DoMailSession(bool silent) {
  CAppContext& app = GetAppContext();
  {
    // Held only while posting, so the wait below never blocks another caller's requests.
    wxMutexLocker lock(g_CTransparent_mtxTransparentMode);
    if (!silent) app.PostEvent(POST_TO_APP, ID_TASKBAR_MENU_RESTORE);
    app.PostEvent(POST_TO_FRAME, ID_TOOL_START);
  }
  // The first question comes a second after the request, by which time the
  // frame has normally handled Start.
  do {
    MailThreadSleep(1000);
  } while (app.isTransferActive());
}

void CTransparent::SendMail() {
  t_Settings s = GetAppContext().GetTheRegistry()->GetCopy();
  if (s.m_Mail.transread && s.m_Mail.transwrite) DoMailSession(s.m_Mail.transsilent);
}

void CTransparent::FetchMail() {
  t_Settings s = GetAppContext().GetTheRegistry()->GetCopy();
  if (s.m_Mail.transread) DoMailSession(s.m_Mail.transsilent);
}
