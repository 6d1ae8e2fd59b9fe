// Shared pieces of the dialog tests: list rows as the user sees them, heading
// clicks, row selection, and held-mail notices written as the transfer engine
// writes them.
#pragma once

#include "support/GuiTest.h"
#include "transfer/MailBot.h"
#include "transfer/RobotTestUtil.h"

#include <wx/listctrl.h>

#include <vector>

// The texts of one column, top row first.
inline std::vector<wxString> Column(wxListCtrl* list, int column) {
  std::vector<wxString> out;
  for (long row = 0; row < list->GetItemCount(); ++row) out.push_back(list->GetItemText(row, column));
  return out;
}

inline std::vector<long> SelectedRows(wxListCtrl* list) {
  std::vector<long> out;
  long row = -1;
  while ((row = list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1) out.push_back(row);
  return out;
}

// Selects exactly these rows.
inline void SelectRows(wxListCtrl* list, const std::vector<long>& rows) {
  for (long row = 0; row < list->GetItemCount(); ++row) list->SetItemState(row, 0, wxLIST_STATE_SELECTED);
  for (long row : rows) list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

// A click on a column heading, as the list reports it.
inline void ClickHeading(wxListCtrl* list, int column) {
  wxListEvent ev(wxEVT_LIST_COL_CLICK, list->GetId());
  ev.SetEventObject(list);
  ev.SetColumn(column);
  list->GetEventHandler()->ProcessEvent(ev);
}

struct Notice {
  const char* id;
  const char* to;
  const char* from;
  const char* size;
  const char* date;
  const char* subject;
};

// Adds notices to "xmailbot.dat" under the robot's lock, as the transfer
// thread records them.
inline void AddNotices(const std::vector<Notice>& notices) {
  CMailBot bot;
  bool locked = CMailBot::Lock() == wxMUTEX_NO_ERROR;
  bot.Read();
  for (const Notice& n : notices) {
    CBigMailObj o;
    o.m_Id = wxString::FromUTF8(n.id);
    o.m_IdPart = CBigMailObj::IdPartOf(o.m_Id);
    o.m_To = wxString::FromUTF8(n.to);
    o.m_From = n.from;
    o.m_Size = n.size;
    o.m_Date = n.date;
    o.m_Subject = n.subject;
    o.m_Received = wxDateTime::UNow();
    bot.GetBigMails().Add(o);
  }
  bot.Write();
  if (locked) CMailBot::UnLock();
}

// The notices in "xmailbot.dat" now: "id to" each.
inline std::vector<wxString> StoredNotices() {
  CMailBot bot;
  bot.Read();
  std::vector<wxString> out;
  for (size_t i = 0; i < bot.GetBigMails().GetCount(); ++i)
    out.push_back(bot.GetBigMails()[i].m_Id + " " + bot.GetBigMails()[i].m_To);
  return out;
}

inline std::string CommandMail(const std::string& account, const std::string& rest) {
  return "To: mailbot@sat.example\nFrom: " + account + "@zenthar-sat.example\n" + rest + "\n";
}
