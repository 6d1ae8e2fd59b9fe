// Typed To and From values as they leave: every address exactly as typed,
// names and comments that are not ASCII in encoded words that readers find,
// lines folded within 76 characters. Read back by the project's own address
// parser and by Python's email package.
#include "localmail/AddressHeader.h"

#include "core/Bytes.h"
#include "core/FileIO.h"
#include "core/MailText.h"
#include "core/Spawn.h"
#include "localmail/RFC822Parser.h"
#include "support/HeaderLines.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
wxString U(const char* utf8) { return wxString::FromUTF8(utf8); }

std::vector<std::string> Split(const std::string& text, char at) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(at, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Python's reading of each header: for each, the display names, the
// addresses, and the value with its encoded words decoded.
std::vector<std::string> PythonReads(TestEnv& env, const std::vector<std::string>& headers) {
  std::string input;
  for (const std::string& h : headers) input += h + '\0';
  const wxString in = env.Path("headers"), out = env.Path("python-read");
  EXPECT_TRUE(WriteFileBytes(in, input));
  int fd = ::open(PathBytes(out).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  CSpawnOptions options;
  options.out = fd;
  const std::string script = TALLORA_SOURCE_DIR "/tests/localmail/read_addresses.py";
  const std::vector<std::string> argv = {"python3", script, PathBytes(in)};
  pid_t pid = SpawnProgram("python3", argv, options);
  ::close(fd);
  EXPECT_GT(pid, 0) << "python3 is needed";
  int status = -1;
  if (pid > 0) waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string text = ReadFileBytes(out);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return Split(text, '\n');
}
}  // namespace

TEST(AddressHeader, TypedAddressesLeaveIntactWithTheirNamesEncoded) {
  struct Case {
    const char* typed;
    const char* addresses;  // as the parsers read them, joined by "|"
    const char* names;      // the display names as Python reads them, joined by "|"
    const char* decoded;    // the value with its encoded words decoded; null: not compared
  } cases[] = {
      // A quoted name is encoded whole, without its quotes.
      {"\"Zo\xC3\xAB A. Smith\" <z@shore.example>", "z@shore.example", "Zo\xC3\xAB A. Smith", nullptr},
      {"Zo\xC3\xAB A. Smith <z@shore.example>", "z@shore.example", "Zo\xC3\xAB A. Smith",
       "Zo\xC3\xAB A. Smith <z@shore.example>"},
      {"\"Zo\xC3\xAB \\\"Z\\\" Smith\" <z@shore.example>", "z@shore.example", "Zo\xC3\xAB \"Z\" Smith", nullptr},
      // A comment keeps its parentheses outside its encoded words.
      {"z@shore.example (Zo\xC3\xAB)", "z@shore.example", "", "z@shore.example (Zo\xC3\xAB)"},
      {"Zo\xC3\xAB <z@shore.example> (Skipper \xC3\x85sa)", "z@shore.example", "Zo\xC3\xAB",
       "Zo\xC3\xAB <z@shore.example> (Skipper \xC3\x85sa)"},
      // Names found wherever the blanks are, or are not.
      {"Zo\xC3\xAB <z@x.de>,J\xC3\xB6rg <j@x.de>", "z@x.de|j@x.de", "Zo\xC3\xAB|J\xC3\xB6rg", nullptr},
      {"Zo\xC3\xAB<z@x.de>", "z@x.de", "Zo\xC3\xAB", "Zo\xC3\xAB <z@x.de>"},
      {"j@x.de,Zo\xC3\xAB <z@x.de>", "j@x.de|z@x.de", "|Zo\xC3\xAB", "j@x.de, Zo\xC3\xAB <z@x.de>"},
      {"z@x.de(Zo\xC3\xAB),j@x.de", "z@x.de|j@x.de", "|", "z@x.de (Zo\xC3\xAB), j@x.de"},
      // A group's name.
      {"Crew \xC3\x86r\xC3\xB8: a@b.example, Zo\xC3\xAB <z@x.de>;", "a@b.example|z@x.de", "|Zo\xC3\xAB", nullptr},
      // A name that would read as an encoded word is encoded itself.
      {"\"=?UTF-8?Q?x?=\" <z@x.de>", "z@x.de", "=?UTF-8?Q?x?=", nullptr},
      // ASCII only: exactly as typed.
      {"\"Smith, John\" <j@x.example>, Ann <a@y.example>", "j@x.example|a@y.example", "Smith, John|Ann",
       "\"Smith, John\" <j@x.example>, Ann <a@y.example>"},
      {"Ann Q. Public <a@y.example>", "a@y.example", "Ann Q. Public", "Ann Q. Public <a@y.example>"},
      // Groups without members hide no address after them.
      {"undisclosed-recipients:;, a@b.example", "a@b.example", "", "undisclosed-recipients:;, a@b.example"},
      {"a@b.example, Empty:;, skipper+bosun@zenthar-sat.example", "a@b.example|skipper+bosun@zenthar-sat.example",
       "|", "a@b.example, Empty:;, skipper+bosun@zenthar-sat.example"},
      // A domain that is not ASCII leaves as its A-label.
      {"user@b\xC3\xBC" "cher.de", "user@xn--bcher-kva.de", "", "user@xn--bcher-kva.de"},
      {"J\xC3\xB6rg <j@B\xC3\x9C" "CHER.de>", "j@xn--bcher-kva.de", "J\xC3\xB6rg", "J\xC3\xB6rg <j@xn--bcher-kva.de>"},
  };
  TestEnv env;
  std::vector<std::string> headers;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::string line;
    ASSERT_TRUE(AddressHeader("To", U(c.typed), line));
    EXPECT_TRUE(mail_text::IsAscii(line)) << line;
    const std::string value = UnfoldedHeader(line).substr(4);
    CRFC822Parser parser;
    ArrayOfRFC822address& parsed = parser.Parse(BytesToWx(value));
    std::string addresses;
    for (size_t i = 0; i < parsed.GetCount(); ++i) addresses += (i ? "|" : "") + parsed[i].address;
    EXPECT_EQ(addresses, c.addresses) << line;
    headers.push_back(line);
  }
  // Python's reading of the same headers.
  const std::vector<std::string> read = PythonReads(env, headers);
  ASSERT_EQ(read.size(), 3 * headers.size());
  auto joined = [](std::string list) {
    std::replace(list.begin(), list.end(), '|', '\x1f');
    return list;
  };
  for (size_t i = 0; i < headers.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(headers[i]);
    EXPECT_EQ(read[3 * i], joined(c.names));
    EXPECT_EQ(read[3 * i + 1], joined(c.addresses));
    if (c.decoded) {
      EXPECT_EQ(read[3 * i + 2], c.decoded);
    }
  }
}

// Many names make a long line: it is folded within 76 characters and every
// reader still finds every address and name. A name longer than one encoded
// word is read whole by readers that follow RFC 2047 (Python 3.11 keeps a
// blank between the words of a display name, so its names are compared only
// for the others).
TEST(AddressHeader, LongListsAreFoldedAndReadBackWhole) {
  TestEnv env;
  std::string typed, addresses, names;
  for (int i = 0; i < 8; ++i) {
    const std::string n = std::to_string(i);
    typed += (i ? ", " : "") + std::string("\"Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m-") + n + "\" <zoe" + n + "@shore.example>";
    addresses += (i ? "\x1f" : "") + std::string("zoe") + n + "@shore.example";
    names += (i ? "\x1f" : "") + std::string("Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m-") + n;
  }
  const std::string longName = std::string(40, 'x') + " \xC3\xA9t\xC3\xA9 " + std::string(40, 'y');
  typed += ", " + longName + " <long@shore.example>";
  addresses += "\x1flong@shore.example";
  for (const char* name : {"To", "From"}) {
    std::string line;
    ASSERT_TRUE(AddressHeader(name, wxString::FromUTF8(typed.c_str()), line));
    SCOPED_TRACE(line);
    EXPECT_TRUE(mail_text::IsAscii(line));
    const size_t lines = ExpectFoldedHeader(line);
    EXPECT_GT(lines, 8u);
    const std::string value = UnfoldedHeader(line).substr(strlen(name) + 2);
    CRFC822Parser parser;
    ArrayOfRFC822address& parsed = parser.Parse(BytesToWx(value));
    std::string ours;
    for (size_t i = 0; i < parsed.GetCount(); ++i) ours += (i ? "\x1f" : "") + parsed[i].address;
    EXPECT_EQ(ours, addresses);
    EXPECT_TRUE(mail_text::DisplayHeader(value).EndsWith(wxString::FromUTF8((longName + " <long@shore.example>").c_str())))
        << mail_text::DisplayHeader(value);
    const std::vector<std::string> read = PythonReads(env, {line});
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].substr(0, names.size() + 1), names + "\x1f");
    EXPECT_EQ(read[1], addresses);
  }
}

// A list leaves only when every character of it belongs to an address, a
// name, a comment, a group or a separator, and every address can leave in
// ASCII: sent as it stands, anything else loses or changes an address, or
// is refused by servers without SMTPUTF8.
TEST(AddressHeader, OnlyWholeListsOfAsciiAddressesLeave) {
  struct Case {
    const char* typed;
    const char* line;  // null: refused
    bool unreadable;   // when refused: not read as an address list at all
  } cases[] = {
      {"Zo\xC3\xAB <@relay.example:z@x.de>", "To: =?UTF-8?B?Wm/Dqw==?= <@relay.example:z@x.de>", false},
      {"<@r\xC3\xA9lais.example,@hop.example:z@x.de>", "To: <@xn--rlais-bsa.example,@hop.example:z@x.de>", false},
      {"a@b.example, ", "To: a@b.example, ", false},
      // Text after an address ends the list where the mail arrives.
      {"z@x.de Zo\xC3\xAB, j@x.de", nullptr, true},
      {"z@x.de Smith", nullptr, true},
      {"a@b.example \xC3\xA9", nullptr, true},
      {"Zo\xC3\xAB z@x.de", nullptr, true},
      // An address before a bracket would become a name.
      {"\xC3\xA4@b.example <c@d.example>", nullptr, true},
      // Open, or closed without being opened.
      {"Zo\xC3\xAB <z@x.de", nullptr, true},
      {"<a@x.de", nullptr, true},
      {"a@x.de>", nullptr, true},
      {"a@x.de)", nullptr, true},
      {"\"Zo\xC3\xAB <z@x.de>", nullptr, true},
      {"Zo\xC3\xAB (nick <z@x.de>", nullptr, true},
      {"Zo\xC3\xAB <z@[1.2.3.4>", nullptr, true},
      {"\"Ann <a@x.de>", nullptr, true},
      {"Crew: a@b.example", nullptr, true},
      // A control byte, DEL among them, is no text of an address or a name:
      // received, the address would be none.
      {"a\x7f@x.de", nullptr, true},
      {"Zo\x7f <z@x.de>", nullptr, true},
      {"a\x01@x.de", nullptr, true},
      // Local parts that are not ASCII have no form servers take.
      {"J\xC3\xB6rg <j\xC3\xB6rg@x.de>", nullptr, false},
      {"zo\xC3\xAB@shore.example", nullptr, false},
      {"\"j\xC3\xB6rg m\"@x.de", nullptr, false},
      {"z@[1.2.3.\xC3\xA9]", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::string line = "untouched";
    AddressRefusal refusal;
    const bool sent = AddressHeader("To", U(c.typed), line, &refusal);
    EXPECT_EQ(sent, c.line != nullptr) << line;
    if (sent) {
      EXPECT_EQ(line, c.line);
      continue;
    }
    EXPECT_EQ(refusal.unreadable, c.unreadable) << refusal.why;
    EXPECT_FALSE(refusal.why.empty());
    if (!c.unreadable) {
      EXPECT_NE(refusal.why.find("not ASCII"), std::string::npos) << refusal.why;
    }
  }
}

namespace {
// True when a line break stands inside a quoted string or angle brackets.
bool FoldsInsideAToken(const std::string& line) {
  bool quoted = false, bracket = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\n' && (quoted || bracket)) return true;
    if (quoted && c == '\\') {
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == '<' || c == '>')) {
      bracket = c == '<';
    }
  }
  return false;
}

std::string ParsedAddresses(const std::string& value) {
  CRFC822Parser parser;
  ArrayOfRFC822address& parsed = parser.Parse(BytesToWx(value));
  std::string out;
  for (size_t i = 0; i < parsed.GetCount(); ++i) out += (i ? "|" : "") + parsed[i].address;
  return out;
}
}  // namespace

// A folded line reads as the unfolded one: it folds at blanks between the
// list's parts, never inside a quoted string or an address's brackets. A
// plain line keeps its exact bytes while it fits a mail's line (998
// characters); a longer one folds after its commas.
TEST(AddressHeader, LinesFoldOnlyBetweenTheListsParts) {
  std::string fifty, shorter, packed, expected, expectedShorter;
  for (int i = 0; i < 50; ++i) {
    char address[32];
    snprintf(address, sizeof address, "crew%02d@sat-mail.example", i);
    fifty += (i ? ", " : "") + std::string(address);
    packed += (i ? "," : "") + std::string(address);
    expected += (i ? "|" : "") + std::string(address);
    if (i == 34) {
      shorter = fifty;
      expectedShorter = expected;
    }
  }
  ASSERT_GT(fifty.size(), mail_text::kMaxLineLength);
  ASSERT_LT(shorter.size(), mail_text::kMaxLineLength - 4);
  const std::string longName = std::string(60, 'n') + " \xC3\xA9 " + std::string(8, 'm');
  struct Case {
    std::string typed;
    std::string addresses;
    bool exact;  // the line is "To: " and the typed bytes
  } cases[] = {
      {"Zo\xC3\xAB Smith<\"john smith\"@marketing.example-company.org>", "\"john smith\"@marketing.example-company.org",
       false},
      {longName + " <\"a b c d e f g h\"@x.example>, \"q r s\" <q@x.example>", "\"a b c d e f g h\"@x.example|q@x.example",
       false},
      {longName + " < @relay.example , @hop.example : \"z z\" @ x.de >",
       "<@relay.example,@hop.example:\"z z\"@x.de>", false},
      {"\"x y z\"@x.example (Zo\xC3\xAB " + std::string(70, 'c') + ")", "\"x y z\"@x.example", false},
      {shorter, expectedShorter, true},
      {fifty, expected, false},
      {packed, expected, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    std::string line;
    ASSERT_TRUE(AddressHeader("To", U(c.typed.c_str()), line));
    EXPECT_TRUE(mail_text::IsAscii(line));
    EXPECT_EQ(line == "To: " + c.typed, c.exact) << line;
    EXPECT_FALSE(FoldsInsideAToken(line)) << line;
    ExpectFoldedHeader(line);
    EXPECT_EQ(ParsedAddresses(line.substr(4)), c.addresses) << "as folded";
    EXPECT_EQ(ParsedAddresses(UnfoldedHeader(line).substr(4)), c.addresses) << "unfolded";
  }
}
