// The mail-client configurator family: one abstract base with the six operations
// every client variant implements, and the password scrambler the whole program
// shares (the scrambled password goes into the client's account options).
#pragma once

#include "core/IniBase.h"
#include "core/Scrambler.h"

#include <wx/string.h>

class CMailClientBase : public CIniBase, public CPasswordScrambler {
 public:
  // The variant's INI file; an empty name reads and writes nothing.
  explicit CMailClientBase(const wxFileName& iniFile);
  virtual ~CMailClientBase();

  // Folders, identity and program-specific options. An empty program path means
  // "no program path" (the toolbar script is then left alone).
  virtual void InitPaths(const wxString& program, const wxString& user, const wxString& fullName,
                         const wxString& appName) = 0;
  virtual void SetPorts(unsigned pop3Port, unsigned smtpPort) = 0;
  // Starts the client; false (and a log line) when it could not be started.
  virtual bool Launch() = 0;
  virtual void Shutdown() = 0;
  virtual void SetAccountInfo(wxString user, wxString password) = 0;
  virtual void FactoryDefaults() = 0;

  // The C-string form of InitPaths (UTF-8; a null pointer counts as empty).
  void InitPaths(const char* program, const char* user, const char* fullName, const char* appName);

  // The scrambled password as lower-case hex digits, two per byte, and its byte count.
  static wxString ScrambledHex(const wxString& password, size_t* byteCount = nullptr);
  // The signature used when the user has none.
  static const char kDefaultSignature[];
  // Replaces every "%agent%" and "%application%" with the dealer and application names.
  static wxString ExpandSignature(const wxString& signature);
  // "user@domain" with the settings' [Sat] domain.
  static wxString AccountAddress(const wxString& user);
};

// UTF-8 text of a C string; null gives empty.
wxString FromUtf8OrEmpty(const char* s);
