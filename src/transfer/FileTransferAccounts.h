// File transfer by mail: the definitions ("xfile.dat" in the data folder) of
// folders whose files are mailed out and of account tags whose received mail
// is unpacked into a folder, and the attachment decoder (uulib).
#pragma once

#include <wx/arrstr.h>
#include <wx/dynarray.h>
#include <wx/filename.h>
#include <wx/hashmap.h>
#include <wx/string.h>

#include <functional>

struct t_CFileTransferInfo {
  bool m_bEnabled = false;
  wxString m_Account;
  wxFileName m_Folder;  // folder only
  wxString m_Mask;
  wxString m_RemoteEmail;
  wxString m_Subject;
  int m_Direction = 0;  // 1 outgoing ("To Server"), 0 incoming ("To Client")
  bool m_bXFerImmediately = false;
  bool m_bArchive = false;
  wxFileName m_ArchivePath;  // folder only
};

WX_DECLARE_STRING_HASH_MAP(t_CFileTransferInfo, CMapStringToFileInfo);
WX_DECLARE_HASH_MAP(long, t_CFileTransferInfo, wxIntegerHash, wxIntegerEqual, CMapLongToFileInfo);

struct FileInfo {
  wxString m_Text[7];
  wxUint32 m_nSize = 0;
};
WX_DECLARE_OBJARRAY(FileInfo, ArrayOfFileInfo);

class CFileList {
 public:
  CFileList();
  virtual ~CFileList();
  void Add(wxString& a, wxString& b, wxString& c, wxString& d, wxString& e, wxString& f);
  wxUint32 GetDataSize();
  ArrayOfFileInfo m_Files;
};

class CFileTransferAccounts {
 public:
  CFileTransferAccounts();
  virtual ~CFileTransferAccounts();

  // Replaces the store with the file (version 1 records are all enabled).
  bool Read();
  // Whether the last Read found the file there but could not read it (the
  // user's own file refused for a moment): Write refuses until a Read has
  // read it.
  bool Unread() const { return m_bUnread; }
  // Replaces the file (version 2) with the store.
  bool Write();
  bool Add(const t_CFileTransferInfo& info);
  bool Delete(const wxString& key);
  void DeleteAll();
  t_CFileTransferInfo LookUp(wxString key);
  void GetMap(CMapStringToFileInfo& map);

  // Reads the file; the enabled outgoing definitions by position, their folders
  // (without a trailing separator) and masks at the same positions.
  CMapLongToFileInfo GetOutputPaths(wxArrayString& folders, wxArrayString& masks);
  CMapLongToFileInfo GetOutputPaths();
  // On the store as last loaded: the transfer-at-once flag of the enabled
  // definition whose folder is exactly this path.
  bool isXferImmediately(const wxString& folder);
  // The folder that receives the attachments of mail to user+tag (or tag);
  // an empty name when the recipient is no file transfer.
  wxFileName GetInputPath(const wxString& recipient);
  // Whether an outgoing folder holds a file to send, of those that
  // `sentAlready` (when given) does not name as sent.
  bool isFilesToTransfer(const std::function<bool(const wxString& path)>& sentAlready = nullptr);
  wxString BuildFromAddress(wxString account);
  // Decodes every complete attachment of the mail into the folder. `message`
  // tells what was decoded or what failed; `names` gets the file names written.
  bool MimeUnpack(const wxString& mail, const wxString& folder, wxString& message, wxArrayString& names);
  wxFileName GetFileXferFilePath();

  // The keys in store order (sorted, so files are reproducible).
  wxArrayString GetKeys() const;

  static const unsigned kMagic = 0x43211234;

  CMapStringToFileInfo m_Definitions;

 private:
  bool m_bUnread = false;
};

// The name an attachment gets on disk: only its last component, never "." or
// ".." or empty; such names fall back to a generated "attachment-<n>".
wxString SafeAttachmentName(const wxString& given);
