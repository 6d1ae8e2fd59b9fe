/*
 * Fills the SMTP and POP3 configuration records from an INI file, opening companion INI files
 * (users, aliases, mailing lists, passwords) that the INI names relative to the mail path. Each
 * Get*Config first releases what an earlier call opened, so calling it again replaces every
 * companion. Lookups fall back to an empty or default answer when a companion file was not named.
 */
#include "localmail/LocalConfig.h"

#include "core/AppContext.h"
#include "core/Init.h"
#include "core/Registry.h"

namespace {
// A companion file inside the mail path; none when the INI names no file
// (the mail path itself is a folder and cannot be read as one).
CIniBase* OpenCompanion(const wxString& mailPath, const wxString& name) {
  // An empty name would make wxFileName name the mail folder itself, so no companion is opened.
  if (name.empty()) return nullptr;
  return new CIniBase(wxFileName(mailPath, name));
}
}  // namespace

wxString ReadMailPath(CIniBase& ini) {
  wxString path = ini.GetString("All", "MailPath", "");
  if (path.empty()) path = ini.GetFile().GetPath();
  // DirName treats the value as a folder, so "/data" and "/data/" both become "/data/".
  return wxFileName::DirName(path).GetPathWithSep();
}

// ---------------------------------------------------------------- SMTP

CSMTPConfig::CSMTPConfig(const wxFileName& ini) { GetSMTPConfig(ini); }
CSMTPConfig::~CSMTPConfig() { Release(); }

void CSMTPConfig::Release() {
  delete m_pIni;
  delete m_pUsers;
  delete m_pAlias;
  delete m_pMailingList;
  // Nulling lets Release run again, from the destructor after a refill, without a double delete.
  m_pIni = m_pUsers = m_pAlias = m_pMailingList = nullptr;
}

void CSMTPConfig::GetSMTPConfig(const wxFileName& ini) {
  Release();
  m_pIni = new CIniBase(ini);
  // The mail path must be set before the companions and the log path are built from it.
  m_MailPath = ReadMailPath(*m_pIni);
  m_Domain = m_pIni->GetString("All", "Domain0", "");
  m_pUsers = OpenCompanion(m_MailPath, m_pIni->GetString("All", "Users", ""));
  {
    // The folder the transfer engine sends from, with the same fallback for
    // a name that cannot serve.
    CInit init;
    m_OutBoxPath = init.GetInBoxPath().GetPath();
  }
  // Named by "Tallora.Ini" only: none is read when it names none.
  using data_folder::kAliasFile;
  using data_folder::kMailingListFile;
  m_pAlias = OpenCompanion(m_MailPath, m_pIni->GetString(kAliasFile.section, kAliasFile.key, ""));
  // With SMTPLog empty, the log path is the mail folder itself.
  m_LogPath = m_MailPath + m_pIni->GetString("SMTP", "SMTPLog", "");
  m_pMailingList = OpenCompanion(m_MailPath, m_pIni->GetString(kMailingListFile.section, kMailingListFile.key, ""));
  m_bDetailLog = GetAppContext().GetTheRegistry()->m_Mail.smtplog;
}

wxString CSMTPConfig::GetAlias(const wxString& name) {
  if (!m_pAlias || name.empty()) return "";
  return m_pAlias->GetString("Alias", name, "");
}

bool UsersFileLists(CIniBase* users, const wxString& name, bool exactCase) {
  if (!users) return false;
  long count = 0;
  // A Count that does not parse leaves count at 0, so nothing is listed.
  users->GetString("User", "Count", "0").ToLong(&count);
  if (count < 1) return false;
  if (count > 100000) count = 100000;  // a damaged file must not spin for ever
  for (long i = 0; i < count; ++i) {
    wxString user = users->GetString("User", wxString::Format("User%ld", i), "...");
    // Without exactCase, "Jo" matches "jo".
    if (exactCase ? user == name : user.CmpNoCase(name) == 0) return true;
  }
  return false;
}

bool CSMTPConfig::IsListedUser(const wxString& name) { return UsersFileLists(m_pUsers, name); }

bool CSMTPConfig::IsMailingList(const wxString& name) {
  if (!m_pMailingList || name.empty()) return false;
  // A key with an empty value counts as no mailing list.
  return !m_pMailingList->GetString("MailingList", name, "").empty();
}

// ---------------------------------------------------------------- POP3

CPop3Config::CPop3Config(const wxFileName& ini) { GetPop3Config(ini); }
CPop3Config::~CPop3Config() { Release(); }

void CPop3Config::Release() {
  delete m_pIni;
  delete m_pUsers;
  delete m_pPasswords;
  m_pIni = m_pUsers = m_pPasswords = nullptr;
}

void CPop3Config::GetPop3Config(const wxFileName& ini) {
  Release();
  m_pIni = new CIniBase(ini);
  m_MailPath = ReadMailPath(*m_pIni);
  m_Domain = m_pIni->GetString("All", "Domain0", "");
  m_pUsers = OpenCompanion(m_MailPath, m_pIni->GetString("All", "Users", ""));
  m_pPasswords = OpenCompanion(m_MailPath, m_pIni->GetString("POP3", "Passwords", ""));
  m_LogPath = m_MailPath + m_pIni->GetString("POP3", "PopLog", "");
  {
    CInit init;
    // Kept with a trailing separator, so file names can be appended directly.
    m_TmpPath = init.GetTmpPath().GetPathWithSep();
  }
  m_bDetailLog = GetAppContext().GetTheRegistry()->m_Mail.poplog;
}

bool CPop3Config::IsListedUser(const wxString& name) { return UsersFileLists(m_pUsers, name); }

wxString CPop3Config::GetPassword(const wxString& user) {
  // Without a passwords file the answer is the same as for a user with no entry.
  if (!m_pPasswords) return "...";
  return m_pPasswords->GetString("Passwords", user, "...");
}
