/*
 * Helpers for the router's control protocol: the request pairs and their payload texts, the
 * message header, the log-in credentials, the dial and filter documents, and the readers of reply
 * documents. Outgoing headers are framed by CCPHeaderBytes and incoming ones read back by
 * CCPHeaderFromBytes, both as five 32-bit fields in network byte order. Request documents are
 * built as wxString text. Reply readers take the reply's UTF-8 text, parse it with TinyXML within
 * CCP_MAX_DEPTH, and find values by fixed element paths.
 */
#include "connection/IPDialCCPProto.h"
#include "core/BriskoPort.h"
#include "core/Bytes.h"
#include "core/XmlMarkup.h"

#include <arpa/inet.h>
#include <md5.h>
#include <tinyxml.h>
#include <cstdlib>
#include <cstring>

namespace ccp {
// Each request is a message class and command pair; CCPRequestName tells them apart by both
// numbers, so each pair here must differ from the others for log names to be right.
const t_CCPRequest kRouterInfo = {2, 3};
const t_CCPRequest kLogin = {1, 0};
const t_CCPRequest kTakeControl = {3, 6};
const t_CCPRequest kConfig = {3, 1};
const t_CCPRequest kApplyFilters = {3, 8};
const t_CCPRequest kReboot = {3, 5};
const t_CCPRequest kStatus = {2, 2};
const t_CCPRequest kDiags = {2, 7};
const t_CCPRequest kConnect = {4, 4};
const t_CCPRequest kDisconnect = {5, 4};
const char kRouterInfoPayload[] = "<Info><Router/><Interface name=\"all\" refresh=\"1\"/></Info>";
const char kStatusPayload[] = "<Status><Router/><Interface name=\"USB1\"/></Status>";
const char kDiagsPayload[] =
    "<Diag><Interface name=\"USB1\" refresh=\"1\"><var name=\"SS\"/><var name=\"CS\"/></Interface></Diag>";
const char kInterfacePayload[] = "<Interface name=\"USB1\"/>";
const unsigned char kDigestFiller = 0x2A;
}  // namespace ccp

// Indexed by a reply's result code; LogResultCodeError reads only codes 1 to 9, so the entry at 0
// is never logged.
const char* const RESULTCODE_STRINGS[10] = {
    "OK",
    "Client not authenticated",
    "Not the first device to connect",
    "No WAN available. Check USB modem",
    "WAN device not connected. Check USB modem",
    "Command not valid in the current mode",
    "Badly formed command",
    "Bad command syntax",
    "Router out of memory",
    "Error in request",
};

// Indexed by the router's link state; every reader here checks the state lies in 0 to 7 before
// indexing.
const char* const gw_wan_state_t_strings[8] = {
    "Idle",           "Connecting",        "Connected",           "Disconnecting",
    "Connecting error", "Unauthorized to connect", "Unrecoverable error", "Reestablishing connection",
};

// Converts all five fields; ReqRespHeaderToHostOrder undoes it field by field.
ReqRespHeader ReqRespHeaderToNetOrder(ReqRespHeader h) {
  h.msgClass = htonl(h.msgClass);
  h.command = htonl(h.command);
  h.constant = htonl(h.constant);
  h.resultCode = htonl(h.resultCode);
  h.length = htonl(h.length);
  return h;
}

ReqRespHeader ReqRespHeaderToHostOrder(ReqRespHeader h) {
  h.msgClass = ntohl(h.msgClass);
  h.command = ntohl(h.command);
  h.constant = ntohl(h.constant);
  h.resultCode = ntohl(h.resultCode);
  h.length = ntohl(h.length);
  return h;
}

// Twenty bytes: the fields in the order class, command, constant, result code, length, each
// big-endian; an array of uint32_t has no padding between its elements.
std::string CCPHeaderBytes(const ReqRespHeader& h) {
  ReqRespHeader n = ReqRespHeaderToNetOrder(h);
  uint32_t f[5] = {n.msgClass, n.command, n.constant, n.resultCode, n.length};
  return std::string(reinterpret_cast<const char*>(f), sizeof f);
}

// The caller must hold at least twenty readable bytes at `bytes`; memcpy reads them whatever their
// alignment.
ReqRespHeader CCPHeaderFromBytes(const unsigned char* bytes) {
  uint32_t f[5];
  memcpy(f, bytes, sizeof f);
  ReqRespHeader n;
  n.msgClass = f[0];
  n.command = f[1];
  n.constant = f[2];
  n.resultCode = f[3];
  n.length = f[4];
  return ReqRespHeaderToHostOrder(n);
}

// Only the three markup characters are replaced; quotes are left alone, so the result fits element
// text but not attribute values.
wxString CCPXmlEscape(const wxString& text) {
  wxString out;
  for (wxUniChar c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// The block is always exactly 64 bytes: salt and password in UTF-8, cut to 64 or filled up with
// the filler byte. For example, an 8-byte salt and a 6-byte password give 14 bytes plus 50 filler
// bytes. The 16-byte digest becomes 32 lowercase hex digits, sent after the salt in clear.
wxString CCPCredentials(const wxString& salt, const wxString& password) {
  std::string block = Utf8(salt) + Utf8(password);
  if (block.size() > 64) block.resize(64);
  block.append(64 - block.size(), (char)ccp::kDigestFiller);
  MD5_CTX ctx;
  MD5Init(&ctx);
  MD5Update(&ctx, reinterpret_cast<const unsigned char*>(block.data()), block.size());
  unsigned char digest[16];
  MD5Final(digest, &ctx);
  wxString hex;
  for (unsigned char b : digest) hex += wxString::Format("%02x", b);
  return salt + hex;
}

wxString CCPLoginPayload(const wxString& salt, const wxString& password) {
  return "<Auth><Credentials>" + CCPXmlEscape(CCPCredentials(salt, password)) +
         "</Credentials></Auth>";
}

// Only the last six characters are kept: a 12-character address yields its final 6, and one of 6
// or fewer is returned whole.
wxString CCPDefaultPassword(const wxString& hwaddr) {
  return hwaddr.length() > 6 ? hwaddr.Right(6) : hwaddr;
}

wxString CCPDialParams(int connectMode, bool userLogin) {
  return wxString::Format(
      "<Config><var name=\"connectMode\">%d</var><var name=\"userLogin\">%s</var></Config>",
      connectMode, userLogin ? "true" : "false");
}

// Every slot is cleared first, then 13 rules fill slots 11 to 23, which needs CCP_FILTER_RULES of
// at least 24; the firewall code below addresses rules by these slot numbers.
t_CCPFilterTable CCPFilterTemplate() {
  t_CCPFilterTable t;
  for (int i = 0; i < CCP_FILTER_RULES; i++) t.rule[i] = {0, false, 0, 0, 0};
  static const t_CCPFilterRule used[] = {
      {1, true, 6, 9999, 9999}, {1, true, 6, 20, 21},   {1, true, 6, 25, 25},
      {1, true, 17, 53, 53},    {1, true, 6, 80, 80},   {1, true, 6, 110, 110},
      {1, true, 6, 143, 143},   {1, true, 6, 443, 443}, {1, true, 6, 465, 465},
      {1, true, 6, 993, 993},   {1, true, 6, 995, 995}, {1, true, 6, 3119, 3121},
      {1, true, 6, 7000, 7000},
  };
  for (int i = 0; i < 13; i++) t.rule[11 + i] = used[i];
  return t;
}

// Every slot is written, used or not, each with five variables named by its index.
wxString CCPFilterDocument(const t_CCPFilterTable& table) {
  wxString doc = "<Config><Var Name=\"filtersEnabled\">True</Var><Var Name=\"filtersAction\">1</Var>";
  for (int i = 0; i < CCP_FILTER_RULES; i++) {
    const t_CCPFilterRule& r = table.rule[i];
    doc += wxString::Format("<Var Name=\"filterRule[%d].used\">%d</Var>", i, r.used);
    doc += wxString::Format("<Var Name=\"filterRule[%d].enabled\">%s</Var>", i,
                            r.enabled ? "True" : "False");
    doc += wxString::Format("<Var Name=\"filterRule[%d].protocol\">%d</Var>", i, r.protocol);
    doc += wxString::Format("<Var Name=\"filterRule[%d].dest_port_start\">%d</Var>", i, r.portStart);
    doc += wxString::Format("<Var Name=\"filterRule[%d].dest_port_end\">%d</Var>", i, r.portEnd);
  }
  return doc + "</Config>";
}

// A block turns every rule off and then turns back on only the ones named below; otherwise the
// template's rules stay on. In both cases slot 11 takes the mail port as its whole range.
t_CCPFilterTable CCPFirewallRules(bool block, int mailPort, int compression) {
  t_CCPFilterTable t = CCPFilterTemplate();
  if (block)
    for (t_CCPFilterRule& r : t.rule) r.enabled = false;
  t.rule[11].enabled = true;
  t.rule[11].portStart = t.rule[11].portEnd = mailPort;
  // Compression 3 turns on template slots 14, 15 and 18; any other value turns on slot 22 with its
  // range moved to BriskoPortNum(0) through BriskoPortNum(2).
  if (compression == 3) {
    t.rule[14].enabled = t.rule[15].enabled = t.rule[18].enabled = true;
  } else {
    t.rule[22].enabled = true;
    t.rule[22].portStart = BriskoPortNum(0);
    t.rule[22].portEnd = BriskoPortNum(2);
  }
  return t;
}

// Follows a path of first-child elements; null when a step is missing.
static const TiXmlElement* Path(const TiXmlDocument& doc, std::initializer_list<const char*> steps) {
  // Each step looks only at the first child element with that name under the previous one; an
  // empty path returns null.
  const TiXmlNode* node = &doc;
  const TiXmlElement* el = nullptr;
  for (const char* s : steps) {
    el = node->FirstChildElement(s);
    if (!el) return nullptr;
    node = el;
  }
  return el;
}

// Blanks around a value are no part of it: the router may lay its documents
// out over lines, and whether the parser trims text is one setting for the
// whole program, not this reader's to rely on.
static wxString FirstChildText(const TiXmlNode* el) {
  // Only the element's first child node is read, and a null element or child gives empty text.
  const TiXmlNode* child = el ? el->FirstChild() : nullptr;
  wxString text = child && child->Value() ? wxString::FromUTF8(child->Value()) : wxString();
  return text.Trim(true).Trim(false);
}

// Parses a reply; a text nested deeper than any reply may be is not parsed.
static bool ParseReply(TiXmlDocument& doc, const std::string& xml) {
  return XmlParseWithin(doc, xml, CCP_MAX_DEPTH);
}

t_CCPRouterInfo CCPParseRouterInfo(const std::string& xml) {
  t_CCPRouterInfo info;
  TiXmlDocument doc;
  if (!ParseReply(doc, xml)) return info;
  const TiXmlElement* salt = Path(doc, {"Info", "Router", "Salt"});
  const TiXmlElement* hw = Path(doc, {"Info", "Router", "HWAddr"});
  const TiXmlElement* first = Path(doc, {"Info", "Router", "First"});
  // The reply counts only when all three elements are there; otherwise the other fields are not
  // filled in.
  if (!salt || !hw || !first) return info;
  info.ok = true;
  info.salt = FirstChildText(salt);
  info.hwaddr = FirstChildText(hw);
  info.first = FirstChildText(first);
  return info;
}

// atoi reads leading digits only, so text that is not a number reads as 0, which callers treat as
// the Idle state.
int CCPAtoi(const wxString& text) { return atoi(text.utf8_str()); }

t_CCPStatus CCPParseStatus(const std::string& xml) {
  t_CCPStatus st;
  TiXmlDocument doc;
  if (!ParseReply(doc, xml)) return st;
  // Each value is flagged on its own; GetConnectionStatus needs both flags set.
  if (const TiXmlElement* r = Path(doc, {"Status", "Router", "RebootNeeded"})) {
    st.hasReboot = true;
    st.rebootNeeded = CCPAtoi(FirstChildText(r));
  }
  if (const TiXmlElement* c = Path(doc, {"Status", "Interface", "ConnState"})) {
    st.hasConnState = true;
    st.connState = CCPAtoi(FirstChildText(c));
  }
  return st;
}

bool CCPParseDiags(const std::string& xml, int& signal, t_CarrierStatus& carrier) {
  TiXmlDocument doc;
  if (!ParseReply(doc, xml)) return false;
  const TiXmlElement* itf = Path(doc, {"Diag", "Interface"});
  if (!itf) return false;
  // Values are taken by position, not by name: the interface's first child is read as the signal
  // and the node after it as the carrier state.
  const TiXmlNode* ss = itf->FirstChild();
  const TiXmlNode* cs = ss ? ss->NextSibling() : nullptr;
  if (!ss || !cs) return false;
  wxString sig = FirstChildText(ss);
  if (sig.CmpNoCase("invalid") == 0) return false;
  // Only the exact text "UP" counts as up; the check is case-sensitive, unlike the "invalid" test
  // above it.
  carrier = FirstChildText(cs) == "UP" ? CARRIER_UP : CARRIER_DOWN;
  signal = CCPAtoi(sig);
  return true;
}

void CCPParseFirst(const wxString& first, int& f1, int& f2, int& f3) {
  f1 = f2 = f3 = 0;
  // Fields the text does not supply stay 0: "1,5" gives 1, 5 and 0.
  sscanf(first.utf8_str(), "%d,%d,%d", &f1, &f2, &f3);
}

// A substring search over all collected text, so a closing tag split across messages is found once
// both parts have been appended.
bool CCPReplyComplete(const std::string& text) {
  for (const char* tag : {"</Config>", "</Info>", "</Status>", "</Diag>"})
    if (text.find(tag) != std::string::npos) return true;
  return false;
}

// The same three end conditions SendReqWithResponse checks one by one.
bool CCPAnswerEnds(const ReqRespHeader& h, const std::string& text) {
  return h.resultCode != 0 || h.length == 0 || CCPReplyComplete(text);
}

const char* CCPRequestName(uint32_t msgClass, uint32_t command) {
  static const struct {
    const t_CCPRequest* request;
    const char* name;
  } names[] = {{&ccp::kRouterInfo, "router information"}, {&ccp::kLogin, "log-in"},
               {&ccp::kTakeControl, "take-control"},      {&ccp::kConfig, "configuration"},
               {&ccp::kApplyFilters, "apply-filters"},    {&ccp::kReboot, "reboot"},
               {&ccp::kStatus, "status"},                 {&ccp::kDiags, "diagnostics"},
               {&ccp::kConnect, "connect"},               {&ccp::kDisconnect, "disconnect"}};
  // A linear search; null for an unknown pair, and RequestName then shows the raw numbers.
  for (const auto& n : names)
    if (n.request->msgClass == msgClass && n.request->command == command) return n.name;
  return nullptr;
}
