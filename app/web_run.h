// The web mode's run: the web server on a thread of its own, the main thread waiting until a
// quit file or an interrupt asks it to stop, then the server stopped and its thread joined.
#pragma once

namespace tevo {

// The exit status: 0 after a stop, 1 when the server could not listen (CRITICAL naming the port).
int web_mode_run();

}  // namespace tevo
