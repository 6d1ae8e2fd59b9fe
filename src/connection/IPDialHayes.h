// The modem dialler: a send/expect chat over the device connection.
#pragma once

#include "connection/IPDialBase.h"

class CIPDialHayes : public CIPDialBase {
 public:
  CIPDialHayes(CDialOwner* owner, t_CancelFlag& abort) : CIPDialBase(owner, abort) {}
  // Runs one chat script: pairs of text to send and text the reply must hold.
  bool DoChat(wxString chat, t_ipdial_chat_dir dir) override;

  // The most the hang-up chat `dischat` takes with steps of `step` seconds.
  static int HangUpSeconds(const wxString& dischat, int step);

  // The modem's own words on its line once the call is up: "NO CARRIER"
  // says the call ended.
  void NoteCallEnd() override;
  // Whether the modem has said "NO CARRIER" on the device connection (its
  // words in `why`), from what it sent so far: never waits for the device's
  // lock, and reads nothing while a dial, hang-up or look uses the device.
  static bool SaidCallEnded(wxString& why);

  // The log form of a chat text: the account password never shows, neither
  // whole nor any of the pieces that the script's split at blanks makes of it.
  static wxString MaskSecret(const wxString& text);

 private:
  // NoteCallEnd's reading, under the device's lock.
  static void ReadCallEnd();
};
