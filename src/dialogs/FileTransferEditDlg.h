// One file-transfer definition: its sub-account tag, direction, local folder
// and, for files going out, mask, remote address, subject, immediate start and
// archive folder. It checks the entry; the caller stores it.
#pragma once

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// Modal editor for one file-transfer definition; values enter and leave through the getters and
// setters, and OnOkClick ends it with wxID_OK only after its checks pass.
class CFileTransferEditDlg : public wxDialog {
  wxDECLARE_DYNAMIC_CLASS(CFileTransferEditDlg);
  wxDECLARE_EVENT_TABLE();

 public:
  // Window ids of the controls; the event table and control creation find each control by these
  // values, so each must stay distinct within the dialog.
  enum {
    ID_CFILETRANSFEREDITDLG = 10266,
    ID_TEXTCTRL_XFER_FOLDER = 10267,
    ID_BUTTON_XFER_BROWSE = 10268,
    ID_CHOICE_XFER_DIRECTION = 10269,
    ID_TEXTCTRL_XFER_SUBACCOUNT = 10270,
    ID_STATIC_XFER_USER = 10271,
    ID_CHECKBOX_XFER_IMMEDIATELY = 10272,
    ID_TEXTCTRL_XFER_SUBJECT = 10273,
    ID_TEXTCTRL_XFER_EMAIL = 10274,
    ID_STATIC_XFER_DOMAIN = 10275,
    ID_TEXTCTRL_XFER_MASK = 10279,
    ID_CHECKBOX_ARCHIVE = 10300,
    ID_TEXTCTRL_ARCHIVE = 10301,
    ID_BUTTON_ARCHIVE = 10302,
    ID_CHECKBOX_XFER_ENABLE = 10374,
  };

  CFileTransferEditDlg();
  CFileTransferEditDlg(wxWindow* parent, wxWindowID id = ID_CFILETRANSFEREDITDLG,
                       const wxString& caption = _("File Transfer Edit"), const wxPoint& pos = wxDefaultPosition,
                       const wxSize& size = wxSize(400, 300), long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  bool Create(wxWindow* parent, wxWindowID id = ID_CFILETRANSFEREDITDLG,
              const wxString& caption = _("File Transfer Edit"), const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxSize(400, 300), long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
  void Init();
  void CreateControls();
  void UpdateUI();

  void OnInitDialog(wxInitDialogEvent& event);
  void OnChoiceXferDirectionSelected(wxCommandEvent& event);
  void OnButtonXferBrowseClick(wxCommandEvent& event);
  void OnOkClick(wxCommandEvent& event);
  void OnCheckboxArchiveClick(wxCommandEvent& event);
  void OnButtonArchiveClick(wxCommandEvent& event);

  // Setters reach the controls only when OnInitDialog runs TransferDataToWindow, so call them
  // before ShowModal; after OK, the getters return what was read back from the controls.
  wxString GetPath() const { return m_Path; }
  void SetPath(wxString value) { m_Path = value; }
  wxString GetSubaccount() const { return m_Subaccount; }
  void SetSubaccount(wxString value) { m_Subaccount = value; }
  wxString GetEmail() const { return m_Email; }
  void SetEmail(wxString value) { m_Email = value; }
  wxString GetSubject() const { return m_Subject; }
  void SetSubject(wxString value) { m_Subject = value; }
  bool GetStartImmediately() const { return m_StartImmediately; }
  void SetStartImmediately(bool value) { m_StartImmediately = value; }
  int GetDirection() const { return m_Direction; }
  void SetDirection(int value) { m_Direction = value; }
  wxString GetFilemask() const { return m_Filemask; }
  void SetFilemask(wxString value) { m_Filemask = value; }
  bool GetBArchive() const { return m_bArchive; }
  void SetBArchive(bool value) { m_bArchive = value; }
  wxString GetArchivePath() const { return m_ArchivePath; }
  void SetArchivePath(wxString value) { m_ArchivePath = value; }
  bool GetBEnable() const { return m_bEnable; }
  void SetBEnable(bool value) { m_bEnable = value; }

  static bool ShowToolTips() { return true; }
  wxBitmap GetBitmapResource(const wxString&) { return wxNullBitmap; }
  wxIcon GetIconResource(const wxString&) { return wxNullIcon; }

 private:
  // Opens a folder browser at the given field's path and writes the pick into that field, keeping
  // the other fields in step with the controls.
  void ChooseFolder(wxString& folder);

  // Bound to the sub-account, folder, remote address and subject boxes; OnOkClick requires the
  // first two always and the other two only for outgoing.
  wxString m_Path, m_Subaccount, m_Email, m_Subject;
  bool m_StartImmediately = false;
  // 0 for mail server to PC, 1 for PC to mail server, matching the order of the choice's items.
  int m_Direction = 0;
  wxString m_Filemask;
  bool m_bArchive = false;
  wxString m_ArchivePath;
  bool m_bEnable = true;

  // Only the controls that OnInitDialog or UpdateUI change after creation are kept as members; as
  // child windows they belong to the dialog.
  wxStaticText* m_pUser = nullptr;
  wxStaticText* m_pDomain = nullptr;
  wxChoice* m_pDirection = nullptr;
  wxCheckBox* m_pImmediately = nullptr;
  wxTextCtrl* m_pMask = nullptr;
  wxTextCtrl* m_pEmail = nullptr;
  wxTextCtrl* m_pSubject = nullptr;
  wxTextCtrl* m_pArchivePath = nullptr;
  wxCheckBox* m_pArchive = nullptr;
  wxButton* m_pArchiveBrowse = nullptr;
};
