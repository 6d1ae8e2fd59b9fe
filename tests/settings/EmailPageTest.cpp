// The E-mail page, as the settings sheet builds it (loaded, then taken out of
// the book): what it loads, what its controls enable, what it stores in the
// settings, "Tallora.Ini" and the mail client's options, and what it refuses.
#include "connection/ui/PageHost.h"
#include "core/Init.h"
#include "settings/EmailPage.h"
#include "settings/ServerSettingsSheet.h"

#include <wx/bookctrl.h>

namespace {

using E = CEmailPage;

// Each test builds a settings sheet from the mail settings written in SetUp and works on its
// E-mail page. TearDown destroys the sheet before the base fixture tears down.
class EmailPageTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    t_MailInfo& m = Reg()->m_Mail;
    m = t_MailInfo();
    m.mailapp = "/opt/mailer/bin/mailer";
    m.toolbarmailapp = 1;  // Thunderbird
    m.runapptype = 4;
    // transwrite false loads as the "send only when checking" box ticked. Storing with that box
    // unticked writes transwrite 1, so the box is the inverse of the setting.
    m.transread = true;
    m.transwrite = false;
    m.pop3port = 1200;
    m.smtpport = 2600;
    m.poplog = true;
    Reg()->WriteMailInfo();
    sheet.reset(new CServerSettingsSheet(nullptr));
    page = sheet->GetPageAs<CEmailPage>(E::ID_EMAIL_PAGE);
    ASSERT_NE(page, nullptr);
  }
  void TearDown() override {
    sheet.reset();
    WindowTest::TearDown();
  }
  // The global helper is named with :: because an unqualified call inside the class would find
  // this member instead.
  bool Enabled(int id) { return ::Enabled(page, id); }

  std::unique_ptr<CServerSettingsSheet> sheet;
  CEmailPage* page = nullptr;
};

}  // namespace

TEST_F(EmailPageTest, BuiltLoadedAndKeptOutOfTheSheet) {
  EXPECT_EQ(sheet->GetBookCtrl()->FindPage(page), wxNOT_FOUND);
  // Stored codes and radio positions differ: toolbarmailapp 1 loads as selection 3, and runapptype
  // 4 loads as selection 1.
  EXPECT_EQ(Ctrl<wxRadioBox>(page, E::ID_RADIOBOX_PREFERRED_CLIENT)->GetSelection(), 3);
  EXPECT_EQ(Ctrl<wxRadioBox>(page, E::ID_RADIOBOX_AFTER_DOWNLOAD)->GetSelection(), 1);
  EXPECT_TRUE(Ctrl<wxCheckBox>(page, E::ID_CHECKBOX_TRANSPARENT)->GetValue());
  EXPECT_TRUE(Ctrl<wxCheckBox>(page, E::ID_CHECKBOX_SEND_ONLY_WHEN_CHECKING)->GetValue()) << "transwrite 0";
  EXPECT_TRUE(Ctrl<wxCheckBox>(page, E::ID_CHECKBOX_POP_LOG)->GetValue());
  EXPECT_EQ(Ctrl<wxTextCtrl>(page, E::ID_TEXTCTRL_POP3_PORT)->GetValue(), "1200");
  EXPECT_EQ(Ctrl<wxTextCtrl>(page, E::ID_TEXTCTRL_SMTP_PORT)->GetValue(), "2600");
  EXPECT_EQ(Ctrl<wxTextCtrl>(page, E::ID_TEXTCTRL_APPLICATION)->GetValue(), "/opt/mailer/bin/mailer");
  // Transparent mode on: its two options open, the after-download choice closed.
  EXPECT_TRUE(Enabled(E::ID_CHECKBOX_SEND_ONLY_WHEN_CHECKING));
  EXPECT_TRUE(Enabled(E::ID_CHECKBOX_SILENT));
  EXPECT_FALSE(Enabled(E::ID_RADIOBOX_AFTER_DOWNLOAD));
  EXPECT_FALSE(Enabled(E::ID_TEXTCTRL_APPLICATION)) << "only for the selected mail application";

  Tick(page, E::ID_CHECKBOX_TRANSPARENT, false);
  EXPECT_FALSE(Enabled(E::ID_CHECKBOX_SEND_ONLY_WHEN_CHECKING));
  EXPECT_FALSE(Enabled(E::ID_CHECKBOX_SILENT));
  EXPECT_TRUE(Enabled(E::ID_RADIOBOX_AFTER_DOWNLOAD));
  // Re-enabling the after-download choice keeps the selection loaded from runapptype.
  EXPECT_EQ(Ctrl<wxRadioBox>(page, E::ID_RADIOBOX_AFTER_DOWNLOAD)->GetSelection(), 1);
  Choose(page, E::ID_RADIOBOX_PREFERRED_CLIENT, 1);
  EXPECT_TRUE(Enabled(E::ID_TEXTCTRL_APPLICATION));
  EXPECT_TRUE(Enabled(E::ID_BUTTON_APPLICATION));
}

TEST_F(EmailPageTest, StoresTheMailSectionThePortsAndTheClientAccount) {
  Tick(page, E::ID_CHECKBOX_TRANSPARENT, false);
  Choose(page, E::ID_RADIOBOX_PREFERRED_CLIENT, 1);
  TypeText(page, E::ID_TEXTCTRL_APPLICATION, "/usr/bin/mutt");
  Tick(page, E::ID_CHECKBOX_SEND_ONLY_WHEN_CHECKING, false);
  TypeText(page, E::ID_TEXTCTRL_POP3_PORT, "1110");
  TypeText(page, E::ID_TEXTCTRL_SMTP_PORT, " 2525 ");
  // The check passes without any message box.
  ASSERT_TRUE(CheckAndStore(page));
  EXPECT_TRUE(driver->Boxes().empty());

  // Client selection 1 stores toolbarmailapp 3. After-download selection 1 with transparent mode
  // off stores runapptype 2. The SMTP text " 2525 " is stored trimmed.
  const std::pair<const char*, const char*> stored[] = {
      {"/Mail/mailapp", "/usr/bin/mutt"}, {"/Mail/toolbarmailapp", "3"}, {"/Mail/runapptype", "2"},
      {"/Mail/transread", "0"},           {"/Mail/transwrite", "1"},     {"/Mail/pop3port", "1110"},
      {"/Mail/smtpport", "2525"},         {"/Mail/poplog", "1"},
  };
  for (const auto& s : stored) EXPECT_EQ(TestEnv::StoredSetting(s.first), s.second) << s.first;
  CIniBase ini(Ctx().m_IniPath);
  // The ports also go into the ini file's POP3 and SMTP sections.
  EXPECT_EQ(ini.GetString("POP3", "Port", ""), "1110");
  EXPECT_EQ(ini.GetString("SMTP", "Port", ""), "2525");
  // The mail client's account now points at the new local ports.
  std::string options = ReadFileBytes(env->Path("ScribeOptions.xml"));
  EXPECT_NE(options.find("127.0.0.1:2525"), std::string::npos);
  EXPECT_NE(options.find("\"1110\""), std::string::npos);
  // One store that changed both ports restarts the servers once, not once per port.
  EXPECT_EQ(Ctx().popSmtpRestarts, 1);

  // "Don't Run Application" stores 0 and keeps the preferred client.
  Choose(page, E::ID_RADIOBOX_AFTER_DOWNLOAD, 0);
  Choose(page, E::ID_RADIOBOX_PREFERRED_CLIENT, 2);
  ASSERT_TRUE(CheckAndStore(page));
  EXPECT_EQ(TestEnv::StoredSetting("/Mail/runapptype"), "0");
  // Client selection 2 stores toolbarmailapp 0.
  EXPECT_EQ(TestEnv::StoredSetting("/Mail/toolbarmailapp"), "0");
  EXPECT_EQ(Ctx().popSmtpRestarts, 1) << "nothing of the servers changed";
}

TEST_F(EmailPageTest, OnlyPortsAndLogsRestartTheServers) {
  struct Case {
    std::function<void()> change;
    int restarts;
  } cases[] = {
      {[&] { Tick(page, E::ID_CHECKBOX_HIDE, true); }, 0},
      {[&] { Tick(page, E::ID_CHECKBOX_CONCURRENT, true); }, 0},
      {[&] { Tick(page, E::ID_CHECKBOX_SMTP_LOG, true); }, 1},
      {[&] { Tick(page, E::ID_CHECKBOX_POP_LOG, false); }, 1},
      {[&] { TypeText(page, E::ID_TEXTCTRL_SMTP_PORT, "2601"); }, 1},
  };
  // The cases run in turn on the same page, and each is stored before the next. Each case
  // therefore counts only the restarts its own change caused.
  for (const Case& c : cases) {
    int before = Ctx().popSmtpRestarts;
    c.change();
    ASSERT_TRUE(CheckAndStore(page));
    EXPECT_EQ(Ctx().popSmtpRestarts - before, c.restarts);
  }
  // Ticking concurrent send and receive warned once about duplex links.
  ASSERT_EQ(driver->Boxes().size(), 1u);
  EXPECT_TRUE(driver->Boxes()[0].StartsWith("Message|Please confirm that your device supports duplex operation"));
}

TEST_F(EmailPageTest, PortsOutsideTheRangeAreRefused) {
  // Byte copies of the settings file and the ini file show that a refused check writes nothing.
  const std::string before = ReadFileBytes(TestEnv::Home() + "/.Tallora");
  const std::string iniBefore = ReadFileBytes(Ctx().m_IniPath.GetFullPath());
  struct Case {
    int field;
    const char* text;
    const char* message;
  } cases[] = {
      {E::ID_TEXTCTRL_POP3_PORT, "0", "The POP3 port must be a number from 1 to 65535."},
      {E::ID_TEXTCTRL_POP3_PORT, "65536", "The POP3 port must be a number from 1 to 65535."},
      {E::ID_TEXTCTRL_POP3_PORT, "-110", "The POP3 port must be a number from 1 to 65535."},
      {E::ID_TEXTCTRL_SMTP_PORT, "", "The SMTP port must be a number from 1 to 65535."},
      {E::ID_TEXTCTRL_SMTP_PORT, "25x", "The SMTP port must be a number from 1 to 65535."},
      {E::ID_TEXTCTRL_SMTP_PORT, "99999999999", "The SMTP port must be a number from 1 to 65535."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Both ports are reset to valid values first, so each case has exactly one bad field. Empty,
    // negative, non-numeric and overflowing texts are all refused with the same range message.
    TypeText(page, E::ID_TEXTCTRL_POP3_PORT, "1200");
    TypeText(page, E::ID_TEXTCTRL_SMTP_PORT, "2600");
    TypeText(page, c.field, c.text);
    size_t boxes = driver->Boxes().size();
    EXPECT_FALSE(CheckAndStore(page));
    ASSERT_EQ(driver->Boxes().size(), boxes + 1);
    EXPECT_EQ(driver->Boxes().back(), wxString("Message|") + c.message);
    EXPECT_EQ(ReadFileBytes(TestEnv::Home() + "/.Tallora"), before);
    EXPECT_EQ(ReadFileBytes(Ctx().m_IniPath.GetFullPath()), iniBefore);
    // The in-memory POP3 port keeps 1200 through every refused case.
    EXPECT_EQ(Reg()->m_Mail.pop3port, 1200u);
  }
  // No refused case restarted the servers.
  EXPECT_EQ(Ctx().popSmtpRestarts, 0);
}
