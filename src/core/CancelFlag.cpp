/*
 * Gives the log's words for a cancel reason; CANCEL_UNSAID, or any value outside the enum, gives
 * "Cancelled".
 */
#include "core/CancelFlag.h"

wxString CancelText(t_CancelReason why) {
  switch (why) {
    case CANCEL_BY_USER: return "Stopped by the user";
    case CANCEL_PROGRAM_END: return "Stopped because the program is ending";
    case CANCEL_OTHER_CONNECTION_FAILED: return "Stopped because the session failed on its other connection";
    case CANCEL_UNSAID: break;
  }
  return "Cancelled";
}
