// RFC 822 address-list parser (recursive descent over the lexer's tokens) and
// CRFC822Parser, the adapter that collects the parsed mailboxes. Display names,
// group names and comments are dropped; only addr-specs are kept.
#pragma once

#include "localmail/RFC822Lexer.h"

#include <wx/dynarray.h>
#include <wx/string.h>

#include <deque>
#include <string>
#include <vector>

// One parsed mailbox: address (local part "@" domain), local part, domain.
// For a source route see rfc822parser::route_addr.
struct rfc822address {
  std::string address;
  std::string localpart;
  std::string domain;
  // The tokens of the address, its angle brackets included: [begin, end).
  size_t begin = 0, end = 0;
  // The mailbox the address leads to: for a source route its last address,
  // else the local part and domain above.
  std::string final_local, final_domain;
};

WX_DECLARE_OBJARRAY(rfc822address, ArrayOfRFC822address);

class rfc822parser {
 public:
  // Receives every mailbox as soon as it is complete.
  class address_committer {
   public:
    virtual void operator()(const rfc822address&) {}
  };

  rfc822parser(const std::deque<rfc822::token>& tokens, address_committer* committer);

  void addresses();
  void address();
  void group();
  void mailboxes();
  rfc822address mailbox();
  rfc822address route_addr();
  // domain = the first hop, localpart = the further hops ("@h2,@h3:"), address empty.
  rfc822address route();
  rfc822address addr_spec();
  std::string local_part();
  std::string domain();
  std::string word();
  std::string sub_domain();
  std::string atom();
  std::string domain_ref();
  std::string quoted_string();
  std::string domain_literal();
  std::string comma();
  std::string at();
  std::string dot();
  std::string smaller_than();
  std::string greater_than();

  bool empty() const { return m_pos >= m_tokens.size(); }
  // The index of the first token not read yet.
  size_t position() const { return m_pos; }

 private:
  const rfc822::token& front() const { return m_tokens[m_pos]; }
  bool next_is(char special) const;
  std::string expect_special(char special, const char* message);
  std::string expect_type(int type1, int type2, const char* message);
  // Index of the first token from the front that ends a phrase: words, and dots after the first.
  size_t phrase_end() const;
  void commit(const rfc822address& a);

  // Rules read from m_pos; backtracking only moves m_pos back, so a long header
  // costs no copies of the remaining tokens.
  std::deque<rfc822::token> m_tokens;
  size_t m_pos = 0;
  address_committer* m_committer;
};

class CRFC822Parser : public rfc822parser::address_committer {
 public:
  CRFC822Parser();
  virtual void operator()(const rfc822address& a) override;
  virtual ~CRFC822Parser();

  // Parses an address list; never throws. The list holds every mailbox completed
  // before the first syntax error and stays valid until the next Parse.
  ArrayOfRFC822address& Parse(const wxString& text);

 private:
  ArrayOfRFC822address m_List;
};

// The one mailbox of a header that names a sender (From), read whole by this
// parser: display names, quoted strings and comments are never read as an
// address. False when the text holds no mailbox, several, a group or a source
// route, or anything the parser refuses (text left over, a stray character,
// a quote, bracket or comment left open).
bool SoleMailbox(const wxString& text, rfc822address& mailbox);

// The mailboxes of an address field of received mail (To, Cc, Delivered-To),
// read as a mail reader reads them: each element of the list on its own (a
// comma, a semicolon or a group's colon ends one, unless it belongs to the
// source route of an angle address), UTF-8 read as text. An element that
// holds an angle address has that one as its mailbox, whatever words stand
// before or after it; a "<" never closed ends at its element's end. Else an
// element that begins with an address has that one as its mailbox. Either
// address may have text after it that a mail reader drops (words, a quoted
// name, a stray ">", ")" or "]", an empty "<>"), but no second "@", no
// control byte and no "." that would make the domain another one. An element
// with no mailbox (damaged, a name without an address, two addresses side by
// side) is skipped and the others kept. Each mailbox is the one its address
// leads to (the end of a source route), its local part as `PlainLocalPart`
// gives it.
std::vector<rfc822address> ReceivedMailboxes(const std::string& value);

// A local part as the mailbox it names: a quoted local part whose text is a
// plain dot-atom is the same mailbox as that text ("\"bob\"" and "bob", RFC
// 5321 4.1.2), so it comes back without quotes and quoting backslashes; any
// other local part comes back as it is.
std::string PlainLocalPart(const std::string& localpart);
