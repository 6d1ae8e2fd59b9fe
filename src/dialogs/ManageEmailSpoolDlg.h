// The spool folder manager: a folder tree from the data folder down beside the
// mail list of the chosen folder; mails are opened, deleted, or moved and
// copied by dragging them from the list onto a folder of the tree.
#pragma once

#include "app/base/PersistentDialog.h"
#include "dialogs/MailListBase.h"

#include <wx/bitmap.h>
#include <wx/dirctrl.h>
#include <wx/dnd.h>
#include <wx/icon.h>
#include <wx/splitter.h>

// What copying dropped files into a folder did, per source path.
struct t_SpoolDrop {
  wxArrayString copied;   // copied whole: the source may go when the drag was a move
  wxArrayString written;  // the copies' paths, in the order of `copied`
  wxArrayString inPlace;  // already in that folder: neither copied nor ever removed
  wxArrayString failed;   // the copy failed: the source stays
  wxString why;           // one line per failure
};

// Copies each file into `folder` under its own name; a name that is taken gets
// a fresh one, so no other mail is ever replaced. Each copy is written whole
// under a hidden temporary name before it takes its name.
t_SpoolDrop CopyFilesToFolder(const wxArrayString& files, const wxString& folder);
// The dragged files that a drag ending with `result` may remove: none unless it
// was a move; for a drop on this manager's tree only the copies that succeeded.
wxArrayString FilesToRemoveAfterDrag(wxDragResult result, const wxArrayString& dragged, const t_SpoolDrop* ownDrop);
// True when the two paths name one folder (links and trailing separators aside).
bool SameFolder(const wxString& a, const wxString& b);

class CManageEmailSpoolDlg;

// The folder tree's drop target: copies dropped files into the folder dropped on.
class DnDFile : public wxFileDropTarget {
 public:
  DnDFile(wxGenericDirCtrl* tree, CManageEmailSpoolDlg* owner) : m_pOwner(tree), m_pDlg(owner) {}
  bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& filenames) override;

 private:
  wxGenericDirCtrl* m_pOwner;
  CManageEmailSpoolDlg* m_pDlg;
};

class CManageEmailSpoolDlg : public CPersistentDialog, public CMailListBase {
  wxDECLARE_DYNAMIC_CLASS(CManageEmailSpoolDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  enum {
    ID_MANAGEEMAILSPOOLDLG = 10328,
    ID_SPLITTERWINDOW = 10329,
    ID_LISTCTRL_SPOOL = 10330,
    ID_DIRCTRL_SPOOL = 10331,
    ID_TOOLBAR_MM = 10332,
    ID_TOOL_MM_DEL = 10333,
    ID_TOOL_MM_VIEW = 10334,
    ID_TOOL_MM_MANAGE = 10335,
  };
  static const long kStyle =
      wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMAXIMIZE_BOX | wxRESIZE_BORDER | wxTAB_TRAVERSAL;

  CManageEmailSpoolDlg();
  CManageEmailSpoolDlg(wxWindow* parent, wxWindowID id = ID_MANAGEEMAILSPOOLDLG,
                       const wxString& caption = _("Manage Email Spool Folder"), const wxPoint& pos = wxDefaultPosition,
                       const wxSize& size = wxSize(600, 300), long style = kStyle);
  ~CManageEmailSpoolDlg();
  bool Create(wxWindow* parent, wxWindowID id = ID_MANAGEEMAILSPOOLDLG,
              const wxString& caption = _("Manage Email Spool Folder"), const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxSize(600, 300), long style = kStyle);
  void Init();
  void CreateControls();

  void OnInitDialog(wxInitDialogEvent& event);
  void OnToolMmDelClick(wxCommandEvent& event);
  void OnToolMmViewClick(wxCommandEvent& event);
  void OnToolMmManageClick(wxCommandEvent& event);
  void OnDirctrlSpoolSelChanged(wxTreeEvent& event);
  void OnListctrlSpoolBeginDrag(wxListEvent& event);
  void OnListctrlSpoolKeyDown(wxListEvent& event);
  void OnListctrlSpoolColLeftClick(wxListEvent& event);
  void OnDestroyMailList(wxWindowDestroyEvent& event);
  void OnLeftDClick(wxMouseEvent& event);

  // A drop of files on a folder of the tree: refused (false) for no folder,
  // the folder the tree has selected, or while a transfer runs (the user is
  // told); otherwise copies them there, tells of
  // copies that failed and moves the tree (and so the list) to that folder.
  bool DropOnFolder(const wxString& folder, const wxArrayString& files);
  // After a drag from the list ended: removes what a move may remove, unless a
  // transfer runs. Returns the number of files removed.
  int FinishDrag(wxDragResult result, const wxArrayString& dragged);
  // Forgets the last drop (a new drag begins).
  void BeginDrag() { m_bDropped = false; m_LastDrop = t_SpoolDrop(); }

  wxFileName GetCurrentFolder() const { return m_CurrentFolder; }
  wxGenericDirCtrl* GetDirCtrl() const { return m_pDirCtrl; }
  wxListCtrl* GetSpoolList() const { return m_pSpoolList; }
  wxSplitterWindow* GetSplitter() const { return m_pSplitter; }

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString& name);
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

 private:
  void SaveColumns();
  // The folder tree's width when none is stored.
  int ReadableTreeWidth();

  wxSplitterWindow* m_pSplitter = nullptr;
  wxGenericDirCtrl* m_pDirCtrl = nullptr;
  wxListCtrl* m_pSpoolList = nullptr;
  wxFileName m_CurrentFolder;
  bool m_bDropped = false;
  t_SpoolDrop m_LastDrop;
  bool m_bColumnsSaved = false;
};
