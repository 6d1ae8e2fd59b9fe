#include "connection/IPDialHayes.h"
#include "core/AppContext.h"
#include "core/Registry.h"

#include <wx/tokenzr.h>

wxString CIPDialHayes::MaskSecret(const wxString& text) {
  // The dial chat carries the account password ($password); modems echo it too.
  wxString password = GetAppContext().GetTheRegistry()->GetCopy().m_Gateway.password;
  wxString out = text;
  if (!password.empty()) out.Replace(password, "********");
  return out;
}

bool CIPDialHayes::DoChat(wxString chat, t_ipdial_chat_dir) {
  wxArrayString tokens = wxStringTokenize(chat, " ", wxTOKEN_STRTOK);
  size_t i = 0;
  while (i < tokens.size()) {
    wxString send = tokens[i++];
    wxString expect = i < tokens.size() ? tokens[i++] : wxString();
    Log(wxString::Format("Sending \"%s\" Expecting \"%s\"", MaskSecret(send), MaskSecret(expect)));
    if (!IPSockWriteWithAbort(send)) return false;
    wxString reply;
    if (!IPSockReadWithAbort(reply)) return false;
    Log(wxString::Format("Got \"%s\"", MaskSecret(reply)));
    if (m_bAbort) return false;
    if (reply.Contains(expect)) continue;
    if (reply.Contains("ERROR")) return false;
    for (;;) {
      reply.clear();
      if (m_bAbort) return false;
      if (!IPSockReadWithAbort(reply)) return false;
      Log(wxString::Format("Got \"%s\"", MaskSecret(reply)));
      if (reply.Contains(expect)) break;
      if (reply.Contains("ERROR")) return false;
    }
  }
  return true;
}
