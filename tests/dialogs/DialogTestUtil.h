// Shared pieces of the dialog tests: mail files in the data folder, local
// users, the answers to the delete question, list rows as the user sees them,
// heading clicks, and held-mail notices written as the transfer engine writes
// them.
#pragma once

#include "core/Init.h"
#include "support/GuiTest.h"
#include "transfer/MailBot.h"
#include "transfer/RobotTestUtil.h"

#include <wx/choicdlg.h>
#include <wx/filename.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>

#include <string>
#include <vector>

// Writes a mail file (folders made as needed) and returns its path.
inline wxString PutMail(const wxString& path, const std::string& bytes) {
  wxFileName::Mkdir(wxFileName(path).GetPath(), 0700, wxPATH_MKDIR_FULL);
  EXPECT_TRUE(WriteFileBytes(path, bytes)) << path;
  return path;
}

inline std::string MailText(const std::string& from, const std::string& to, const std::string& subject,
                            const std::string& date, const std::string& body = "Hello.\n") {
  return "From: " + from + "\nTo: " + to + "\nSubject: " + subject + "\nDate: " + date + "\n\n" + body;
}

inline wxString Cell(wxListCtrl* list, long row, int column) { return list->GetItemText(row, column); }

// The paths of the rows in list order (column 5).
inline std::vector<wxString> RowPaths(wxListCtrl* list) {
  std::vector<wxString> paths;
  for (long i = 0; i < list->GetItemCount(); ++i) paths.push_back(Cell(list, i, 5));
  return paths;
}

// Selects the row whose first column reads `text`.
inline void SelectRow(wxListCtrl* list, const wxString& text) {
  long row = list->FindItem(-1, text);
  ASSERT_GE(row, 0) << text;
  list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

inline void SelectRows(wxListCtrl* list, std::initializer_list<long> rows) {
  for (long i = 0; i < list->GetItemCount(); ++i) list->SetItemState(i, 0, wxLIST_STATE_SELECTED);
  for (long r : rows) list->SetItemState(r, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

// The delete question's answers, in the order the question offers them.
enum { kDeleteContinue = 0, kKeepContinue = 1, kDeleteAll = 2, kCancelDelete = 3, kCancelButton = -1 };

// Answers one delete question with a choice (or the Cancel button) and notes its text.
inline void AnswerDelete(ModalDriver& driver, int choice, std::vector<wxString>* asked = nullptr) {
  driver.Then([choice, asked](wxDialog* d) {
    wxSingleChoiceDialog* q = wxDynamicCast(d, wxSingleChoiceDialog);
    ASSERT_NE(q, nullptr) << "expected the delete question, got \"" << d->GetTitle() << "\"";
    if (asked) {
      wxListBox* choices = nullptr;
      for (wxWindow* w : q->GetChildren())
        if (!choices) choices = wxDynamicCast(w, wxListBox);
      asked->push_back(q->GetTitle() + "|" + (choices ? choices->GetStringSelection() : wxString("?")));
    }
    if (choice == kCancelButton) {
      q->EndModal(wxID_CANCEL);
      return;
    }
    q->SetSelection(choice);
    q->EndModal(wxID_OK);
  });
}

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
