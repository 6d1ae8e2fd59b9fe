// The settings lock: the prompt, the recovery code and what the gate answers.
#include "core/Bytes.h"
#include "core/Scrambler.h"
#include "settings/GatewayPage.h"
#include "settings/PasswordDLG.h"
#include "settings/ServerSettingsSheet.h"
#include "support/GuiTest.h"

namespace {

class SettingsLockTest : public WindowTest {
 protected:
  void Lock(bool on, const wxString& password) {
    Reg()->m_Gateway.is_password = on;
    Reg()->m_Gateway.set_password = CPasswordScrambler::Process(password);
  }
  // Answers the prompt by typing `typed` and pressing OK; when the prompt stays
  // open (a wrong password) it notes the warning and presses Cancel.
  void Answer(const wxString& typed) {
    driver->Then([this, typed](wxDialog* prompt) {
      code = Ctrl<wxStaticText>(prompt, CPasswordDLG::ID_STATIC_CODE)->GetLabel();
      TypeText(prompt, CPasswordDLG::ID_TEXTCTRL_PASSWORD, typed);
      Press(prompt, wxID_OK);
      if (prompt->IsModal()) {
        for (wxWindow* w : prompt->GetChildren())
          if (w->GetLabel() == "Invalid password enterned") warned = w->IsShown();
        Press(prompt, wxID_CANCEL);
      }
    });
  }
  bool Gate() {
    CServerSettingsSheet sheet(nullptr);
    return sheet.DoPassword();
  }
  wxString code;
  bool warned = false;
};

TEST_F(SettingsLockTest, LockOffAdmitsAtOnceWithoutAPrompt) {
  Lock(false, "secret1");
  EXPECT_TRUE(Gate());
  EXPECT_TRUE(driver->Shown().empty());
}

TEST_F(SettingsLockTest, OnlyTheExactPasswordOpensTheLock) {
  struct Case {
    const char* stored;
    const char* typed;
    bool admitted;
  } cases[] = {
      {"Harbour7", "Harbour7", true},
      {"Harbour7", "harbour7", false},  // letter case counts
      {"Harbour7", "Harbour", false},
      {"Harbour7", "", false},
      {"", "", true},  // lock on with an empty password: an empty entry passes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wxString::Format("stored \"%s\", typed \"%s\"", c.stored, c.typed).ToStdString());
    Lock(true, c.stored);
    warned = false;
    Answer(c.typed);
    EXPECT_EQ(Gate(), c.admitted);
    EXPECT_EQ(warned, !c.admitted) << "a wrong password shows the warning and keeps the prompt open";
    EXPECT_EQ(code, CPasswordDLG::RecoveryCode(CPasswordScrambler::Process(c.stored)));
  }
  EXPECT_EQ(driver->Shown().size(), 5u);
  for (const wxString& title : driver->Shown()) EXPECT_EQ(title, "Enter Password");
}

TEST_F(SettingsLockTest, RecoveryCodeIsTwoLowerCaseHexDigitsPerStoredByte) {
  EXPECT_EQ(CPasswordDLG::RecoveryCode(BytesToWx(std::string("\x00\x0a\x7f\x80\xab\xff", 6))), "000a7f80abff");
  EXPECT_EQ(CPasswordDLG::RecoveryCode(""), "");
  // The code shown is that of the stored (scrambled) value, not of the password.
  Lock(true, "abc");
  Answer("abc");
  EXPECT_TRUE(Gate());
  EXPECT_EQ(code, CPasswordDLG::RecoveryCode(CPasswordScrambler::Process("abc")));
  EXPECT_NE(code, "616263");
}

}  // namespace
