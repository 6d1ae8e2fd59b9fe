/*
 * The spool folder manager: a folder tree beside the shared mail list, a toolbar for delete, view
 * and launching the file manager, and drag and drop from the list onto a tree folder. A drag
 * starts in OnListctrlSpoolBeginDrag; a drop on the tree reaches DropOnFolder through DnDFile,
 * which copies the files and records the outcome in m_LastDrop with m_bDropped set; when the drag
 * ends, FinishDrag removes only the originals that outcome allows. The column widths and the sash
 * position are stored once, from the list's destroy event or the destructor, whichever comes
 * first.
 */
#include "dialogs/ManageEmailSpoolDlg.h"
#include "app/base/AppResources.h"
#include "app/base/DialogParts.h"
#include "app/base/SettingsPage.h"
#include "core/AppContext.h"
#include "core/FileIO.h"
#include "core/Registry.h"
#include "localmail/NewMailFile.h"
#include "localmail/SMTPServer.h"

#include <wx/dataobj.h>
#include <wx/log.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/toolbar.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

wxIMPLEMENT_DYNAMIC_CLASS(CManageEmailSpoolDlg, wxDialog);

wxBEGIN_EVENT_TABLE(CManageEmailSpoolDlg, CPersistentDialog)
  EVT_INIT_DIALOG(CManageEmailSpoolDlg::OnInitDialog)
  EVT_MENU(ID_TOOL_MM_DEL, CManageEmailSpoolDlg::OnToolMmDelClick)
  EVT_MENU(ID_TOOL_MM_VIEW, CManageEmailSpoolDlg::OnToolMmViewClick)
  EVT_MENU(ID_TOOL_MM_MANAGE, CManageEmailSpoolDlg::OnToolMmManageClick)
  EVT_TREE_SEL_CHANGED(wxID_TREECTRL, CManageEmailSpoolDlg::OnDirctrlSpoolSelChanged)
  EVT_LIST_BEGIN_DRAG(ID_LISTCTRL_SPOOL, CManageEmailSpoolDlg::OnListctrlSpoolBeginDrag)
  EVT_LIST_KEY_DOWN(ID_LISTCTRL_SPOOL, CManageEmailSpoolDlg::OnListctrlSpoolKeyDown)
  EVT_LIST_COL_CLICK(ID_LISTCTRL_SPOOL, CManageEmailSpoolDlg::OnListctrlSpoolColLeftClick)
wxEND_EVENT_TABLE()

// ------------------------------------------------------------ copy and move

namespace {
// Copies `from` whole into `folder` as every new mail file is made (see
// CNewMailFile): read as the data folder's mails are (never through a link,
// never waiting on a FIFO, bounded), written under a hidden name and flushed,
// then given its own name or, when that is taken, a fresh one, never
// replacing a file.
bool CopyNoReplace(const wxString& from, const wxString& folder, wxString& written, wxString& why) {
  CNewMailFile copy(folder, wxFileName(from).GetFullName(), 0);
  // The steps short-circuit: the first one to fail stops the copy, and its reason comes from Why.
  if (!copy.Copy(from) || !copy.Finish() || !copy.Name()) {
    why = copy.Why();
    return false;
  }
  // Only after all three steps succeed is the folder synced and the new path handed back.
  SyncFolder(copy.Folder());
  written = copy.Path();
  return true;
}

// The folder tree. Inside the data folder it shows real folders only: a link
// there (to the folder itself, or to mail elsewhere) is no spool, and choosing
// it would list, and let Delete remove, what it names.
class CSpoolFolderTree : public wxGenericDirCtrl {
 public:
  // DirName followed by GetPath leaves the data folder without a trailing separator, the form that
  // InData compares against.
  CSpoolFolderTree(wxWindow* parent, wxWindowID id, const wxString& dataFolder)
      : wxGenericDirCtrl(parent, id, wxEmptyString, wxDefaultPosition, wxSize(100, 100),
                         wxDIRCTRL_DIR_ONLY | wxNO_BORDER, _("All files (*.*)|*.*"), 0),
        m_data(wxFileName::DirName(dataFolder).GetPath()) {}

 protected:
  // The base class fills the children first; links are pruned afterwards, and only below the data
  // folder.
  void ExpandDir(wxTreeItemId parentId) override {
    wxGenericDirCtrl::ExpandDir(parentId);
    wxTreeCtrl* tree = GetTreeCtrl();
    const wxDirItemData* parent = dynamic_cast<wxDirItemData*>(tree->GetItemData(parentId));
    // An empty data path or an item without directory data leaves the tree as the base class built
    // it.
    if (m_data.empty() || !parent || !InData(parent->m_path)) return;
    // Links are collected first and deleted afterwards, so the child walk is not disturbed by
    // deletions.
    std::vector<wxTreeItemId> links;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(parentId, cookie); child.IsOk();
         child = tree->GetNextChild(parentId, cookie)) {
      const wxDirItemData* data = dynamic_cast<wxDirItemData*>(tree->GetItemData(child));
      struct stat st;
      // lstat reports on the link itself rather than on what it names, so a link to a real folder
      // is still removed.
      if (data && ::lstat(data->m_path.fn_str(), &st) == 0 && S_ISLNK(st.st_mode)) links.push_back(child);
    }
    for (const wxTreeItemId& link : links) tree->Delete(link);
  }

 private:
  bool InData(const wxString& path) const {
    const wxString p = wxFileName::DirName(path).GetPath();
    // The separator in the prefix keeps a sibling such as "/data2" from counting as inside
    // "/data".
    return p == m_data || p.StartsWith(m_data + wxFILE_SEP_PATH);
  }

  wxString m_data;
};
}  // namespace

// An empty path never counts as the same folder; otherwise the two are compared by their
// RealFolder forms.
bool SameFolder(const wxString& a, const wxString& b) {
  if (a.empty() || b.empty()) return false;
  return RealFolder(a) == RealFolder(b);
}

t_SpoolDrop CopyFilesToFolder(const wxArrayString& files, const wxString& folder) {
  t_SpoolDrop drop;
  for (const wxString& file : files) {
    // A file already in the target folder is not copied; it goes into inPlace, so it is never
    // removed after a move.
    if (SameFolder(wxFileName(file).GetPath(), folder)) {
      drop.inPlace.Add(file);
      continue;
    }
    wxString written, why;
    if (CopyNoReplace(file, folder, written, why)) {
      drop.copied.Add(file);
      drop.written.Add(written);
    } else {
      drop.failed.Add(file);
      // One line per failed file is appended, and all of them are shown together in a single
      // message.
      drop.why += "\n" + why;
    }
  }
  return drop;
}

// Only a move removes anything. With no drop of our own (the files were dropped elsewhere) every
// dragged file goes; otherwise only the ones actually copied. For example, if A is copied, B fails
// and C was already in place, only A is removed.
wxArrayString FilesToRemoveAfterDrag(wxDragResult result, const wxArrayString& dragged, const t_SpoolDrop* ownDrop) {
  if (result != wxDragMove) return wxArrayString();
  if (!ownDrop) return dragged;
  wxArrayString removable;
  for (const wxString& file : dragged)
    if (ownDrop->copied.Index(file) != wxNOT_FOUND) removable.Add(file);
  return removable;
}

// The drop point is hit-tested on the tree; a point over no folder refuses the drop.
bool DnDFile::OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& filenames) {
  if (!m_pOwner || !m_pDlg) return false;
  wxTreeCtrl* tree = m_pOwner->GetTreeCtrl();
  int flags = 0;
  wxTreeItemId item = tree->HitTest(wxPoint(x, y), flags);
  if (!item.IsOk()) return false;
  wxDirItemData* data = dynamic_cast<wxDirItemData*>(tree->GetItemData(item));
  if (!data) return false;
  return m_pDlg->DropOnFolder(data->m_path, filenames);
}

// ------------------------------------------------------------ the dialog

CManageEmailSpoolDlg::CManageEmailSpoolDlg() { Init(); }

CManageEmailSpoolDlg::CManageEmailSpoolDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                           const wxPoint& pos, const wxSize& size, long style) {
  Init();
  Create(parent, id, caption, pos, size, style);
  // The base class works on m_pListCtrl, so it is pointed at the spool list.
  m_pListCtrl = m_pSpoolList;
  // The current folder is set before the tree's path, so a selection event raised by SetPath finds
  // the same folder and lists nothing twice.
  m_CurrentFolder = GetAppContext().m_DataPath;
  const wxString data = m_CurrentFolder.GetPath(wxPATH_GET_VOLUME);
  m_pDirCtrl->SetPath(data);
  m_pDirCtrl->SetDefaultPath(data);
}

// Guarded by m_bColumnsSaved, so this does nothing when the list's destroy event already stored
// the widths.
CManageEmailSpoolDlg::~CManageEmailSpoolDlg() { SaveColumns(); }

void CManageEmailSpoolDlg::Init() {
  m_pSplitter = nullptr;
  m_pDirCtrl = nullptr;
  m_pSpoolList = nullptr;
}

bool CManageEmailSpoolDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                  const wxSize& size, long style) {
  return CreateDialogWindow(this, parent, id, caption, pos, size, style);
}

void CManageEmailSpoolDlg::CreateControls() {
  wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
  SetSizer(top);
  wxToolBar* tools = new wxToolBar(this, ID_TOOLBAR_MM, wxDefaultPosition, wxDefaultSize,
                                   wxTB_HORIZONTAL | wxTB_NODIVIDER);
  tools->SetToolBitmapSize(wxSize(24, 24));
  tools->AddTool(ID_TOOL_MM_DEL, _("Delete"), GetBitmapResource("Icons/Icons24x24/delete24x24.xpm"), wxNullBitmap,
                 wxITEM_NORMAL, _("Delete Select Files"), _("Delete Selected Files"));
  tools->AddTool(ID_TOOL_MM_VIEW, _("View"), GetBitmapResource("Icons/Icons24x24/view24x24.xpm"), wxNullBitmap,
                 wxITEM_NORMAL, _("View Selected Files"), _("View Selected Files"));
  tools->AddTool(ID_TOOL_MM_MANAGE, _("Launch"), GetBitmapResource("Icons/Icons24x24/launch24x24.xpm"),
                 wxNullBitmap, wxITEM_NORMAL, _("Launch External File Manager"), _("Launch External File Manager"));
  tools->Realize();
  top->Add(tools, 0, wxGROW | wxALL, 5);

  m_pSplitter = new wxSplitterWindow(this, ID_SPLITTERWINDOW, wxDefaultPosition, wxSize(600, 400),
                                     wxSP_3D | wxNO_BORDER);
  m_pSplitter->SetMinimumPaneSize(20);
  m_pDirCtrl = new CSpoolFolderTree(m_pSplitter, ID_DIRCTRL_SPOOL, GetAppContext().m_DataPath.GetPath());
  m_pSpoolList = new wxListCtrl(m_pSplitter, ID_LISTCTRL_SPOOL, wxDefaultPosition, wxSize(100, 100),
                                wxLC_REPORT | wxNO_BORDER);
  // The sash position 50 lasts only until OnInitDialog, which sets the stored or computed
  // position.
  m_pSplitter->SplitVertically(m_pDirCtrl, m_pSpoolList, 50);
  top->Add(m_pSplitter, 1, wxGROW | wxALL | wxFIXED_MINSIZE, 5);

  // The widths are stored while the list still exists, because its columns are read from the
  // control.
  m_pSpoolList->Bind(wxEVT_DESTROY, &CManageEmailSpoolDlg::OnDestroyMailList, this);
  m_pSpoolList->Bind(wxEVT_LEFT_DCLICK, &CManageEmailSpoolDlg::OnLeftDClick, this);
  // The tree control itself also reports its selection through the folder tree.
  m_pDirCtrl->Bind(wxEVT_DIRCTRL_SELECTIONCHANGED, &CManageEmailSpoolDlg::OnDirctrlSpoolSelChanged, this);
  m_pDirCtrl->ShowHidden(true);
  // The drop target sits on the inner tree control, whose coordinates OnDropFiles hit-tests.
  m_pDirCtrl->GetTreeCtrl()->SetDropTarget(new DnDFile(m_pDirCtrl, this));
}

wxBitmap CManageEmailSpoolDlg::GetBitmapResource(const wxString& name) {
  // Only the three toolbar icons are known here; any other name yields a null bitmap.
  if (name == "Icons/Icons24x24/delete24x24.xpm" || name == "Icons/Icons24x24/view24x24.xpm" ||
      name == "Icons/Icons24x24/launch24x24.xpm")
    return TalloraBitmap(name);
  return wxNullBitmap;
}

// For example, a widest label ending at 140 plus 12 plus a 15-pixel scroll bar gives 167, which
// lies between 160 and half of a 600-pixel splitter (300), so the result is 167.
int CManageEmailSpoolDlg::ReadableTreeWidth() {
  // Wide enough for the names of the data folder and of the folders in it
  // (the spools), as the tree shows them expanded, with room for a scroll
  // bar; never so wide that the list has no room.
  const int least = 160, most = std::max(least, m_pSplitter->GetClientSize().x / 2);
  wxTreeCtrl* tree = m_pDirCtrl->GetTreeCtrl();
  const wxTreeItemId data = tree->GetSelection();
  // With no selected item there is nothing to measure, so the minimum is used.
  if (!data.IsOk()) return least;
  int right = 0;
  auto widen = [&](const wxTreeItemId& item) {
    wxRect label;
    // The bounding rectangle is taken for the label text only; an item that is not laid out is
    // skipped.
    if (tree->GetBoundingRect(item, label, true)) right = std::max(right, label.GetRight());
  };
  widen(data);
  wxTreeItemIdValue cookie;
  for (wxTreeItemId child = tree->GetFirstChild(data, cookie); child.IsOk(); child = tree->GetNextChild(data, cookie))
    widen(child);
  const int width = right + 12 + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, tree);
  return std::min(std::max(width, least), most);
}

void CManageEmailSpoolDlg::OnInitDialog(wxInitDialogEvent&) {
  int sash = GetAppContext().GetTheRegistry()->m_Columns.mm_Splitter;
  // A negative stored sash means none was stored, so the width is computed from the tree.
  m_pSplitter->SetSashPosition(sash >= 0 ? sash : ReadableTreeWidth());
  m_pSplitter->Refresh();
  // Run after the sash is set; this inserts the columns and lists the current folder.
  CMailListBase::OnInitDialog(m_CurrentFolder);
}

void CManageEmailSpoolDlg::OnDirctrlSpoolSelChanged(wxTreeEvent& event) {
  event.Skip();
  if (!m_pDirCtrl || !m_pSpoolList) return;
  wxString path = m_pDirCtrl->GetPath();
  // An empty path or the root directory leaves the list unchanged.
  if (path.empty() || path == "/") return;
  wxFileName folder = wxFileName::DirName(path);
  // Choosing the folder already listed does not relist it, so the current selection is kept.
  if (SameFolder(folder.GetPath(), m_CurrentFolder.GetPath())) return;
  m_CurrentFolder = folder;
  // Before the dialog opens the list has no columns yet; opening lists it.
  if (m_pSpoolList->GetColumnCount() > 0) UpdateListView(m_CurrentFolder);
}

void CManageEmailSpoolDlg::OnToolMmDelClick(wxCommandEvent&) { DeleteSelected(m_CurrentFolder); }

void CManageEmailSpoolDlg::OnToolMmViewClick(wxCommandEvent&) { ViewSelected(); }

void CManageEmailSpoolDlg::OnToolMmManageClick(wxCommandEvent&) { OnManage(m_CurrentFolder); }

void CManageEmailSpoolDlg::OnLeftDClick(wxMouseEvent& event) {
  // Skipped, so the list's own double-click handling still runs.
  event.Skip();
  OnView();
}

void CManageEmailSpoolDlg::OnListctrlSpoolKeyDown(wxListEvent& event) {
  int code = event.GetKeyCode();
  // Delete, the keypad Delete and Backspace all delete; every other key passes on.
  if (code == WXK_DELETE || code == WXK_NUMPAD_DELETE || code == WXK_BACK)
    OnDelete(m_CurrentFolder);
  else
    event.Skip();
}

void CManageEmailSpoolDlg::OnListctrlSpoolColLeftClick(wxListEvent& event) { OnCMailListColLeftClick(event); }

void CManageEmailSpoolDlg::OnListctrlSpoolBeginDrag(wxListEvent&) {
  wxArrayString dragged = GetSelectedFilePaths();
  if (dragged.empty()) return;
  wxFileDataObject data;
  for (const wxString& path : dragged) data.AddFile(path);
  BeginDrag();
  wxDropSource source(data, this);
  // wxDrag_DefaultMove makes a move the default, and only a move result lets FinishDrag remove the
  // originals.
  wxDragResult result = source.DoDragDrop(wxDrag_DefaultMove);
  FinishDrag(result, dragged);
}

bool CManageEmailSpoolDlg::DropOnFolder(const wxString& folder, const wxArrayString& files) {
  if (folder.empty() || !m_pDirCtrl) return false;
  // A drop onto the folder currently shown is refused, since the files would land back where they
  // came from.
  if (SameFolder(folder, m_pDirCtrl->GetPath())) return false;
  // Under a running transfer a move could only copy (its sources must stay),
  // and each retry would add one more copy: the drop is refused whole.
  if (RefuseWhileTransfer()) return false;
  m_LastDrop = CopyFilesToFolder(files, folder);
  // Marks that a drop of our own happened, so FinishDrag judges the removals by m_LastDrop rather
  // than removing every dragged file.
  m_bDropped = true;
  if (!m_LastDrop.failed.empty())
    CSettingsPage::ShowMessage("Could not copy (the originals are kept):" + m_LastDrop.why);
  // The tree moves to the target folder, and its selection handler then lists that folder.
  m_pDirCtrl->SetPath(folder);
  return true;
}

int CManageEmailSpoolDlg::FinishDrag(wxDragResult result, const wxArrayString& dragged) {
  wxArrayString removable = FilesToRemoveAfterDrag(result, dragged, m_bDropped ? &m_LastDrop : nullptr);
  // Cleared here, so the next drag is not judged by this drop's outcome.
  m_bDropped = false;
  if (removable.empty()) return 0;
  // The copies stay; the originals too while a transfer runs.
  if (RefuseWhileTransfer()) return 0;
  return RemoveFiles(removable);
}

void CManageEmailSpoolDlg::SaveColumns() {
  // This runs at most once, and only while both the list and the splitter exist.
  if (m_bColumnsSaved || !m_pSpoolList || !m_pSplitter) return;
  m_bColumnsSaved = true;
  // The column widths are stored through the base class first; the sash position is then saved and
  // the registry written.
  CMailListBase::OnDestroyMailList();
  CRegistry* reg = GetAppContext().GetTheRegistry();
  {
    wxCriticalSectionLocker lock(g_CRegistry_CS);
    reg->m_Columns.mm_Splitter = m_pSplitter->GetSashPosition();
  }
  reg->WriteColumns();
}

void CManageEmailSpoolDlg::OnDestroyMailList(wxWindowDestroyEvent& event) {
  event.Skip();
  // The object check limits the store to the spool list's own destruction.
  if (event.GetEventObject() == m_pSpoolList) SaveColumns();
}
