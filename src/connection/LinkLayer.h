// The ways to bring the satellite link up and down, behind one interface: the
// server session calls it, the diallers (PPP through pppd, modem chat, the
// router's control protocol) implement it, tests replace it.
#pragma once

class CIPGlue;
class CInit;

class ILinkLayer {
 public:
  virtual ~ILinkLayer() {}
  // PPP dial-up through the operating system. Failures are thrown
  // (CBlockingSocketException*), as from the server session.
  virtual bool DUNDialUp(CIPGlue& session) = 0;
  virtual bool DUNHangUp(CIPGlue& session) = 0;
  // Modem chat ("at") or satellite router ("ccp") over TCP to the device.
  virtual bool IPDialUp(CIPGlue& session, CInit& init) = 0;
  virtual bool IPHangUp(CIPGlue& session, CInit& init) = 0;
  // True while a PPP link that this process dialled is up.
  virtual bool IsDialledLinkUp() = 0;
};

// The installed link layer; null until one is installed (then only networks work).
ILinkLayer* GetLinkLayer();
void SetLinkLayer(ILinkLayer* layer);
