/*
 * Program entry: the toolkit creates and runs one TalloraApp instance.
 */
#include "app/TalloraApp.h"

wxIMPLEMENT_APP(TalloraApp);
