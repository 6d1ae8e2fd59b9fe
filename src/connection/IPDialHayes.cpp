#include "connection/IPDialHayes.h"
#include "core/AppContext.h"
#include "core/Registry.h"

#include <wx/tokenzr.h>
#include <sys/socket.h>
#include <algorithm>
#include <vector>

namespace {
// A chat script's tokens: it is split at blanks.
wxArrayString ChatTokens(const wxString& text) { return wxStringTokenize(text, " ", wxTOKEN_STRTOK); }
const char kMask[] = "********";
}  // namespace

wxString CIPDialHayes::MaskSecret(const wxString& text) {
  // The dial chat carries the account password ($password); modems echo it too.
  // The script's split at blanks cuts a password that holds blanks into tokens
  // sent one by one, so each of those is as secret as the whole.
  wxString password = GetAppContext().GetTheRegistry()->GetCopy().m_Gateway.password;
  if (password.empty()) return text;
  wxArrayString secrets = ChatTokens(password);
  secrets.Add(password);
  std::vector<bool> hidden(text.length(), false);
  for (const wxString& secret : secrets)
    for (size_t at = text.find(secret); at != wxString::npos; at = text.find(secret, at + 1))
      std::fill(hidden.begin() + at, hidden.begin() + at + secret.length(), true);
  // One mask for each run of hidden text: it tells neither lengths nor where pieces meet.
  wxString out;
  for (size_t i = 0; i < text.length(); i++) {
    if (!hidden[i])
      out += text[i];
    else if (i == 0 || !hidden[i - 1])
      out += kMask;
  }
  return out;
}

int CIPDialHayes::HangUpSeconds(const wxString& dischat, int step) {
  const size_t pairs = (ChatTokens(dischat).size() + 1) / 2;
  // A connection opened again when the one of the call has ended; then each
  // line: its write, the second's pause after it, its answer (whose last
  // wait may begin just before its step ends: a second more).
  return ReopenSeconds(0) + (int)pairs * (2 * step + 2);
}

void CIPDialHayes::NoteCallEnd() {
  wxMutexLocker l(g_mtx_pIPDialSocketMutex);
  ReadCallEnd();
}

bool CIPDialHayes::SaidCallEnded(wxString& why) {
  if (g_mtx_pIPDialSocketMutex.TryLock() != wxMUTEX_NO_ERROR) return false;
  bool ended = false;
  // What a dial, hang-up or look is sent is its answer, not ours to read.
  if (!s_bInUse && m_pIPDialSocket) {
    ReadCallEnd();
    ended = !m_pIPDialSocket->callEnded.empty();
    if (ended) why = m_pIPDialSocket->callEnded;
  }
  g_mtx_pIPDialSocketMutex.Unlock();
  return ended;
}

void CIPDialHayes::ReadCallEnd() {
  static const char kNoCarrier[] = "NO CARRIER";
  if (!m_pIPDialSocket || !m_pIPDialSocket->callEnded.empty()) return;
  std::string& heard = m_pIPDialSocket->heard;
  char buf[512];
  ssize_t n;
  while ((n = ::recv(m_pIPDialSocket->fd, buf, sizeof buf, MSG_DONTWAIT)) > 0) {
    heard.append(buf, (size_t)n);
    if (heard.find(kNoCarrier) != std::string::npos) {
      m_pIPDialSocket->callEnded = "the modem said \"NO CARRIER\"";
      heard.clear();
      return;
    }
    // Only so much is kept as the words may be split over.
    if (heard.size() > sizeof kNoCarrier) heard.erase(0, heard.size() - sizeof kNoCarrier);
  }
}

namespace {
// The modem's final answers that say no call is up: the number was busy or
// did not answer, no line, or the call that came went at once.
const char* const kNoCall[] = {"NO CARRIER", "BUSY", "NO DIALTONE", "NO DIAL TONE", "NO ANSWER"};

// The last of those words in `reply` after `from` (npos: anywhere), that
// the expectation `expect` does not hold itself; empty when none.
wxString NoCallAfter(const wxString& reply, size_t from, const wxString& expect) {
  wxString word;
  size_t at = 0;
  for (const char* w : kNoCall) {
    if (expect.Contains(w)) continue;
    const size_t found = reply.rfind(w);
    if (found == wxString::npos || (from != wxString::npos && found < from)) continue;
    if (word.empty() || found > at) {
      word = w;
      at = found;
    }
  }
  return word;
}
}  // namespace

bool CIPDialHayes::DoChat(wxString chat, t_ipdial_chat_dir dir) {
  wxArrayString tokens = ChatTokens(chat);
  size_t i = 0;
  while (i < tokens.size()) {
    wxString send = tokens[i++];
    wxString expect = i < tokens.size() ? tokens[i++] : wxString();
    Log(wxString::Format("Sending \"%s\" Expecting \"%s\"", MaskSecret(send), MaskSecret(expect)));
    if (!IPSockWriteWithAbort(send)) return false;
    // Until its answer came, a return leaves the line unanswered on the
    // connection, which ends with it.
    Unanswered pending(*this);
    // One bound for the answer, however many lines of other text come first.
    BeginAnswer();
    for (bool first = true;; first = false) {
      wxString reply;
      if (!first && Stopped()) return false;
      if (!IPSockReadWithAbort(reply)) return false;
      Log(wxString::Format("Got \"%s\"", MaskSecret(reply)));
      if (first && Stopped()) return false;
      const bool expected = reply.Contains(expect);
      if (dir == IPDIAL_CHAT_DIAL) {
        // A final answer that no call is up ends the dial at once, also one
        // that comes after the expected words in the same reply: the call
        // that came then went.
        const size_t at = expected && !expect.empty() ? reply.rfind(expect) : wxString::npos;
        const wxString word = NoCallAfter(reply, at, expect);
        if (!word.empty()) {
          pending.Answered();
          {
            wxMutexLocker l(g_mtx_pIPDialSocketMutex);
            if (m_pIPDialSocket) m_pIPDialSocket->callEnded = "the modem said \"" + word + "\"";
          }
          if (at != wxString::npos)
            Log("The modem's call was lost (the modem said \"" + word + "\" right after \"" + MaskSecret(expect) +
                "\"): the dial failed.");
          else
            Log("The modem answered \"" + word + "\": the dial failed.");
          return false;
        }
      }
      if (expected) break;
      if (reply.Contains("ERROR")) {
        pending.Answered();
        return false;
      }
    }
    pending.Answered();
  }
  return true;
}
