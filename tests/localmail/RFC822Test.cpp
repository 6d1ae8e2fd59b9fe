#include "localmail/RFC822Lexer.h"
#include "localmail/RFC822Parser.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {
std::string Print(const std::deque<rfc822::token>& tokens) {
  std::ostringstream out;
  for (size_t i = 0; i < tokens.size(); ++i) out << (i ? " " : "") << tokens[i];
  return out.str();
}

struct LexCase {
  std::string input;
  std::string tokens;  // printed form, or the message when `error` is set
  bool error;
};
}  // namespace

TEST(RFC822Lexer, TokensAndFailures) {
  const std::vector<LexCase> cases = {
      {"", "", false},
      {"  \t ", "", false},
      {"(only a comment)", "", false},
      {"\x01\x02)]\\\xff", "", false},
      {"\"Jo Ng\" <jo@hub>", "quoted-string('\"Jo Ng\"') char('<') atom('jo') char('@') atom('hub') char('>')", false},
      {"jo(office)@hub", "atom('jo') char('@') atom('hub')", false},
      {"(a(b)c)x", "atom('x')", false},
      {"(a\\)b)x", "atom('x')", false},
      {"a..b", "atom('a') char('.') char('.') atom('b')", false},
      {"a)b", "atom('a') atom('b')", false},
      {"a,\r\n b", "atom('a') char(',') atom('b')", false},
      {"a,\n\t\t b", "atom('a') char(',') atom('b')", false},
      {"a\nb", "Line break without proper continuation.", true},
      {"a\r b", "Line break without proper continuation.", true},
      {"a\r", "Line break without proper continuation.", true},
      {"a\r\n", "atom('a')", false},
      {"a\r\n\r\n", "Line break without proper continuation.", true},
      {"[1.2.3.4]", "domain-literal('[1.2.3.4]')", false},
      {"\"a\\\"b\"", "quoted-string('\"a\\\"b\"')", false},
      {"\"a\r\nb\"", "quoted-string('\"a\r\nb\"')", false},
      {"\"open", "Quoted-string lacks terminating '\"'.", true},
      {"\"caf\xe9\"", "Quoted-string lacks terminating '\"'.", true},
      {"\"ends\\", "Incomplete 'quoted-pair'.", true},
      {"[1.2", "domain-literal lacks terminating ']'.", true},
      {"[a[b]", "domain-literal lacks terminating ']'.", true},
      {"[a\\", "Incomplete 'quoted-pair'.", true},
      {"jo@hub (unfinished", "atom('jo') char('@') atom('hub')", false},
      {"x (ends \\", "Incomplete 'quoted-pair'.", true},
      {"(\x85)", "Unallowed character in comment.", true},
      {"a\x85z", "atom('a') atom('z')", false},
      {"(\xe9)x", "atom('x')", false},
      {"a\x7f" "b", "atom('a\x7f" "b')", false},
      {"a\x1f" "b", "atom('a') atom('b')", false},
      {"<>@,;:.", "char('<') char('>') char('@') char(',') char(';') char(':') char('.')", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    if (c.error) {
      try {
        rfc822::lex(c.input);
        ADD_FAILURE() << "no error";
      } catch (const rfc822_syntax_error& e) {
        EXPECT_EQ(e.what(), c.tokens);
      }
    } else {
      EXPECT_EQ(Print(rfc822::lex(c.input)), c.tokens);
    }
  }
}

TEST(RFC822Lexer, DeepCommentNestingNeitherCrashesNorLeaksTokens) {
  std::string deep(200000, '(');
  EXPECT_TRUE(rfc822::lex("a " + deep + "b").size() == 1);
  EXPECT_EQ(Print(rfc822::lex(deep + std::string(200000, ')') + "z")), "atom('z')");
}

TEST(RFC822Lexer, PrinterRefusesUnknownType) {
  std::ostringstream out;
  rfc822::token t{7, "x"};
  EXPECT_THROW(out << t, std::logic_error);
  try {
    out << t;
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "token type is unknown!");
  }
}

namespace {
struct ParseCase {
  std::string input;
  // address / local part / domain of each result, joined by " | "
  std::string result;
};

std::string ParseToText(const std::string& input) {
  CRFC822Parser p;
  ArrayOfRFC822address& list = p.Parse(wxString::From8BitData(input.data(), input.size()));
  std::string out;
  for (size_t i = 0; i < list.GetCount(); ++i) {
    if (i) out += " | ";
    out += list[i].address + " / " + list[i].localpart + " / " + list[i].domain;
  }
  return out;
}

std::string ParseError(const std::string& input) {
  rfc822parser parser(rfc822::lex(input), nullptr);
  try {
    parser.addresses();
  } catch (const rfc822_syntax_error& e) {
    return e.what();
  }
  return "";
}
}  // namespace

TEST(RFC822Parser, AddressLists) {
  const std::vector<ParseCase> cases = {
      {"Jo Ng <jo@hub>", "jo@hub / jo / hub"},
      {"\"Jo Ng\" <jo@hub>", "jo@hub / jo / hub"},
      {"<jo@hub>", "jo@hub / jo / hub"},
      {"jo@hub", "jo@hub / jo / hub"},
      {"jo@hub, an@hub", "jo@hub / jo / hub | an@hub / an / hub"},
      {"jo@hub,,an@hub", "jo@hub / jo / hub | an@hub / an / hub"},
      {"team: jo@hub, Ed <ed@hub>;, an@hub",
       "jo@hub / jo / hub | ed@hub / ed / hub | an@hub / an / hub"},
      {"", ""},
      {"(just a comment)", ""},
      {"jo@hub, bad, an@hub", "jo@hub / jo / hub"},
      // A group without members, the To of most mail sent to Bcc
      // recipients, hides none of the addresses after it.
      {"undisclosed-recipients:;", ""},
      {" undisclosed-recipients:;, user@x.example", "user@x.example / user / x.example"},
      {"a@b.example, Empty:;, skipper+bosun@zenthar-sat.example",
       "a@b.example / a / b.example | skipper+bosun@zenthar-sat.example / skipper+bosun / zenthar-sat.example"},
      {"team: ,jo@hub,, an@hub;", "jo@hub / jo / hub | an@hub / an / hub"},
      // Empty elements, as older mail programs write them.
      {", jo@hub,", "jo@hub / jo / hub"},
      {"J. Ng <jo@hub>, Ed Q. Public <ed@hub>", "jo@hub / jo / hub | ed@hub / ed / hub"},
      {"jo@hub an@hub", "jo@hub / jo / hub"},
      {"jo@hub; an@hub", "jo@hub / jo / hub"},
      {"jo@hub,", "jo@hub / jo / hub"},
      {"jo.ng@hub", "jo.ng@hub / jo.ng / hub"},
      {"jo . ng @ hub", "jo.ng@hub / jo.ng / hub"},
      {"jo@mail.hub", "jo@mail.hub / jo / mail.hub"},
      {"jo.@hub", ""},
      {"\"Jo Ng\"@hub", "\"Jo Ng\"@hub / \"Jo Ng\" / hub"},
      {"jo@[1.2.3.4]", "jo@[1.2.3.4] / jo / [1.2.3.4]"},
      {"<@hop:jo@hub>", "<@hop:jo@hub> / jo@hub / hop"},
      {"<@h1,@h2:jo@hub>", "<@h1,@h2:jo@hub> / <@h2:jo@hub> / h1"},
      {"<@hop jo@hub>", ""},
      {"<@hop", ""},
      {"<jo@hub", ""},
      {"To: jo@hub", "jo@hub / jo / hub"},
      {"\"unclosed <jo@hub>", ""},
      {"Skipper <SKIPPER+Mate@Hub>", "SKIPPER+Mate@Hub / SKIPPER+Mate / Hub"},
      {"jo@hub\0an@hub"s, "jo@hub / jo / hub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(ParseToText(c.input), c.result);
  }
}

TEST(RFC822Parser, FailureMessages) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"jo@hub, bad, an@hub", "Expected '@'."},
      {"undisclosed-recipients:;", ""},
      {"jo@hub,", ""},
      {"g:; x", ""},
      {"g: jo@hub", "Missing ';' at end of address group."},
      {"bare", "Input is neither 'addr_spec' nor 'route_addr'."},
      {"jo.@hub", "Expected '@'."},
      {"<@hop jo@hub>", "Expected ','."},
      {"<@hop", "Expected ':'."},
      {"<jo@hub", "Unexpected end of input."},
      {"<jo@hub x", "Expected '>'."},
      {"To: jo@hub", "Missing ';' at end of address group."},
      {"g: jo@hub an@hub;", "Expected ','."},
      {"jo@hub an@hub", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(ParseError(c.first), c.second);
  }
}

TEST(RFC822Parser, ParseTwiceKeepsOnlyTheSecondListAndCopiesOutliveTheParser) {
  ArrayOfRFC822address copy;
  {
    CRFC822Parser p;
    p.Parse("a@x, b@x");
    ArrayOfRFC822address& second = p.Parse("c@y");
    ASSERT_EQ(second.GetCount(), 1u);
    EXPECT_EQ(second[0].address, "c@y");
    copy = second;
  }
  ASSERT_EQ(copy.GetCount(), 1u);
  EXPECT_EQ(copy[0].domain, "y");
}

TEST(RFC822Parser, LongDottedHeaderParsesInReasonableTime) {
  // A downloaded header is outside input: backtracking must not copy the rest each time.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += (i ? ", " : "") + std::string("a.b.c.d@x.y.z");
  CRFC822Parser p;
  EXPECT_EQ(p.Parse(wxString::From8BitData(text.data(), text.size())).GetCount(), 20000u);
}

TEST(RFC822Parser, EightBitBytesReachTheLexerUnchanged) {
  std::string input = "\"J\xf6rg\\\"\" <j@hub>, x@h\xe9";  // 8-bit in a quoted string fails
  EXPECT_EQ(ParseToText(input), "");
  std::string input2 = "j\xf6@hub";  // 8-bit bytes between tokens are dropped
  EXPECT_EQ(ParseToText(input2), "j@hub / j / hub");
}

// Received mail is read as a mail reader reads it: each element of the list
// on its own, a damaged one skipped and the others kept, UTF-8 as text.
TEST(RFC822Parser, ReceivedListsAreReadAddressByAddress) {
  struct Case {
    std::string field;
    std::vector<std::string> mailboxes;
  } cases[] = {
      {"", {}},
      {"jo@hub", {"jo@hub"}},
      {"\"Jos\xC3\xA9\" <jose@x.example>, crew@hub", {"jose@x.example", "crew@hub"}},
      {"Jos\xC3\xA9 Ng <jose@x.example>, crew@hub", {"jose@x.example", "crew@hub"}},
      {"j\xC3\xB6rg@hub, crew@hub", {"j\xC3\xB6rg@hub", "crew@hub"}},
      {"crew@hub (Zo\xC3\xAB's \xE2\x9A\x93)", {"crew@hub"}},
      {"Smith, John <js@x.example>, crew@hub", {"js@x.example", "crew@hub"}},
      {"\"Smith, John\" <js@x.example>, crew@hub", {"js@x.example", "crew@hub"}},
      {"<broken@, crew@hub", {"crew@hub"}},
      {"a@b@c, crew@hub", {"crew@hub"}},
      {"jo@hub an@hub, crew@hub", {"crew@hub"}},  // two without a comma: neither is sure
      // A stray byte is no part of an address: its element is none.
      {"jo)@hub, cr)ew@hub, crew@hub", {"crew@hub"}},
      {"\"open <jo@hub>, crew@hub", {}},  // the quote takes the rest, as for a mail reader
      {"crew@hub, \"open <jo@hub>", {"crew@hub"}},
      {"crew@hub, (open comment, jo@hub", {"crew@hub"}},
      {"[1.2, crew@hub", {}},
      {"Crew: crew@hub, mate@hub; other@hub", {"crew@hub", "mate@hub", "other@hub"}},
      {"undisclosed-recipients:;, crew@hub", {"crew@hub"}},
      {"<@relay,@hop:jo@hub>, crew@hub", {"jo@hub", "crew@hub"}},
      {"Bob <bob@hub, crew@hub", {"bob@hub", "crew@hub"}},  // a "<" never closed ends with its element
      {"\"crew\"@hub, \"crew+cook\"@hub, \"cr\\ew\"@hub", {"crew@hub", "crew+cook@hub", "crew@hub"}},
      {"\"crew mate\"@hub, \"a..b\"@hub", {"\"crew mate\"@hub", "\"a..b\"@hub"}},
      {"crew@hub\r, cr\rew@hub, mate@hub\n", {"crew@hub", "mate@hub"}},
      {std::string("crew@hub,\0jo@hub", 16), {"crew@hub"}},
      {",,, crew@hub,,", {"crew@hub"}},
      // The forms a mail reader reads otherwise than a whole-list parser,
      // each with the mailboxes Python's email.utils.getaddresses gives for
      // it (an element counts once: it has one mailbox). Text beside an angle
      // address leaves that address the element's mailbox:
      {"alice+crew@sat.example <alice+crew@sat.example>", {"alice+crew@sat.example"}},
      {"<alice+crew@sat.example> Crew", {"alice+crew@sat.example"}},
      {"<crew@hub> (c) x y, Crew <crew@hub>> x, mate@hub", {"crew@hub", "crew@hub", "mate@hub"}},
      // ... a "<" never closed ends at its element's end, and the elements
      // after it are read on their own:
      {"Broken <bob@x.example, Alice Crew <alice+crew@sat.example>", {"bob@x.example", "alice+crew@sat.example"}},
      {"N <bob@x.example, alice+crew@sat.example", {"bob@x.example", "alice+crew@sat.example"}},
      {"N <bob@x.example, alice+crew@sat.example, Carol <carol@x.example>",
       {"bob@x.example", "alice+crew@sat.example", "carol@x.example"}},
      {"Alice Crew <alice+crew@sat.example", {"alice+crew@sat.example"}},
      {"Smith, John <alice+crew@sat.example", {"alice+crew@sat.example"}},
      {"<@relay:crew@hub, mate@hub", {"crew@hub", "mate@hub"}},
      // ... text after an address that stands alone (words, a quoted name,
      // a stray ">", ")" or "]", an empty "<>", what follows a "<" never
      // closed) leaves that address the element's mailbox, and a list inside
      // one pair of brackets is read address by address:
      {"N <bob@x.example, alice+crew@sat.example>", {"bob@x.example", "alice+crew@sat.example"}},
      {"<bob@x.example, alice+crew@sat.example>, carol@x.example",
       {"bob@x.example", "alice+crew@sat.example", "carol@x.example"}},
      {"alice+crew@sat.example>", {"alice+crew@sat.example"}},
      {"alice+crew@sat.example Crew, bob@x.example", {"alice+crew@sat.example", "bob@x.example"}},
      {"alice+crew@sat.example \"Crew\"", {"alice+crew@sat.example"}},
      {"alice+crew@sat.example (c) Crew", {"alice+crew@sat.example"}},
      {"alice+crew@sat.example <>", {"alice+crew@sat.example"}},
      {"\"alice+crew\"@sat.example >> x", {"alice+crew@sat.example"}},
      {"alice+crew@sat.example), bob@x.example]", {"alice+crew@sat.example", "bob@x.example"}},
      {"N <alice+crew@sat.example Crew", {"alice+crew@sat.example"}},
      {"<@relay:alice+crew@sat.example \"Crew\">", {"alice+crew@sat.example"}},
      {"crew@hu)b", {"crew@hu"}},  // where a stray byte ends the domain, a mail reader ends it
      // ... but not a "." after the domain (that would be another domain),
      // a second "@" (two addresses: neither is sure) or a control byte:
      {"alice+crew@sat.example., bob@x.example", {"bob@x.example"}},
      {"alice+crew@sat.example> bob@x.example, alice+crew@sat.example Crew@, mate@hub", {"mate@hub"}},
      {"alice+crew@sat.example Crew\x01, N <alice+crew@sat.example \x7F, mate@hub", {"mate@hub"}},
      // ... an address in a quoted name or a comment is none, as is text
      // before an address (to a mail reader, words of its local part):
      {"\"alice+crew@sat.example\" <bob@x.example>", {"bob@x.example"}},
      {"bob@x.example (alice+crew@sat.example)", {"bob@x.example"}},
      {"\"alice+crew@sat.example\", (alice+crew@sat.example), bob@x.example", {"bob@x.example"}},
      {"\"Crew\" alice+crew@sat.example, Crew alice+crew@sat.example, bob@x.example", {"bob@x.example"}},
      // ... a comment that ends in a backslash ends the text.
      {"alice@sat.example (x\\", {"alice@sat.example"}},
      // A control byte in an address: a mail reader keeps it in the local
      // part or domain, so it is never the mailbox without it. Such an
      // element is none here.
      {std::string("alice+crew\0@sat.example, bob@x.example", 38), {"bob@x.example"}},
      {"alice+crew\f@sat.example, alice+crew\x7F@sat.example, bob@x.example", {"bob@x.example"}},
      {std::string("alice+crew@sat.example\0, alice+crew@sat\x01.example", 48), {}},
      {"Crew\x01 <alice+crew@sat.example>", {"alice+crew@sat.example"}},  // in a name it does no harm
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    std::vector<std::string> got;
    for (const rfc822address& a : ReceivedMailboxes(c.field)) {
      EXPECT_EQ(a.address, a.localpart + "@" + a.domain);
      got.push_back(a.address);
    }
    EXPECT_EQ(got, c.mailboxes);
  }
  // Read whole, each of these lists stops at its first damaged element.
  CRFC822Parser whole;
  EXPECT_EQ(whole.Parse("Smith, John <js@x.example>, crew@hub").GetCount(), 0u);
}

// A quoted local part is the same mailbox as its plain form when that form is
// a dot-atom; otherwise it stays as it is.
TEST(RFC822Parser, APlainLocalPartDropsQuotesThatChangeNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"bob", "bob"},
      {"\"bob\"", "bob"},
      {"\"bob\".\"smith\"", "bob.smith"},
      {"\"bob\".smith", "bob.smith"},
      {"\"b\\ob\"", "bob"},
      {"\"bob+cook\"", "bob+cook"},
      {"\"bob smith\"", "\"bob smith\""},
      {"\"bob@x\"", "\"bob@x\""},
      {"\"a..b\"", "\"a..b\""},
      {"\".bob\"", "\".bob\""},
      {"\"\"", "\"\""},
      {"\"b\\\"ob\"", "\"b\\\"ob\""},
      {"\"j\xC3\xB6rg\"", "j\xC3\xB6rg"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainLocalPart(c.first), c.second) << c.first;
}
