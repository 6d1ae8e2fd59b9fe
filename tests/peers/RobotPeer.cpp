/*
 * Builds robot replies as plain mails and queues them through MailProvider. It reads the robot's
 * command mails back from MailProvider's uploaded entries by splitting each into headers and body.
 */
#include "peers/RobotPeer.h"

#include <cstdio>

RobotPeer::RobotPeer(MailProvider& mail, std::string domain) : m_mail(mail), m_domain(std::move(domain)) {}

std::string RobotPeer::QueueReply(const std::string& user, const std::string& headers, const std::string& body,
                                  const std::string& from) {
  char name[32];
  // Serials count up per peer from 1 in four hex digits, so the third reply is named
  // R0B00003.Mail.
  snprintf(name, sizeof name, "R0B0%04X.Mail", ++m_serial);
  std::string sender = from.empty() ? "mailbot@" + m_domain : from;
  // Each extra header ends in "\n", and the "\n" added here makes the empty line before the body,
  // even when headers is empty.
  std::string mail = "From: " + sender + "\nTo: " + user + "@" + m_domain + "\n" + headers + "\n" + body;
  m_mail.Queue(user, name, mail);
  return name;
}

RobotPeer::Command RobotPeer::Parse(const std::string& raw) {
  Command c;
  c.raw = raw;
  size_t pos = 0;
  while (pos < raw.size()) {
    size_t nl = raw.find('\n', pos);
    if (nl == std::string::npos) nl = raw.size();
    std::string line = raw.substr(pos, nl - pos);
    pos = nl + 1;
    // The first empty line, after its CR is removed, ends the headers, and the rest is the body.
    // Header names match case-sensitively, and a repeated header keeps its last value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      c.body = pos < raw.size() ? raw.substr(pos) : "";
      break;
    }
    if (line.compare(0, 4, "To: ") == 0) c.to = line.substr(4);
    if (line.compare(0, 6, "From: ") == 0) c.from = line.substr(6);
    if (line.compare(0, 9, "Subject: ") == 0) c.subject = line.substr(9);
  }
  return c;
}

std::vector<RobotPeer::Command> RobotPeer::MailsTo(const std::string& localPart) {
  std::vector<Command> out;
  for (const MailProvider::Entry& e : m_mail.Uploaded()) {
    Command c = Parse(e.data);
    // Prefix match on the whole To value, so "mailbot" also matches "mailbot+bigmail@...".
    if (c.to.compare(0, localPart.size(), localPart) == 0) out.push_back(c);
  }
  return out;
}
