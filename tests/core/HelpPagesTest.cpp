// The help book against the program: every setting a page names is a key of
// the settings file, every value a page calls the default is the program's
// default, the pages do not claim what the default set-up does not do, every
// link lands on a page and a place in it, and the packed book holds the
// pages as written.
#include "core/Registry.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>

namespace {

wxString HelpFolder() { return TestEnv::SourceDir() + "/resources/help/"; }

// Every file of the help folder, by name.
std::map<std::string, std::string> HelpFiles() {
  std::map<std::string, std::string> files;
  wxDir dir(HelpFolder());
  wxString name;
  for (bool more = dir.GetFirst(&name, wxEmptyString, wxDIR_FILES); more; more = dir.GetNext(&name))
    files[name.ToStdString()] = ReadFileBytes(HelpFolder() + name);
  return files;
}

// The settings file as a fresh installation writes it: every key with its default.
struct DefaultSettings {
  TestEnv env;
  DefaultSettings() { env.ctx().GetTheRegistry()->WriteAll(); }
  // The stored value, or "<absent>" for a key the program does not have.
  std::string Value(const std::string& section, const std::string& key) const {
    return TestEnv::StoredSetting("/" + section + "/" + key).ToStdString();
  }
};

}  // namespace

// A setting is named as "<tt>[Section] key</tt>", a value as
// "<tt>[Section] key=value</tt>", and a default as such a value followed by
// "(the default)".
TEST(HelpPages, EverySettingTheyNameIsRealAndEveryDefaultTheyGiveIsTheProgramsDefault) {
  DefaultSettings defaults;
  const std::regex named(R"(<tt>\[(\w+)\] (\w+)(?:=([^<]*))?</tt>(\s*\(the\s+default\))?)");
  std::map<std::string, std::set<std::string>> defaultsGiven;
  for (const auto& file : HelpFiles()) {
    for (std::sregex_iterator it(file.second.begin(), file.second.end(), named), end; it != end; ++it) {
      const std::string section = (*it)[1], key = (*it)[2];
      SCOPED_TRACE(file.first + ": [" + section + "] " + key);
      const std::string stored = defaults.Value(section, key);
      EXPECT_NE(stored, "<absent>") << "no such setting";
      if (!(*it)[4].matched) continue;
      ASSERT_TRUE((*it)[3].matched) << "a default without its value";
      EXPECT_EQ((*it)[3].str(), stored) << "the program's default differs";
      defaultsGiven[file.first].insert("[" + section + "] " + key);
    }
  }
  // Where a setting changes what a page describes, the page gives its default.
  const struct {
    const char* page;
    const char* setting;
  } required[] = {
      {"mailfolders.html", "[Mail] runapptype"},       {"mailfolders.html", "[Mail] toolbarmailapp"},
      {"transfer.html", "[Tracking] AutomaticUpdates"}, {"transfer.html", "[Tracking] UpdateInterval"},
      {"account.html", "[Connection] type"},            {"window.html", "[Misc] exitsilently"},
  };
  for (const auto& r : required)
    EXPECT_TRUE(defaultsGiven[r.page].count(r.setting)) << r.page << " gives no default of " << r.setting;
}

// What the default set-up does not do, the pages do not claim.
TEST(HelpPages, TheyDoNotClaimWhatTheDefaultSetUpDoesNotDo) {
  DefaultSettings defaults;
  // The premises: the program's defaults that make these claims untrue.
  ASSERT_EQ(defaults.Value("Mail", "runapptype"), "0") << "after a session no mail program starts";
  ASSERT_EQ(defaults.Value("Tracking", "AutomaticUpdates"), "0") << "no session starts by itself";
  const struct {
    const char* page;
    const char* claim;
  } untrue[] = {
      {"mailfolders.html", "After a session Tallora starts"},
      {"mailfolders.html", "the log says so after the session"},
      {"transfer.html", "switched on in the settings"},
      {"index.html", "delivers it to your mail program"},
      {"window.html", "shows the whole log file"},
      {"keelpost.htm", "Press <b>OK</b> to queue the post"},
  };
  const std::map<std::string, std::string> files = HelpFiles();
  for (const auto& u : untrue) {
    SCOPED_TRACE(u.page);
    ASSERT_TRUE(files.count(u.page));
    // Compared with the page's line breaks as blanks.
    std::string text = std::regex_replace(files.at(u.page), std::regex(R"(\s+)"), " ");
    EXPECT_EQ(text.find(u.claim), std::string::npos) << "claims \"" << u.claim << "\"";
  }
}

// Every link of the contents, the index and the pages lands on a page of the
// book, and on a named place in it where it names one.
TEST(HelpPages, EveryLinkLandsOnAPageAndAPlaceInIt) {
  const std::map<std::string, std::string> files = HelpFiles();
  const std::regex link(R"((?:href|value)="([\w.-]+\.html?)(?:#([\w-]+))?")");
  size_t links = 0;
  for (const auto& file : files) {
    for (std::sregex_iterator it(file.second.begin(), file.second.end(), link), end; it != end; ++it) {
      ++links;
      const std::string page = (*it)[1], place = (*it)[2];
      SCOPED_TRACE(file.first + " -> " + page + (place.empty() ? "" : "#" + place));
      ASSERT_TRUE(files.count(page)) << "no such page";
      if (!place.empty()) {
        EXPECT_NE(files.at(page).find("<a name=\"" + place + "\">"), std::string::npos);
      }
    }
  }
  EXPECT_GT(links, 0u);
}

// The book the program opens, "tallora.htb", is the help folder packed as it
// stands (scripts/make_help.py).
TEST(HelpPages, TheBookHoldsThePagesAsWritten) {
  const std::map<std::string, std::string> files = HelpFiles();
  wxFFileInputStream in(TestEnv::SourceDir() + "/resources/tallora.htb");
  ASSERT_TRUE(in.IsOk());
  wxZipInputStream zip(in);
  std::map<std::string, std::string> packed;
  std::unique_ptr<wxZipEntry> entry;
  while (entry.reset(zip.GetNextEntry()), entry) {
    std::string bytes;
    char buf[4096];
    while (zip.Read(buf, sizeof buf).LastRead() > 0) bytes.append(buf, zip.LastRead());
    packed[entry->GetName().ToStdString()] = bytes;
  }
  EXPECT_EQ(packed.size(), files.size());
  for (const auto& file : files) {
    SCOPED_TRACE(file.first);
    ASSERT_TRUE(packed.count(file.first)) << "not in the book: run scripts/make_help.py";
    EXPECT_TRUE(packed.at(file.first) == file.second) << "the book holds an older page: run scripts/make_help.py";
  }
}
