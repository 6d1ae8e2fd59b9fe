// A file-transfer definition that sends the "*.txt" files of a folder to a
// shore office, as a user sets one up.
#pragma once

#include "transfer/FileTransferAccounts.h"

inline t_CFileTransferInfo OutgoingFolder(const wxString& folder) {
  t_CFileTransferInfo def;
  def.m_bEnabled = true;
  def.m_Account = "logs";
  def.m_Folder = wxFileName::DirName(folder);
  def.m_Mask = "*.txt";
  def.m_RemoteEmail = "office@shore.example";
  def.m_Subject = "Ship logs";
  def.m_Direction = 1;
  return def;
}
