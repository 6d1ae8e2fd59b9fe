// The browser's preference files read as the browser reads them, and the
// set-up's edits landing where the browser reads them.
#include "core/PrefsFile.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using prefsfile::Read;
using prefsfile::Reading;

template <size_t N>
std::string Bytes(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// What the browser holds for each preference after reading these files in
// this order: the last user_pref of a name, unless a lockPref fixes it.
std::map<std::string, std::string> Holds(const std::vector<std::string>& files) {
  std::map<std::string, std::string> user, locked;
  for (const std::string& f : files)
    for (const prefsfile::Statement& s : Read(f).statements) (s.locked ? locked : user)[s.name] = s.value;
  for (const auto& l : locked) user[l.first] = l.second;
  return user;
}

std::vector<std::string> Names(const Reading& r) {
  std::vector<std::string> names;
  for (const auto& s : r.statements) names.push_back(s.name);
  return names;
}

const prefsfile::Edits kProxy = {{"network.proxy.type", "1"},
                                 {"network.proxy.http", "\"127.0.0.1\""},
                                 {"network.proxy.http_port", "3120"},
                                 {"toolkit.telemetry.enabled", "false"}};

void ExpectProxyHeld(const std::map<std::string, std::string>& held) {
  for (const auto& e : kProxy)
    EXPECT_EQ(prefsfile::Value(e.second), held.count(e.first) ? held.at(e.first) : "") << e.first;
}

}  // namespace

// The statements the browser takes, with what it makes of their values, and
// where it finds a fault (after which it reads on from the next ';').
TEST(PrefsFile, ReadsAsTheBrowserReads) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> names;
    bool clean;
  } cases[] = {
      {"plain", "user_pref(\"a\", 1);\nuser_pref(\"b\", \"x\");\n", {"a", "b"}, true},
      {"laid out freely", "  user_pref ( 'a' ,\n -1 ) ;user_pref(\"b\",true);", {"a", "b"}, true},
      {"three kinds of comment",
       "# user_pref(\"x\", 1);\n// user_pref(\"y\", 1);\n/* user_pref(\"z\", 1);\n*/user_pref(\"a\", 1);",
       {"a"},
       true},
      {"a lock", "lockPref(\"a\", 0);", {"a"}, true},
      {"a byte-order mark", "\xEF\xBB\xBFuser_pref(\"a\", 1);", {"a"}, true},
      {"old line ends", "user_pref(\"a\", 1);\r// c\ruser_pref(\"b\", 2);\r\n", {"a", "b"}, true},
      {"a default pref is no user pref", "pref(\"a\", 1);\nuser_pref(\"b\", 1);", {"b"}, false},
      {"a missing ';' hides what follows it up to the next",
       "user_pref(\"a\", 1)\nuser_pref(\"b\", 2);\nuser_pref(\"c\", 3);",
       {"c"},
       false},
      {"ends inside a comment", "user_pref(\"a\", 1);\n/* my notes\nuser_pref(\"b\", 2);", {"a"}, false},
      {"ends inside a string", "user_pref(\"a\", 1);\nuser_pref(\"b\", \"open", {"a"}, false},
      {"a number run into a word", "user_pref(\"a\", 12ab);user_pref(\"b\", 1);", {"b"}, false},
      {"beyond 32 bits", "user_pref(\"a\", 2147483648);user_pref(\"b\", -2147483648);", {"b"}, false},
      {"a NUL ends the text", Bytes("user_pref(\"a\", 1);\0user_pref(\"b\", 2);"), {"a"}, false},
      {"a bad escape", "user_pref(\"a\", \"\\q\");user_pref(\"b\", 1);", {"b"}, false},
      {"a lone slash", "/ user_pref(\"a\", 1);user_pref(\"b\", 1);", {"b"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reading r = Read(c.text);
    EXPECT_EQ(c.names, Names(r));
    EXPECT_EQ(c.clean, r.clean) << r.fault;
    if (!c.clean) {
      EXPECT_FALSE(r.fault.empty());
    }
  }
  // Values as the browser holds them: one value, however it is written.
  EXPECT_EQ(prefsfile::Value("1"), prefsfile::Value("+1"));
  EXPECT_EQ(prefsfile::Value("\"a\""), prefsfile::Value("'a'"));
  EXPECT_EQ(prefsfile::Value("\"a\""), prefsfile::Value("\"\\x61\""));
  EXPECT_EQ(prefsfile::Value("\"\xC3\xA9\""), prefsfile::Value("\"\\u00e9\""));
  EXPECT_EQ(prefsfile::Value("\"\xF0\x9F\x98\x80\""), prefsfile::Value("\"\\uD83D\\uDE00\""));
  EXPECT_NE(prefsfile::Value("1"), prefsfile::Value("\"1\""));
  EXPECT_NE(prefsfile::Value("1"), prefsfile::Value("true"));
  EXPECT_EQ(prefsfile::Value("0"), prefsfile::Value("-0"));
  for (const char* none : {"", "1 2", "x", "\"a", "- 1x", "2147483648"}) EXPECT_EQ("", prefsfile::Value(none)) << none;
  const Reading locked = Read("lockPref('a', \"v\");");
  ASSERT_EQ(1u, locked.statements.size());
  EXPECT_TRUE(locked.statements[0].locked);
  EXPECT_EQ("\"v\"", locked.statements[0].valueText);
}

// The set-up's own file: each preference holds the set-up's value when the
// browser has read it, whatever the file held; a clean file keeps all its
// text but the statements it replaces, and takes the others at its end.
TEST(PrefsFile, TheOwnFileHoldsTheSetUpsValuesWhereverTheBrowserReads) {
  struct Case {
    const char* what;
    std::string text;
    bool rewritten;
  } cases[] = {
      {"empty", "", false},
      {"contrary values", "user_pref(\"network.proxy.type\", 0);\nuser_pref(\"my.own\", 7);\n", false},
      {"a lock", "lockPref(\"network.proxy.type\", 0);\nuser_pref(\"network.proxy.type\", 1);\n", false},
      {"twice", "user_pref(\"network.proxy.type\", 1);\nuser_pref('network.proxy.type', 0);\n", false},
      {"a last line comment without its line end", "user_pref(\"my.own\", 7); // my notes", false},
      {"the key inside a block comment", "/* notes\nuser_pref(\"network.proxy.type\", 1);\n*/\n", false},
      {"ends inside a comment", "user_pref(\"my.own\", 7);\n/* my notes", true},
      {"ends inside a statement", "user_pref(\"my.own\", 7);\nuser_pref(\"network.proxy.type\", 0)", true},
      {"ends inside a string", "user_pref(\"my.own\", 7);\nuser_pref(\"x\", \"open\n", true},
      {"a NUL", Bytes("user_pref(\"my.own\", 7);\0 user_pref(\"y\", 1);\n"), true},
      {"a default pref", "pref(\"network.proxy.type\", 0);\nuser_pref(\"my.own\", 7);\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const prefsfile::Edited e = prefsfile::EditOwnFile(c.text, kProxy);
    EXPECT_EQ(c.rewritten, e.rewritten);
    const Reading after = Read(e.text);
    EXPECT_TRUE(after.clean) << after.fault << "\n" << e.text;
    ExpectProxyHeld(Holds({e.text}));
    // The user's own preferences the browser read stay.
    const auto before = Holds({c.text});
    if (before.count("my.own")) {
      EXPECT_EQ(before.at("my.own"), Holds({e.text})["my.own"]);
    }
    // Once set, nothing more changes.
    const prefsfile::Edited again = prefsfile::EditOwnFile(e.text, kProxy);
    EXPECT_FALSE(again.changed) << again.text;
  }
  // A clean file keeps every byte but what it replaces; the additions follow
  // in the set-up's own form.
  const std::string text = "// Mozilla User Preferences\nuser_pref(\"network.proxy.type\", 0); /* was */\n"
                           "user_pref(\"network.proxy.http_port\", 3120);";
  EXPECT_EQ("// Mozilla User Preferences\nuser_pref(\"network.proxy.type\", 1); /* was */\n"
            "user_pref(\"network.proxy.http_port\", 3120);\n"
            "user_pref(\"network.proxy.http\",\"127.0.0.1\");\n"
            "user_pref(\"toolkit.telemetry.enabled\",false);\n",
            prefsfile::EditOwnFile(text, kProxy).text);
}

// A file the browser reads over the set-up's: only the statements that set
// one of the set-up's preferences otherwise change, to the set-up's values.
TEST(PrefsFile, AFileReadOverTheOwnOneChangesOnlyWhereItSetsOtherwise) {
  const std::string user = "// mine\nuser_pref(\"network.proxy.type\", 0);\n"
                           "lockPref(\"network.proxy.http\", 'elsewhere');\n"
                           "user_pref(\"toolkit.telemetry.enabled\", false);\n"
                           "user_pref(\"my.own\", \"x\"); # kept\n";
  const Reading r = Read(user);
  ASSERT_TRUE(r.clean);
  const prefsfile::Edited e = prefsfile::OverrideContrary(user, r, kProxy);
  EXPECT_EQ(2, e.contrary);
  EXPECT_EQ("// mine\nuser_pref(\"network.proxy.type\", 1);\n"
            "user_pref(\"network.proxy.http\", \"127.0.0.1\");\n"
            "user_pref(\"toolkit.telemetry.enabled\", false);\n"
            "user_pref(\"my.own\", \"x\"); # kept\n",
            e.text);
  // Read after the set-up's own file, the browser holds the set-up's values.
  const std::string own = prefsfile::EditOwnFile("", kProxy).text;
  ExpectProxyHeld(Holds({own, e.text}));
  EXPECT_EQ(prefsfile::Value("\"x\""), Holds({own, e.text})["my.own"]);
  // Nothing contrary: nothing changes.
  const prefsfile::Edited none = prefsfile::OverrideContrary(e.text, Read(e.text), kProxy);
  EXPECT_FALSE(none.changed);
  EXPECT_EQ(e.text, none.text);
}
