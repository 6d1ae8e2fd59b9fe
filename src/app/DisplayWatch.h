// The end of the display (the X server gone: a logout, a display-manager
// restart). The toolkit hears of it as a fatal error on its connection to the
// X server and would end the process there and then, with nothing ended in
// order. Here the program's own handler runs instead, on the main thread.
#pragma once

// Called with the display's name once the display has gone. It must use no
// window (none can be used any more) and must not return: it ends the process.
using t_DisplayLost = void (*)(const char* display);

// From now on the display's end calls `onLost`. Called once the toolkit has
// opened its display.
void WatchDisplay(t_DisplayLost onLost);
