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

  // The log form of a chat text: the account password never shows, neither
  // whole nor any of the pieces that the script's split at blanks makes of it.
  static wxString MaskSecret(const wxString& text);
};
