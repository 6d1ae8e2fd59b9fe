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
  // 1 to the logged-in user only, 2 do not deliver (the robot consumed it).
  virtual int BigMailHook(const wxString& path) = 0;
};

// The installed hook; null means every mail is delivered (decision 0).
IMailRobotHook* GetMailRobotHook();
void SetMailRobotHook(IMailRobotHook* hook);
