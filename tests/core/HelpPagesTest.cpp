// The help book against the program: every setting a page names is a key of
// the settings file, every value a page calls the default is the program's
// default, the pages do not claim what the default set-up does not do, every
// field and menu item a page names is the program's own, every page the
// program points to is there, every link lands on a page and a place in it,
// and the packed book holds the pages as written.
#include "core/Registry.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

wxString HelpFolder() { return TestEnv::SourceDir() + "/resources/help/"; }

// The files of a source folder below it whose names end in .cpp or .h, by path.
std::map<std::string, std::string> SourceFiles(const wxString& folder) {
  std::map<std::string, std::string> files;
  wxArrayString paths;
  wxDir::GetAllFiles(folder, &paths, wxEmptyString, wxDIR_FILES | wxDIR_DIRS);
  for (const wxString& path : paths)
    if (path.EndsWith(".cpp") || path.EndsWith(".h")) files[path.ToStdString()] = ReadFileBytes(path);
  return files;
}

// The string literals of a C++ source, as written (escapes not undone):
// comments and character literals are passed over, raw strings read whole.
std::vector<std::string> StringLiterals(const std::string& src) {
  std::vector<std::string> out;
  for (size_t i = 0; i < src.size();) {
    if (src.compare(i, 2, "//") == 0) {
      i = src.find('\n', i);
      if (i == std::string::npos) break;
    } else if (src.compare(i, 2, "/*") == 0) {
      i = src.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += 2;
    } else if (src[i] == 'R' && i + 1 < src.size() && src[i + 1] == '"' &&
               (i == 0 || !(isalnum((unsigned char)src[i - 1]) || src[i - 1] == '_'))) {
      const size_t open = src.find('(', i + 2);
      if (open == std::string::npos) break;
      const std::string close = ")" + src.substr(i + 2, open - i - 2) + "\"";
      const size_t stop = src.find(close, open + 1);
      if (stop == std::string::npos) break;
      out.push_back(src.substr(open + 1, stop - open - 1));
      i = stop + close.size();
    } else if (src[i] == '"' || src[i] == '\'') {
      const char quote = src[i];
      std::string text;
      for (++i; i < src.size() && src[i] != quote && src[i] != '\n'; ++i) {
        if (src[i] == '\\' && i + 1 < src.size()) text += src[i++];
        text += src[i];
      }
      ++i;
      if (quote == '"') out.push_back(text);
    } else {
      ++i;
    }
  }
  return out;
}

// Every string literal of the program's sources, as the user sees it: without
// the "&" that marks a menu or button accelerator.
std::set<std::string> ProgramTexts() {
  std::set<std::string> texts;
  for (const auto& file : SourceFiles(TestEnv::SourceDir() + "/src")) {
    for (std::string text : StringLiterals(file.second)) {
      text.erase(std::remove(text.begin(), text.end(), '&'), text.end());
      texts.insert(text);
    }
  }
  return texts;
}

// The main window's menu bar as its source builds it: each menu's title and
// its items, without accelerators.
std::map<std::string, std::set<std::string>> MenuBar() {
  const std::string source = ReadFileBytes(TestEnv::SourceDir() + "/src/app/TalloraFrame.cpp");
  auto plain = [](std::string t) {
    t.erase(std::remove(t.begin(), t.end(), '&'), t.end());
    return t;
  };
  std::map<std::string, std::set<std::string>> items;  // by the menu's variable
  const std::regex item(R"re((\w+)->Append\(\w+, _\("([^"]*)"\))re");
  for (std::sregex_iterator it(source.begin(), source.end(), item), end; it != end; ++it)
    items[(*it)[1]].insert(plain((*it)[2]));
  std::map<std::string, std::set<std::string>> bar;
  const std::regex title(R"re(menuBar->Append\((\w+), _\("([^"]*)"\)\))re");
  for (std::sregex_iterator it(source.begin(), source.end(), title), end; it != end; ++it)
    bar[plain((*it)[2])] = items[(*it)[1]];
  return bar;
}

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
      {"account.html", "[Connection] connection"},      {"account.html", "[Gateway] is_password_spool"},
      {"mailfolders.html", "[Mail] pop3port"},          {"mailfolders.html", "[Mail] smtpport"},
      {"bigmail.html", "[MailFilter] outcutoffsize"},   {"bigmail.html", "[MailFilter] cutoffsize"},
      {"bigmail.html", "[Misc] allowplusbigmailonsend"},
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
      // Mail reaches the outbox and is read without one; file by file, a mail
      // whose confirmation was lost is sent again.
      {"index.html", "Your mail program puts outgoing mail"},
      {"index.html", "where your mail program reads it"},
      {"index.html", "so nothing is sent twice"},
      {"window.html", "shows the whole log file"},
      {"keelpost.htm", "Press <b>OK</b> to queue the post"},
      // No mail program comes with the program, and the set-up it writes for
      // one points at local servers that it does not start.
      {"mailfolders.html", "the mail program that comes with it"},
      {"mailfolders.html", "sets it up to read your folder"},
      // "Type:" writes the type alone; the connection is another field's.
      {"account.html", "<b>Type:</b> (<tt>[Connection] type</tt> and <tt>[Connection] connection</tt>)"},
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

// A field, button, window or page the help names is written in bold,
// "<b>Label</b>", as the program shows it; a menu item as "<b>Menu, Item</b>".
// Each is one the program has: the label is a text of the program, and the
// item stands in that menu of the main window.
TEST(HelpPages, EveryFieldAndMenuItemTheyNameIsOneTheProgramHas) {
  const std::set<std::string> texts = ProgramTexts();
  const std::map<std::string, std::set<std::string>> menus = MenuBar();
  ASSERT_TRUE(menus.count("Program") && menus.at("Program").count("Exit")) << "the menu bar was not read";
  const std::regex bold(R"(<b>([^<]*)</b>)");
  size_t named = 0;
  for (const auto& file : HelpFiles()) {
    for (std::sregex_iterator it(file.second.begin(), file.second.end(), bold), end; it != end; ++it) {
      const std::string label = std::regex_replace((*it)[1].str(), std::regex(R"(\s+)"), " ");
      SCOPED_TRACE(file.first + ": " + label);
      ++named;
      const size_t comma = label.find(", ");
      if (comma == std::string::npos) {
        // The toolkit's own buttons of the program's boxes and dialogs.
        static const std::set<std::string> stock = {"OK", "Cancel", "Yes", "No"};
        EXPECT_TRUE(texts.count(label) || stock.count(label)) << "the program shows no such label";
        continue;
      }
      const std::string menu = label.substr(0, comma), entry = label.substr(comma + 2);
      ASSERT_TRUE(menus.count(menu)) << "no such menu";
      EXPECT_TRUE(menus.at(menu).count(entry)) << "no such item in the menu " << menu;
    }
  }
  EXPECT_GT(named, 0u);
}

// Every help page the program's texts name is in the book, and what the
// program's texts send the user to the help for, a page tells.
TEST(HelpPages, EveryPageTheProgramPointsToIsThere) {
  const std::map<std::string, std::string> files = HelpFiles();
  const std::set<std::string> texts = ProgramTexts();
  size_t pages = 0;
  for (const std::string& text : texts) {
    if (!std::regex_match(text, std::regex(R"([\w-]+\.html?)"))) continue;
    ++pages;
    EXPECT_TRUE(files.count(text)) << "the program points to the page " << text << ", which the book lacks";
  }
  EXPECT_GT(pages, 0u);
  const struct {
    const char* says;                   // a text of the program that points to the help
    std::vector<const char*> told;      // what one page of the help must tell of it
  } pointers[] = {
      // The notice of a mail rejected for its size.
      {"See attachment for original e-mail content. Please refer to the help file for details.",
       {"Rejected - ", "outgoing limit", "[MailFilter] outcutoffsize", "+bigmail",
        "<b>Set Out Bound E-Mail Cutoff Size To:</b>", "<b>Filters, Configure...</b>",
        "<b>Filters, Manage Big Mail...</b>"}},
      // The box that asks for the settings password.
      {"Contact your provider with the given code if ",
       {"<b>Protect settings</b>", "code", "forgotten", "<b>Program, Reset Factory Defaults</b>"}},
      // The question before every setting goes back to its default, quoted.
      {"Are you certain you want to reset factory defaults an loose all your settings?",
       {"\"Are you certain you want to", "reset factory defaults an loose all your settings?\""}},
  };
  for (const auto& p : pointers) {
    SCOPED_TRACE(p.says);
    bool said = false;
    for (const std::string& t : texts) said = said || t.find(p.says) != std::string::npos;
    EXPECT_TRUE(said) << "the program no longer says this";
    bool told = false;
    for (const auto& file : files) {
      const std::string page = std::regex_replace(file.second, std::regex(R"(\s+)"), " ");
      bool all = true;
      for (const char* t : p.told) all = all && page.find(t) != std::string::npos;
      told = told || all;
    }
    EXPECT_TRUE(told) << "no page tells all of it";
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
