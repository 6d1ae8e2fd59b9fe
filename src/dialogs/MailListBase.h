// The mail list that the mailbox viewer and the spool folder manager share: one
// row per mail file under a folder (its subfolders first), sorting by a column
// heading, opening, deleting after a question, the folder behind the settings
// lock, the selected paths for a drag, and the column widths in [ColumnSize].
#pragma once

#include "transfer/MailTools.h"

#include <wx/dir.h>
#include <wx/dynarray.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/string.h>

// The data of one row.
class CMailInfo {
 public:
  wxString m_Size;  // the file's length in bytes
  wxString m_From;
  wxString m_To;
  wxString m_Date;  // as written in the file
  wxString m_Subject;
  wxString m_Path;  // the file's full path
};

// Owns its records on the heap: a row's item data (the record's address) stays
// valid however the array grows, until the next listing clears it.
WX_DECLARE_OBJARRAY(CMailInfo, ArrayOfCMailInfo);

class CMailListBase : public CMailTools {
 public:
  CMailListBase();
  virtual ~CMailListBase();

  // The six columns with their stored widths, then the folder's mails.
  void OnInitDialog(const wxFileName& folder);
  void UpdateListView(wxFileName folder);
  // The record of one file; all fields empty when it cannot be opened.
  CMailInfo GetMailInfo(const wxString& path);
  // Selects and focuses a row when there is one at that position.
  void SetFocus(int row);
  // Opens every selected mail with the desktop's program, or as plain text
  // where there is none, in the background (OpenInBackground); -1 when none
  // is selected. What nothing could open is said in a box over the list's
  // window while it is open.
  int OnView();
  // Deletes selected mails after asking; -1 when none is selected, otherwise
  // the number of files removed. Refused (0) while a transfer runs.
  int OnDelete(const wxFileName& folder);
  // The Delete and View commands: OnDelete and OnView, and with no row
  // selected the user is asked to select one.
  void DeleteSelected(const wxFileName& folder);
  void ViewSelected();
  // Opens the folder in the desktop's file manager behind the settings lock.
  void OnManage(wxFileName folder);
  wxArrayString GetSelectedFilePaths();
  void OnCMailListColLeftClick(wxListEvent& event);
  // Stores the current column widths in [ColumnSize].
  void OnDestroyMailList();
  // The sort comparison over two rows' records for a column (the direction
  // of the last heading click decides the sense).
  static int wxCALLBACK OnColumnClickMailListCmp(wxIntPtr item1, wxIntPtr item2, wxIntPtr column);

  // The sort direction shared by every mail list: 0 descending, 1 ascending.
  static int GetDirection();
  static void SetDirection(int direction);

  // Refuses (with the busy notice) while a transfer runs: deleting or moving
  // mail under it would change what it sends or delivers.
  static bool RefuseWhileTransfer();
  // Removes files, reporting in one box the ones that could not be removed.
  // Returns the number removed.
  static int RemoveFiles(const wxArrayString& paths);

  wxListCtrl* m_pListCtrl = nullptr;
  ArrayOfCMailInfo m_MailInfos;
};
