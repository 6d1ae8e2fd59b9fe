// The address reader of received mail against a plain reference: the fuzz
// input picks an address list element by element from the forms mail carries
// (a plain address, a name and an angle address, words after it, the address
// written again as its name, a "<" never closed, a source route, a group, a
// quoted name or a comment that holds an address, a control or stray byte in
// an address, words without an address, words, a quoted name, "<>" or a
// stray byte after a plain address or after the address of a "<" never
// closed, a list inside one pair of brackets), each with the mailbox a mail
// reader takes from it. The reader must give exactly those mailboxes, in order.
#include "FuzzEnv.h"
#include "localmail/RFC822Parser.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Local {
  const char* text;
  const char* mailbox;  // the local part it names
};
const Local kLocals[] = {
    {"alice", "alice"},          {"alice+crew", "alice+crew"}, {"Alice+Crew", "Alice+Crew"},
    {"bob.smith", "bob.smith"},  {"j\xC3\xB6rg", "j\xC3\xB6rg"}, {"o'hara", "o'hara"},
    {"\"alice+crew\"", "alice+crew"}, {"\"bob\".smith", "bob.smith"}, {"\"bob smith\"", "\"bob smith\""},
};
const char* const kDomains[] = {"sat.example", "x.example", "mail.sat.example", "[10.0.0.1]"};
// Names before an angle address: words, quoted text that holds what would
// otherwise end the element or be an address, dots, UTF-8, a comment.
const char* const kNames[] = {"Alice",
                              "Alice Crew",
                              "\"Smith, John\"",
                              "\"a <b@c.example>, d\"",
                              "J. Ng",
                              "\"alice+crew@sat.example\"",
                              "Jos\xC3\xA9",
                              "(the mate) Bob",
                              "\"Deck: crew;\""};
const char* const kComments[] = {"(x)", "(alice+crew@sat.example)", "(a (nested, <b@c.example>) c)", "(q\\) r)",
                                 "(Zo\xC3\xAB)"};
const char* const kBlanks[] = {" ", "", "  ", "\t", "\r\n ", "\n\t"};
// What a mail reader drops after an address that stands alone, with or
// without a blank before it (words need one: without, they would be more of
// the domain).
const char* const kAfter[] = {">", "<>", ")", "]", "\\", "\"Crew\"", "(c) Crew", ">> x", "> Crew", "<", "<x>"};
// Control bytes: an address that holds one is none. Stray bytes: a mail
// reader ends an address where one stands, so one in the local part makes
// it none, one in the domain ends the domain there.
const char kControl[] = {'\0', '\x01', '\f', '\x7F'};
const char kStray[] = {')', ']', '\\', '>'};

struct Element {
  std::string text;
  std::string mailbox;  // empty: none
  std::string before;  // the mailbox of an element that the text holds before this one
};

class ListMaker {
 public:
  explicit ListMaker(FuzzedDataProvider& in) : m_in(in) {}

  template <size_t N>
  const char* Pick(const char* const (&list)[N]) {
    return list[m_in.ConsumeIntegralInRange<size_t>(0, N - 1)];
  }
  std::string Blank() { return Pick(kBlanks); }
  std::string Gap() {
    std::string b;
    while (b.empty()) b = Blank();
    return b;
  }
  // Text a mail reader drops after an address that stands alone.
  std::string After() { return m_in.ConsumeBool() ? Gap() + Pick(kNames) : Blank() + Pick(kAfter); }

  void Address(std::string& text, std::string& mailbox) {
    const Local& l = kLocals[m_in.ConsumeIntegralInRange<size_t>(0, sizeof kLocals / sizeof *kLocals - 1)];
    const char* d = Pick(kDomains);
    text = std::string(l.text) + "@" + d;
    mailbox = std::string(l.mailbox) + "@" + d;
  }

  // One element that is not a group; `last` when nothing follows it.
  Element Plain(bool last) {
    Element e;
    std::string a, box, a2, box2;
    Address(a, box);
    Address(a2, box2);
    switch (m_in.ConsumeIntegralInRange(0, last ? 17 : 14)) {
      case 0: e = {a, box}; break;
      case 1: e = {a + Blank() + Pick(kComments), box}; break;
      case 2: e = {std::string(Pick(kNames)) + Blank() + "<" + a + ">", box}; break;
      case 3: e = {"<" + a + ">" + Blank() + Pick(kNames), box}; break;
      case 4: e = {a2 + Blank() + "<" + a + ">" + (m_in.ConsumeBool() ? Blank() + Pick(kComments) : ""), box}; break;
      case 5: e = {std::string(Pick(kNames)) + Blank() + "<" + a, box}; break;  // never closed
      case 6: e = {"<@hop.example," + Blank() + "@relay.example:" + a + ">", box}; break;
      case 7: {
        // A control or stray byte after the local part, in the domain or at
        // the address's end (inside quotes or a domain literal it would be
        // text). Where a stray byte ends the domain, the mailbox has the
        // domain up to it; a domain that ends in "." there is none.
        const bool control = m_in.ConsumeBool();
        const char byte = control ? kControl[m_in.ConsumeIntegralInRange<size_t>(0, sizeof kControl - 1)]
                                  : kStray[m_in.ConsumeIntegralInRange<size_t>(0, sizeof kStray - 1)];
        std::string text = a, mailbox;
        const size_t at = a.rfind('@');
        switch (m_in.ConsumeIntegralInRange(0, 2)) {
          case 0: text.insert(at, 1, byte); break;
          case 1: {
            const size_t cut = a[at + 1] == '[' ? at + 1 : at + 1 + (a.size() - at - 1) / 2;
            text.insert(cut, 1, byte);
            const size_t boxAt = box.rfind('@');
            const std::string domain = box.substr(boxAt + 1, cut - at - 1);
            if (!control && !domain.empty() && domain.back() != '.') mailbox = box.substr(0, boxAt + 1) + domain;
            break;
          }
          default:
            text += byte;
            if (!control) mailbox = box;
            break;
        }
        e = {text, mailbox};
        break;
      }
      case 8: e = {Pick(kNames), ""}; break;  // words, no address
      case 9: e = {a + Blank() + a2, ""}; break;  // two addresses side by side: neither is sure
      case 10: e = {"", ""}; break;
      case 11: e = {"<" + a + ">" + Blank() + "<" + a2 + ">", box}; break;  // the first angle address
      case 12: e = {a + After(), box}; break;
      case 13: e = {std::string(Pick(kNames)) + Blank() + "<" + a + After(), box}; break;  // never closed
      case 14: {
        // A list inside one pair of brackets: two elements, the second
        // ending in the ">".
        e = {std::string(m_in.ConsumeBool() ? Pick(kNames) : "") + Blank() + "<" + a2 + "," + Blank() + a + ">" +
                 (m_in.ConsumeBool() ? Gap() + Pick(kNames) : ""),
             box};
        e.before = box2;
        break;
      }
      // Only at the end, as each takes the rest of the text.
      case 15: e = {a + Blank() + "(open comment, " + a2, box}; break;
      case 16: e = {a + Blank() + "(x\\", box}; break;
      default: e = {"\"open quote " + Blank() + "<" + a + ">", ""}; break;
    }
    return e;
  }

  static void Take(const Element& e, std::vector<std::string>& mailboxes) {
    if (!e.before.empty()) mailboxes.push_back(e.before);
    if (!e.mailbox.empty()) mailboxes.push_back(e.mailbox);
  }

  // The list, and the mailboxes a mail reader takes from it.
  std::string List(std::vector<std::string>& mailboxes) {
    std::string text;
    const size_t count = m_in.ConsumeIntegralInRange<size_t>(1, 8);
    for (size_t i = 0; i < count; ++i) {
      const bool last = i + 1 == count;
      if (i > 0) text += (m_in.ConsumeBool() ? "," : ";") + Blank();
      if (m_in.ConsumeIntegralInRange(0, 5) == 0) {
        // A group: its name, its members, its end.
        text += std::string("Crew:") + Blank();
        const size_t members = m_in.ConsumeIntegralInRange<size_t>(0, 3);
        for (size_t k = 0; k < members; ++k) {
          if (k > 0) text += "," + Blank();
          Element e = Plain(false);
          text += e.text;
          Take(e, mailboxes);
        }
        text += ";";
        continue;
      }
      Element e = Plain(last);
      text += e.text;
      Take(e, mailboxes);
    }
    return text;
  }

 private:
  FuzzedDataProvider& m_in;
};

std::string Shown(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) out += "[" + s + "]";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzContext();
  FuzzedDataProvider in(data, size);
  ListMaker maker(in);
  std::vector<std::string> want;
  const std::string text = maker.List(want);
  std::vector<std::string> got;
  for (const rfc822address& a : ReceivedMailboxes(text)) {
    if (a.address != a.localpart + "@" + a.domain) abort();
    got.push_back(a.address);
  }
  if (got != want) {
    fprintf(stderr, "list: %s\nwant: %s\ngot:  %s\n", text.c_str(), Shown(want).c_str(), Shown(got).c_str());
    abort();
  }
  return 0;
}
