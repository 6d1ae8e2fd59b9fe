// The provider's mail robot for loopback tests, on top of MailProvider: replies
// queued for a user arrive in that user's next download as mails from the robot,
// and the command mails of every whole upload can be read back.
#pragma once

#include "peers/MailProvider.h"

#include <string>
#include <vector>

class RobotPeer {
 public:
  // domain: the satellite mail domain of the robot ("mailbot@" + domain).
  RobotPeer(MailProvider& mail, std::string domain);

  // Queues a reply to user: "From: mailbot@domain", "To: user@domain", the
  // given extra header lines (each ending in "\n"), then the body. A sender
  // other than the robot (a forged reply) can be given. Returns the mail's name.
  std::string QueueReply(const std::string& user, const std::string& headers, const std::string& body,
                         const std::string& from = "");

  struct Command {
    std::string to, from, subject, body;
    std::string raw;  // the whole mail as uploaded
  };
  // The mails of every whole upload whose "To:" local part starts with localPart
  // (the robot's commands: "mailbot", also "mailbot+bigmail").
  std::vector<Command> MailsTo(const std::string& localPart = "mailbot");
  // Splits one mail into its parts.
  static Command Parse(const std::string& raw);

 private:
  MailProvider& m_mail;
  std::string m_domain;
  int m_serial = 0;
};
