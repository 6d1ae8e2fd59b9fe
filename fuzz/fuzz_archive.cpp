// The tagged serialiser's readers on any bytes: the typed reads, objects, and
// counted lists the way the data files read them. Every read must end, consume
// what it claims, and never let a count stated in the data size memory or
// the number of rounds of a list.
#include "FuzzEnv.h"

#include "core/AppLog.h"
#include "core/Archive.h"
#include "transfer/MailBot.h"
#include "transfer/SubAccounts.h"

#include <wx/mstream.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Reads a list the way the data files do: a count, then items until one fails.
// Each item that succeeds takes at least one byte, so the rounds are bounded by
// the data whatever the count says.
void CountedList(wxArchive& ar, size_t size) {
  int count = 0;
  if (!ar.ReadInt(count)) return;
  size_t rounds = 0;
  for (int i = 0; i < count; ++i) {
    wxString s;
    if (!ar.ReadString(s)) break;
    if (++rounds > size) __builtin_trap();
  }
}

void Ops(const uint8_t* ops, size_t nOps, const uint8_t* data, size_t size) {
  wxMemoryInputStream in(data, size);
  wxArchive ar(in, 0, wxEmptyString, false);
  for (size_t i = 0; i < nOps; ++i) {
    bool b;
    wxUint8 c;
    wxUint16 w;
    wxUint32 l;
    unsigned long long q;
    int n;
    double d;
    wxString s;
    wxArrayString a;
    wxMemoryBuffer r;
    switch (ops[i] % 14) {
      case 0: ar.ReadBool(b); break;
      case 1: ar.ReadUint8(c); break;
      case 2: ar.ReadUint16(w); break;
      case 3: ar.ReadUint32(l); break;
      case 4: ar.ReadUint64(q); break;
      case 5: ar.ReadInt(n); break;
      case 6: ar.ReadDouble(d); break;
      case 7: ar.ReadString(s); break;
      case 8: ar.ReadArrayString(a); break;
      case 9: ar.Read(r); break;
      case 10: ar.EnterObject(); break;
      case 11: ar.LeaveObject(); break;
      case 12: CountedList(ar, size); break;
      case 13: ar.Eof(); ar.IsArchiveOk(); break;
    }
  }
}

// A data file of the program with these bytes, read by its own reader.
void DataFile(const wxString& path, const uint8_t* data, size_t size, bool (*read)()) {
  FILE* f = fopen(path.fn_str(), "wb");
  if (!f) return;
  fwrite(data, 1, size, f);
  fclose(f);
  read();
  // A damaged file is set aside; keep the folder from filling up.
  if (wxFileExists(path)) wxRemoveFile(path);
  if (wxFileExists(path + ".damaged")) wxRemoveFile(path + ".damaged");
  AppLogTruncate();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzContext();
  if (size < 1) return 0;
  // The first byte chooses: a script of reads (its count of op bytes follow),
  // the held big-mail list, or the sub-account list.
  uint8_t mode = data[0];
  data++;
  size--;
  switch (mode % 4) {
    case 0:
    case 1: {
      size_t nOps = mode / 4 % 32;
      if (nOps > size) nOps = size;
      Ops(data, nOps, data + nOps, size - nOps);
      break;
    }
    case 2:
      DataFile(CMailBot::GetFilePath().GetFullPath(), data, size, [] { return CMailBot().Read(); });
      break;
    case 3:
      DataFile(CSubAccounts().GetSubAccFilePath().GetFullPath(), data, size, [] {
        CSubAccounts accounts;
        return accounts.Read();
      });
      break;
  }
  return 0;
}
