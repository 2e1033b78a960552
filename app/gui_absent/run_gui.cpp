// The desktop modes of a tevo built without Qt (the Windows cross-build): the web mode, --help,
// --version and discovery work as always; a desktop start ends with the reason in the log.
#include "app/gui/run_gui.h"


#include <stdexcept>

namespace tevo {

void run_gui(bool, const plantlib::Record&, const plantlib::Record&, const std::optional<std::string>&,
             const std::optional<std::string>&, const plantlib::SiloToBin&) {
    throw std::runtime_error("this tevo was built without its desktop windows: only the web mode (--morva) runs");
}

void set_gui_fatal_hook(std::function<void()>) {}

}  // namespace tevo
