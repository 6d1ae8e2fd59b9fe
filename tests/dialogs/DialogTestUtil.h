// Shared pieces of the mail window tests: mail files in the data folder, local
// users, and the answers to the delete question.
#pragma once

#include "core/Init.h"
#include "support/GuiTest.h"

#include <wx/choicdlg.h>
#include <wx/filename.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>

#include <string>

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
