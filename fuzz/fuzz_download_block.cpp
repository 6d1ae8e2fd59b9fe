// A download block as the server may send it, once unpacked: its index read
// and checked, then its messages split into the restart folder. Whatever the
// bytes, a block is refused or split within the folder, never beyond its data.
#include "FuzzEnv.h"

#include "core/AppLog.h"
#include "transfer/MailPro.h"

#include <wx/dir.h>

#include <cstdint>
#include <cstdio>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CAppContext& app = FuzzContext();
  static std::unique_ptr<CMailPro> pro;
  if (!pro) {
    pro.reset(new CMailPro(nullptr, false));
    pro->m_User = "fuzz";
  }
  wxString tmp = pro->m_TmpPath.GetPathWithSep();
  pro->m_UnpackedPath = tmp + "fuzz.server.x";
  FILE* f = fopen(pro->m_UnpackedPath.fn_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);
  wxString error;
  if (pro->IndexUnpacked(-1, error)) {
    int64_t total = 0;
    for (size_t i = 0; i < pro->m_ReadFiles.size(); ++i) total += pro->m_ReadFiles[i].m_nSize;
    if (total > (int64_t)size) __builtin_trap();  // every message lies inside the data
    pro->SplitBlock(error);
  }
  pro->m_ReadFiles.Empty();
  // Nothing may have been written outside the restart folder; clear it.
  wxArrayString left;
  wxDir::GetAllFiles(app.m_DataPath.GetPath(), &left, wxEmptyString, wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
  for (const wxString& path : left) {
    if (!path.StartsWith(tmp) && !path.EndsWith("tallora.log")) __builtin_trap();
    if (path.StartsWith(tmp)) wxRemoveFile(path);
  }
  AppLogTruncate();
  return 0;
}
