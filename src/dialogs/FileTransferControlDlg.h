// The file-transfer definitions ("xfile.dat") and the switch for file transfer
// as a whole. Changes are made on the dialog's own copy of the store; OK writes
// the file and the setting, Cancel leaves both as they were.
#pragma once

#include "app/base/PersistentDialog.h"
#include "transfer/FileTransferAccounts.h"

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/listctrl.h>

class CFileTransferEditDlg;

class CFileTransferControlDlg : public CPersistentDialog {
  wxDECLARE_DYNAMIC_CLASS(CFileTransferControlDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  enum {
    ID_CFILETRANSFERCONTROLDLG = 10262,
    ID_FILEXFER_LISTCTRL = 10263,
    ID_ADD_FILEXFER_BUTTON = 10264,
    ID_EDIT_FILEXFER_BUTTON = 10265,
    ID_BUTTON_DELETE = 10277,
    ID_BUTTON_DEL_ALL = 10278,
    ID_CHECKBOX_ENABLE_FILEXFER = 10373,
  };

  CFileTransferControlDlg();
  CFileTransferControlDlg(wxWindow* parent, wxWindowID id = ID_CFILETRANSFERCONTROLDLG,
                          const wxString& title = _("File Transfer"), const wxPoint& pos = wxDefaultPosition,
                          const wxSize& size = wxSize(400, 300), long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  ~CFileTransferControlDlg();
  bool Create(wxWindow* parent, wxWindowID id = ID_CFILETRANSFERCONTROLDLG, const wxString& title = _("File Transfer"),
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
              long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  void Init();
  void CreateControls();

  void OnInitDialog(wxInitDialogEvent& event);
  void OnFilexferListctrlColLeftClick(wxListEvent& event);
  void OnAddFilexferButtonClick(wxCommandEvent& event);
  void OnEditFilexferButtonClick(wxCommandEvent& event);
  void OnButtonDeleteClick(wxCommandEvent& event);
  void OnButtonDelAllClick(wxCommandEvent& event);
  void OnOkClick(wxCommandEvent& event);
  void OnLeftDClick(wxMouseEvent& event);

  void UpdateListView();
  using CPersistentDialog::SetFocus;  // the window's own focus stays reachable
  void SetFocus(int row);
  static void Info2Dlg(const t_CFileTransferInfo& info, CFileTransferEditDlg& dialog);
  static void Dlg2Info(const CFileTransferEditDlg& dialog, t_CFileTransferInfo& info);
  static int wxCALLBACK wxFileXferListCompareFunction(wxIntPtr item1, wxIntPtr item2, wxIntPtr sortData);
  // The text of one column for one definition, as the list shows it.
  static wxString CellText(const t_CFileTransferInfo& info, int column);

  bool GetBEnable() const { return m_bEnable; }
  void SetBEnable(bool value) { m_bEnable = value; }

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

 private:
  long SelectedRow() const;

  bool m_bEnable = true;
  wxListCtrl* m_pList = nullptr;
  CFileTransferAccounts m_Store;
  CMapLongToFileInfo m_Rows;
};
