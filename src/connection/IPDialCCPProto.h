// The satellite router's control protocol, as bytes and documents: the 20-byte
// big-endian message header, the request payloads, the login digest and the
// reply readers. No I/O here; CIPDialCCP does the exchanges.
#pragma once

#include <wx/string.h>
#include <cstdint>
#include <string>

// One message header; held in host order in memory.
struct ReqRespHeader {
  uint32_t msgClass = 0;
  uint32_t command = 0;
  uint32_t constant = 0;
  uint32_t resultCode = 0;
  uint32_t length = 0;
};

enum { CCP_HEADER_SIZE = 20 };

// The largest reply the dialler accepts, in one message or collected over
// several: the router's documents are a few kilobytes, so more than this is a
// broken or hostile peer.
enum { CCP_MAX_PAYLOAD = 1024 * 1024 };
// The deepest element nesting a reply may have: the router's documents nest a
// few levels; far deeper would exhaust the XML parser's stack.
enum { CCP_MAX_DEPTH = 32 };

ReqRespHeader ReqRespHeaderToNetOrder(ReqRespHeader h);
ReqRespHeader ReqRespHeaderToHostOrder(ReqRespHeader h);
// The 20 wire bytes of a host-order header, and back.
std::string CCPHeaderBytes(const ReqRespHeader& h);
ReqRespHeader CCPHeaderFromBytes(const unsigned char* bytes);

// A request's class and command.
struct t_CCPRequest {
  uint32_t msgClass;
  uint32_t command;
};
namespace ccp {
extern const t_CCPRequest kRouterInfo, kLogin, kTakeControl, kConfig, kApplyFilters, kReboot,
    kStatus, kDiags, kConnect, kDisconnect;
extern const char kRouterInfoPayload[];
extern const char kStatusPayload[];
extern const char kDiagsPayload[];
extern const char kInterfacePayload[];  // connect and disconnect
// The filler byte of the 64-byte login block, shared with the router.
extern const unsigned char kDigestFiller;
}  // namespace ccp

// Result codes 0..9 and WAN states 0..7; null outside the tables.
extern const char* const RESULTCODE_STRINGS[10];
extern const char* const gw_wan_state_t_strings[8];

enum t_CarrierStatus { CARRIER_UP = 0, CARRIER_DOWN = 1 };

// Text as XML character data: "&", "<" and ">" escaped.
wxString CCPXmlEscape(const wxString& text);
// The login payload's credentials: the salt and the MD5 digest (lower-case hex)
// of the 64-byte block salt + password, cut or filled to 64 bytes.
wxString CCPCredentials(const wxString& salt, const wxString& password);
wxString CCPLoginPayload(const wxString& salt, const wxString& password);
// The router's default password: the last six characters of its hardware address.
wxString CCPDefaultPassword(const wxString& hwaddr);

// The dial parameters, revision 2.84: connect mode and user-login flag only.
wxString CCPDialParams(int connectMode, bool userLogin);

// One packet-filter rule and the 24-rule table.
struct t_CCPFilterRule {
  int used;
  bool enabled;
  int protocol;
  int portStart;
  int portEnd;
};
enum { CCP_FILTER_RULES = 24 };
struct t_CCPFilterTable {
  t_CCPFilterRule rule[CCP_FILTER_RULES];
};
t_CCPFilterTable CCPFilterTemplate();
wxString CCPFilterDocument(const t_CCPFilterTable& table);
// The rules for blocking (true) or the default rules (false): mail port, the web
// proxy's ports (or DNS and the plain web ports without a proxy).
t_CCPFilterTable CCPFirewallRules(bool block, int mailPort, int compression);



// Reply readers. Each path step takes the first child element of that name; the
// value is the text of the last element's first child without the blanks
// around it, empty when none.
struct t_CCPRouterInfo {
  bool ok = false;  // Salt, HWAddr and First all present
  wxString salt, hwaddr, first;
};
t_CCPRouterInfo CCPParseRouterInfo(const std::string& xml);
// Status: RebootNeeded and ConnState; the flags tell which were present.
struct t_CCPStatus {
  bool hasReboot = false, hasConnState = false;
  int rebootNeeded = 0, connState = 0;
};
t_CCPStatus CCPParseStatus(const std::string& xml);
// Diagnostics: false when a child of Interface is missing or the signal is "invalid".
bool CCPParseDiags(const std::string& xml, int& signal, t_CarrierStatus& carrier);
// The three integers of the First text ("%d,%d,%d"); missing ones are 0.
void CCPParseFirst(const wxString& first, int& f1, int& f2, int& f3);
// Leading decimal digits, like atoi.
int CCPAtoi(const wxString& text);
// True when the collected reply text holds one of the closing tags.
bool CCPReplyComplete(const std::string& text);
// Whether a reply message of header `h` ends its answer, whose text collected
// so far (this message's included) is `text`: a result code, an empty
// message or a closing tag ends it.
bool CCPAnswerEnds(const ReqRespHeader& h, const std::string& text);
// What the log calls the request of this class and command ("status"); null
// for one the dialler never sends.
const char* CCPRequestName(uint32_t msgClass, uint32_t command);
