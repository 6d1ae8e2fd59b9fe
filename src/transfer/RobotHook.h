// The mail robot's look at every received mail before local delivery: held
// large-mail notices, settings snapshots, tracking reports. The transfer engine
// calls it through this interface; the robot code installs itself.
#pragma once

#include <wx/string.h>

class IMailRobotHook {
 public:
  virtual ~IMailRobotHook() {}
  // Called on the receiving thread for one received mail file (full path), with
  // the robot lock taken by the implementation. Returns the delivery decision,
  // a t_BigMailNotificationEnum value: 0 deliver to every matching recipient,
  // 1 to the logged-in user only, 2 do not deliver (the robot consumed it);
  // or kRobotKeepForNextSession.
  virtual int BigMailHook(const wxString& path) = 0;
  // Called on the receiving thread once its session has received (and passed
  // through BigMailHook) all the mail it will: what the session's mails asked
  // to open is opened now, once.
  virtual void SessionReceived() {}
};

// The hook's answer for a mail that stays where it is, neither delivered nor
// dropped, to be looked at again by the next session: what it tells could
// not be taken now (the held-mail list could not be read).
constexpr int kRobotKeepForNextSession = 3;

// The installed hook; null means every mail is delivered (decision 0).
IMailRobotHook* GetMailRobotHook();
void SetMailRobotHook(IMailRobotHook* hook);
