// The project's own INI reader: names as they stand, values as the settings
// store writes them.
#include "core/Bytes.h"
#include "core/IniBase.h"

#include <gtest/gtest.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/sstream.h>

namespace {
std::vector<IniEntry> Read(const std::string& text, std::vector<size_t>* bad = nullptr, bool escaped = true) {
  std::vector<size_t> unreadable;
  std::vector<IniEntry> entries = ReadIniText(text, escaped, unreadable);
  if (bad) *bad = unreadable;
  return entries;
}
}  // namespace

// Every value reads back as the settings store's writer wrote it: blanks at
// either end, quotes, backslashes, tabs and line breaks included.
TEST(IniText, ValuesReadBackAsTheStoreWritesThem) {
  const wxString values[] = {" lead",   "trail  ",  "\"q\"",      "a\"b",   "back\\slash", "tab\there",
                             "nl\nx",   "cr\rx",    "\"",         "  ",     "x#y;z",       "=eq",
                             "\\n",     "",         "$HOME/${X}", wxString::FromUTF8("Zo\xC3\xAB \xE2\x82\xAC"),
                             "a\\",     "[S]"};
  // Built from an empty stream: it reads no settings file that another test left.
  wxStringInputStream none(wxEmptyString);
  wxFileConfig store(none);
  store.SetExpandEnvVars(false);
  int n = 0;
  for (const wxString& v : values) store.Write(wxString::Format("/Gateway/k%d", n++), v);
  wxStringOutputStream out;
  ASSERT_TRUE(store.Save(out));
  const std::string text = Utf8(out.GetString());

  std::vector<size_t> bad;
  std::vector<IniEntry> entries = Read(text, &bad);
  EXPECT_TRUE(bad.empty());
  ASSERT_EQ(entries.size(), (size_t)n) << text;
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(entries[i].section, "Gateway");
    EXPECT_EQ(entries[i].name, wxString::Format("k%d", i));
    EXPECT_EQ(entries[i].value, values[i]) << i;
  }
}

// Names are taken as they stand: "/" and ".." are text, an empty name is a
// name; lines that are no entry are named; any line end ends a line.
TEST(IniText, NamesAsTheyStandAndLinesThatAreNoEntry) {
  std::vector<size_t> bad;
  std::vector<IniEntry> e = Read("top=1\r\n[Mail]\rx/y = 1\n../Gateway/gateway=x\n=x\n  ; note\n# note\n\n"
                                 "[Mail/../Gateway] ; why\nrealname=Zed\n[Mail\nno equals sign\n[A]x\nk=v",
                                 &bad);
  struct Want {
    const char* section;
    const char* name;
    const char* value;
    size_t line;
  } want[] = {{"", "top", "1", 1},
              {"Mail", "x/y", "1", 3},
              {"Mail", "../Gateway/gateway", "x", 4},
              {"Mail", "", "x", 5},
              {"Mail/../Gateway", "realname", "Zed", 10},
              {"Mail/../Gateway", "k", "v", 14}};
  ASSERT_EQ(e.size(), sizeof want / sizeof want[0]);
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i].section, want[i].section) << i;
    EXPECT_EQ(e[i].name, want[i].name) << i;
    EXPECT_EQ(e[i].value, want[i].value) << i;
    EXPECT_EQ(e[i].line, want[i].line) << i;
  }
  EXPECT_EQ(bad, (std::vector<size_t>{11, 12, 13}));

  // Raw values stay as they are; bytes that are no UTF-8 are one character
  // each; a byte-order mark is no part of the first name.
  e = Read("\xEF\xBB\xBF[S]\nk=\"a\\tb\"\n", nullptr, false);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].section, "S");
  EXPECT_EQ(e[0].value, "\"a\\tb\"");
  e = Read("[S]\nk=caf\xE9\n");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].value, BytesToWx("caf\xE9"));
}

// Values as a hand or another program wrote them read as the settings store's
// own parser reads them: quotes inside a quoted value, a lone backslash, an
// unknown escape.
TEST(IniText, HandWrittenValuesReadAsTheStoreReadsThem) {
  const char* raw[] = {"\"x\"y\"", "\"a\"", "a\"b", "\"", "tail\\", "\\q", "\"\\\"in\\\"\"", "plain text"};
  for (const char* r : raw) {
    const std::string text = std::string("[S]\nk=") + r + "\n";
    wxStringInputStream in(wxString::FromUTF8(text.c_str()));
    wxLogNull quiet;  // the toolkit warns about some of them
    wxFileConfig store(in);
    std::vector<IniEntry> entries = Read(text);
    ASSERT_EQ(entries.size(), 1u) << r;
    EXPECT_EQ(entries[0].value, store.Read("/S/k", "<none>")) << r;
  }
}
