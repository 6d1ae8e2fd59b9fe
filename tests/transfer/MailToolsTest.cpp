/*
 * These tests check CMailTools' header readers by writing raw mail bytes to a temporary file and
 * comparing what each reader returns. The first test runs a table of mails through GetHdrItem,
 * which takes a field name with its colon and blank, and ends by reading a missing file. The
 * second test writes one CRLF mail with MIME parts and checks the named readers and
 * GetContentType, which also fills a boundary out-parameter.
 */
#include "transfer/MailTools.h"

#include "core/Bytes.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::string_literals;

TEST(MailTools, HeaderReaders) {
  TestEnv env;
  // Each case pairs the exact file bytes with the name passed to GetHdrItem and the bytes expected
  // back, where an empty value means the field was not found.
  struct Case {
    std::string mail;
    const char* name;
    std::string value;
  } cases[] = {
      {"From: a@b\nSubject: hello\n\nbody\n", "Subject: ", "hello"},
      {"SUBJECT: loud\n\n", "Subject: ", "loud"},
      {"subject: quiet\n\n", "Subject: ", "quiet"},
      {"SuBjEcT: mixed\n\n", "Subject: ", "mixed"},
      // Fields as RFC 5322 reads them: blanks may stand before the colon and
      // need not follow it; only LF or CR LF ends a line, a lone CR is text.
      {"Subject:tight\n\n", "Subject: ", "tight"},
      {"From : far@x\nFrom: near@y\n\n", "From: ", "far@x"},
      {"From\t: tab@x\n\n", "From: ", "tab@x"},
      {"X-Note: hi\rFrom: hidden@x\n\n", "From: ", ""},
      {"X-Note: hi\rFrom: hidden@x\n\n", "X-Note: ", "hi\rFrom: hidden@x"},
      {"From x: no@x\nFrom: yes@x\n\n", "From: ", "yes@x"},
      {"Bad line\nSubject: after\n\n", "Subject: ", "after"},
      {"Subject: cr\r next\r\nTo: x\r\n\r\n", "Subject: ", "cr\r next"},
      {"X: a\r\rSubject: still header\n\n", "Subject: ", ""},
      // Unfolding takes out the line breaks and nothing else.
      {"Subject: one\r\n two\r\n\tthree\r\nTo: x\r\n\r\n", "Subject: ", "one two\tthree"},
      {"From: a@b\n\nSubject: in the body\n", "Subject: ", ""},
      {"From: a@b\nSubject: head\n\nSubject: body\n", "Subject: ", "head"},
      {"Reply-To: r@x\nIn-Reply-To: <id@x>\nTo: t@x\n\n", "To: ", "t@x"},
      {"To: a@x\nTo: b@x\n\n", "To: ", "a@x"},
      {"Subject: Re: From: you\n\n", "Subject: ", "Re: From: you"},
      {"From: J\xf6rg <j@x>\n\n", "From: ", "J\xf6rg <j@x>"},
      {"To: last@x", "To: ", "last@x"},  // no line end at all
      {"Forward-Path: <a@x>,<b+bigmail@y>\nTo: c@z\n\n", "Forward-Path: ", "<a@x>,<b+bigmail@y>"},
      {"", "To: ", ""},
  };
  // The same file path is overwritten for each case, and a fresh CMailTools reads it, so nothing
  // carries over between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mail);
    wxString path = env.Path("m.Mail");
    ASSERT_TRUE(WriteFileBytes(path, c.mail));
    CMailTools tools;
    // WxToBytes turns the result back into bytes, so the raw byte 0xF6 and embedded CRs are
    // compared exactly.
    EXPECT_EQ(WxToBytes(tools.GetHdrItem(c.name, path)), c.value);
  }
  CMailTools tools;
  // A file that cannot be opened gives an empty string, not an error.
  EXPECT_EQ(tools.GetFrom(env.Path("missing.Mail")), "");
}

TEST(MailTools, NamedReadersAndContentType) {
  TestEnv env;
  wxString path = env.Path("m.Mail");
  WriteFileBytes(path,
                 "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
                 "From: Jo <jo@hub>\r\n"
                 "To: an@hub\r\n"
                 "Subject: parts\r\n"
                 "Content-Type: multipart/mixed;\r\n"
                 "\tboundary=\"outer\"\r\n"
                 "\r\n"
                 "--outer\r\n"
                 "Content-Type: text/plain\r\n"
                 "\r\n"
                 "hi\r\n"
                 "--outer\r\n"
                 "Content-Type: application/octet-stream;\r\n"
                 " name=\"x.bin\"; boundary=inner; q=1\r\n"
                 "\r\n"
                 "--outer--\r\n");
  CMailTools t;
  EXPECT_EQ(t.GetDate(path), "Mon, 1 Jan 2024 10:00:00 +0000");
  EXPECT_EQ(t.GetFrom(path), "Jo <jo@hub>");
  EXPECT_EQ(t.GetTo(path), "an@hub");
  EXPECT_EQ(t.GetSubject(path), "parts");
  wxString boundary;
  // The expected field is the third Content-Type, found after the top header's blank line, with
  // folds kept as LF and CRs dropped; its unquoted boundary=inner is read up to the following ';'.
  EXPECT_EQ(t.GetContentType(path, boundary),
            "Content-Type: application/octet-stream;\n name=\"x.bin\"; boundary=inner; q=1");
  EXPECT_EQ(boundary, "inner");

  WriteFileBytes(path, "Content-Type: multipart/mixed;\n boundary=\"b1\"\n\nbody\n");
  boundary.clear();
  // Here the quoted boundary "b1" comes back without its quotes.
  EXPECT_EQ(t.GetContentType(path, boundary), "Content-Type: multipart/mixed;\n boundary=\"b1\"");
  EXPECT_EQ(boundary, "b1");
  WriteFileBytes(path, "To: x\n\nno type\n");
  boundary.clear();
  // With no Content-Type field, the boundary stays empty as it was cleared.
  EXPECT_EQ(t.GetContentType(path, boundary), "");
  EXPECT_EQ(boundary, "");
}
