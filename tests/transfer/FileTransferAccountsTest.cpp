/*
 * Tests for the store of file-transfer account definitions and for its mail attachment unpacker.
 * The helpers build the expected bytes of "xfile.dat" by hand. Each test runs in its own TestEnv,
 * where `Write` and `Read` use that environment's data folder. Some tests then compare the written
 * bytes with golden strings or plant damaged files for `Read`. Others create real folders to check
 * which definitions the outbox scan and recipient lookup pick, and write MIME mails to unpack into
 * a folder.
 */
#include "transfer/FileTransferAccounts.h"

#include "core/Registry.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <wx/dir.h>

#include <string>
#include <vector>

namespace {
// Four bytes, most significant first; U32(2) gives 00 00 00 02.
std::string U32(unsigned v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
// A string item is the tag "s", the byte count, then two bytes per input byte.
std::string Str(const std::string& s) {
  std::string out = "s" + U32((unsigned)s.size());
  // The first of the two bytes is 0xFF for bytes from 0x80 up and 0 below, so 'A' becomes 00 41
  // and 0xF6 becomes FF F6.
  for (unsigned char c : s) out += std::string{char(c >= 0x80 ? 0xFF : 0), char(c)};
  return out;
}
// An integer item is the tag "i", a byte 4, then four bytes.
std::string Int(int v) { return "i\4" + U32((unsigned)v); }
std::string Bool(bool b) { return std::string("b") + char(b ? 1 : 0); }
const std::string kStart("\0\0\0\0\0\0\0\1", 8);

// Only outgoing definitions (direction 1) are marked for immediate transfer; every other field is
// fixed, so Record can rebuild the bytes.
t_CFileTransferInfo Def(const char* account, const wxString& folder, int direction, bool enabled = true,
                        const char* mask = "*.txt") {
  t_CFileTransferInfo d;
  d.m_bEnabled = enabled;
  d.m_Account = account;
  d.m_Folder = wxFileName::DirName(folder);
  d.m_Mask = mask;
  d.m_RemoteEmail = "office@shore.example";
  d.m_Subject = "files";
  d.m_Direction = direction;
  d.m_bXFerImmediately = direction == 1;
  d.m_bArchive = false;
  d.m_ArchivePath = wxFileName::DirName("/srv/archive");
  return d;
}

// The key is written twice, as the map key and as the account. The enabled flag appears only in
// version 2 and later, so Record(..., 1, ...) has one item fewer. The folder is given without a
// trailing slash, as the store writes it.
std::string Record(const std::string& key, int version, bool enabled, const std::string& folder, int direction) {
  std::string r = Str(key);
  if (version > 1) r += Bool(enabled);
  return r + Str(key) + Str(folder) + Str("*.txt") + Str("office@shore.example") + Str("files") + Int(direction) +
         Bool(direction == 1) + Bool(false) + Str("/srv/archive");
}

// Each group of three bytes becomes four characters. A remainder of one byte ends in "==" and a
// remainder of two ends in "=". The output is wrapped at 76 characters per line, and every line
// ends with LF.
std::string Base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  std::string wrapped;
  // An empty input gives no lines at all, so an empty attachment has an empty body.
  for (size_t p = 0; p < out.size(); p += 76) wrapped += out.substr(p, 76) + "\n";
  return wrapped;
}

// A MIME mail with the given attachments (name, content).
std::string MimeMail(const std::vector<std::pair<std::string, std::string>>& files) {
  // The first part is plain text, which MimeUnpack must not count as a decoded file.
  std::string m =
      "From: office@shore.example\nTo: skipper+photos@sat.example\nSubject: files\n"
      "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"XYZ\"\n\n"
      "--XYZ\nContent-Type: text/plain\n\nHere they are.\n";
  for (const auto& f : files)
    m += "--XYZ\nContent-Type: application/octet-stream; name=\"" + f.first +
         "\"\nContent-Transfer-Encoding: base64\nContent-Disposition: attachment; filename=\"" + f.first +
         "\"\n\n" + Base64(f.second);
  // The closing boundary follows the last part; with no files it follows the text part directly.
  return m + "--XYZ--\n";
}
}  // namespace

TEST(FileTransferAccounts, GoldenFileRoundTripAndVersion1) {
  TestEnv env;
  CFileTransferAccounts a;
  // The trailing slash in "/srv/out/" is dropped when written, as the golden Record shows.
  ASSERT_TRUE(a.Add(Def("Photos", "/srv/out/", 1)));
  EXPECT_FALSE(a.Add(Def("Photos", "/srv/other", 0)));
  EXPECT_FALSE(a.Add(Def("PHOTOS", "/srv/other", 0)));  // one account in any letter case
  ASSERT_TRUE(a.Add(Def("logs", "/srv/in", 0, false)));
  ASSERT_TRUE(a.Write());
  // After the eight start bytes come three "l" items: a fixed value, version 2 and the count of
  // two definitions. The records follow in the order the definitions were added.
  std::string golden = kStart + "l" + U32(0x43211234) + "l" + U32(2) + "l" + U32(2) +
                       Record("Photos", 2, true, "/srv/out", 1) + Record("logs", 2, false, "/srv/in", 0);
  EXPECT_EQ(ReadFileBytes(env.Path("xfile.dat")), golden);
  CFileTransferAccounts r;
  ASSERT_TRUE(r.Read());
  t_CFileTransferInfo p = r.LookUp("Photos");
  EXPECT_EQ(p.m_Folder.GetPath(), "/srv/out");
  EXPECT_TRUE(p.m_bEnabled);
  EXPECT_FALSE(r.LookUp("logs").m_bEnabled);
  // An unknown key gives a definition with an empty account rather than failing.
  EXPECT_EQ(r.LookUp("none").m_Account, "");
  EXPECT_FALSE(r.Delete("photos"));  // keys are exact
  EXPECT_TRUE(r.Delete("Photos"));

  // Version 1 has no enabled item: every definition is enabled; written back as version 2.
  WriteFileBytes(env.Path("xfile.dat"), kStart + "l" + U32(0x43211234) + "l" + U32(1) + "l" + U32(2) +
                                            Record("Photos", 1, false, "/srv/out", 1) +
                                            Record("logs", 1, false, "/srv/in", 0));
  // Reading a version 1 file replaces what `r` held; `logs` comes back enabled even though version
  // 1 stores no flag.
  ASSERT_TRUE(r.Read());
  EXPECT_TRUE(r.LookUp("logs").m_bEnabled);
  ASSERT_TRUE(r.Write());
  EXPECT_EQ(ReadFileBytes(env.Path("xfile.dat")),
            kStart + "l" + U32(0x43211234) + "l" + U32(2) + "l" + U32(2) + Record("Photos", 2, true, "/srv/out", 1) +
                Record("logs", 2, true, "/srv/in", 0));
}

// Without a file, `Read` fails.
TEST(FileTransferAccounts, ShortAndForeignFiles) {
  TestEnv env;
  CFileTransferAccounts a;
  EXPECT_FALSE(a.Read());
  // The header promises three records.
  std::string head = kStart + "l" + U32(0x43211234) + "l" + U32(2) + "l" + U32(3);
  std::string rec = Record("a", 2, true, "/x", 1);
  // Only nine bytes of a third record follow. `Read` keeps the two whole records and still
  // succeeds.
  WriteFileBytes(env.Path("xfile.dat"), head + rec + Record("b", 2, true, "/y", 1) + rec.substr(0, 9));
  EXPECT_TRUE(a.Read());
  EXPECT_EQ(a.GetKeys().size(), 2u);
  // A changed fixed value fails `Read` and leaves no keys behind. Every query then finds nothing.
  WriteFileBytes(env.Path("xfile.dat"), kStart + "l" + U32(7) + "l" + U32(2) + "l" + U32(1) + rec);
  EXPECT_FALSE(a.Read());
  EXPECT_TRUE(a.GetKeys().empty());
  wxArrayString folders, masks;
  EXPECT_TRUE(a.GetOutputPaths(folders, masks).empty());
  EXPECT_FALSE(a.isFilesToTransfer());
  EXPECT_FALSE(a.GetInputPath("skipper+a").IsOk());
}

TEST(FileTransferAccounts, QueriesOfTheEngineAndTheOutboxMonitor) {
  TestEnv env;
  wxString out1 = env.Path("out1"), out2 = env.Path("out2"), off = env.Path("off"), in = env.Path("in");
  for (const wxString& f : {out1, out2, off, in}) wxFileName::Mkdir(f, 0700);
  {
    CFileTransferAccounts a;
    a.Add(Def("one", out1, 1));
    a.Add(Def("two", out2, 1));
    a.Add(Def("disabled", off, 1, false));
    a.Add(Def("Photos", in, 0));
    ASSERT_TRUE(a.Write());
  }
  CFileTransferAccounts a;
  wxArrayString folders, masks;
  // Only enabled outgoing definitions are listed. The map's keys 0 and 1 index the same entries as
  // the folder and mask arrays.
  CMapLongToFileInfo map = a.GetOutputPaths(folders, masks);
  ASSERT_EQ(folders.size(), 2u);
  ASSERT_EQ(map.size(), 2u);
  for (long i = 0; i < 2; ++i) {
    EXPECT_EQ(map[i].m_Folder.GetPath(), folders[i]);
    EXPECT_EQ(masks[i], "*.txt");
    EXPECT_FALSE(folders[i].EndsWith("/"));
  }
  EXPECT_TRUE(a.isXferImmediately(out1));
  // Folders are compared as exact strings, so a trailing slash does not match.
  EXPECT_FALSE(a.isXferImmediately(out1 + "/"));
  EXPECT_FALSE(a.isXferImmediately(off));

  struct Case {
    const char* recipient;
    bool found;
  } cases[] = {{"skipper+photos", true}, {"photos", true}, {"skipper+PHOTOS", true}, {"skipper", false},
               {"skipper+two", true},  // direction is not tested
               {"skipper+disabled", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recipient);
    wxFileName f = a.GetInputPath(c.recipient);
    EXPECT_EQ(f.IsOk() && !f.GetPath().empty(), c.found);
  }
  EXPECT_EQ(a.GetInputPath("skipper+photos").GetPath(), in);

  // Only files in the top level of an enabled outgoing folder that match its mask count.
  EXPECT_FALSE(a.isFilesToTransfer());
  wxFileName::Mkdir(out1 + "/sub", 0700);
  WriteFileBytes(out1 + "/sub/deep.txt", "x");  // subfolders are not searched
  WriteFileBytes(out1 + "/other.doc", "x");
  WriteFileBytes(off + "/f.txt", "x");  // disabled
  EXPECT_FALSE(a.isFilesToTransfer());
  // A hidden name still matches "*.txt".
  WriteFileBytes(out2 + "/.hidden.txt", "x");
  EXPECT_TRUE(a.isFilesToTransfer());

  CRegistry* reg = env.ctx().GetTheRegistry();
  reg->m_Gateway.username = "skipper";
  reg->m_Sat.domain = "sat.example";
  // The address is built as username '+' account '@' satellite domain.
  EXPECT_EQ(a.BuildFromAddress("photos"), "skipper+photos@sat.example");
}

TEST(FileTransferAccounts, MimeUnpack) {
  TestEnv env;
  wxString folder = env.Path("in/");
  wxFileName::Mkdir(folder, 0700, wxPATH_MKDIR_FULL);
  std::string binary;
  // 3000 bytes covering every byte value encode to 4000 characters, about 53 wrapped lines.
  for (int i = 0; i < 3000; ++i) binary += char(i * 7);
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    const char* message;
    std::vector<wxString> names;
  } cases[] = {
      {{}, "Successfully decoded: ", {}},
      {{{"a.txt", "alpha\n"}}, "Successfully decoded:  a.txt,", {"a.txt"}},
      {{{"a.txt", "alpha\n"}, {"b.bin", binary}}, "Successfully decoded:  a.txt, b.bin,", {"a.txt", "b.bin"}},
      {{{"../../x", "escape"}}, "Successfully decoded:  x,", {"x"}},
      {{{"/etc/evil", "escape"}}, "Successfully decoded:  evil,", {"evil"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    wxString mail = env.Path("m.Mail");
    WriteFileBytes(mail, MimeMail(c.files));
    CFileTransferAccounts a;
    wxString message;
    wxArrayString names;
    ASSERT_TRUE(a.MimeUnpack(mail, folder, message, names));
    EXPECT_EQ(message, c.message);
    ASSERT_EQ(names.size(), c.names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(names[i], c.names[i]);
      EXPECT_EQ(ReadFileBytes(folder + names[i]), c.files[i].second);
    }
  }
  // Names with folder parts are reduced to their last part, so nothing is written outside
  // `folder`.
  EXPECT_FALSE(wxFileExists(env.Path("x")));
  EXPECT_FALSE(wxFileExists(env.DataDir() + "../x"));
  EXPECT_FALSE(wxFileExists("/etc/evil"));

  // A file of the same name is replaced.
  WriteFileBytes(folder + "a.txt", "old");
  // "new\n" is four bytes, so its encoding ends in "==".
  WriteFileBytes(env.Path("m.Mail"), MimeMail({{"a.txt", "new\n"}}));
  CFileTransferAccounts a;
  wxString message;
  wxArrayString names;
  ASSERT_TRUE(a.MimeUnpack(env.Path("m.Mail"), folder, message, names));
  EXPECT_EQ(ReadFileBytes(folder + "a.txt"), "new\n");

  names.clear();
  // A mail file that cannot be loaded fails `MimeUnpack`, and the message starts with "Could not
  // load ".
  EXPECT_FALSE(a.MimeUnpack(env.Path("missing.Mail"), folder, message, names));
  EXPECT_TRUE(message.StartsWith("Could not load ")) << message;
}

TEST(FileTransferAccounts, AttachmentNames) {
  struct Case {
    const char* given;
    const char* name;  // nullptr: generated
  } cases[] = {{"a.txt", "a.txt"}, {"../../x", "x"}, {"dir/sub/f.bin", "f.bin"}, {"..\\..\\w.exe", "w.exe"},
               {"..", nullptr},    {".", nullptr},  {"", nullptr},              {"dir/", nullptr},
               {"dir/..", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    wxString n = SafeAttachmentName(c.given);
    if (c.name)
      EXPECT_EQ(n, c.name);
    else
      EXPECT_TRUE(n.StartsWith("attachment-")) << n;
  }
  // Two generated names are never equal, even for the same input.
  EXPECT_NE(SafeAttachmentName(""), SafeAttachmentName(""));
}
