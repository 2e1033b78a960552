#include "app/gui/run_gui.h"

#include "app/gui/frame.h"
#include "app/gui/quick_frame.h"

#include <QApplication>
#include <spdlog/spdlog.h>

#include <memory>

namespace tevo {

void run_gui(bool quick, const plantlib::Record& node_counts, const plantlib::Record& placements,
             const std::optional<std::string>& cfg_fn, [[maybe_unused]] const std::optional<std::string>& parameters_ini_fn,
             const plantlib::SiloToBin& silo_to_bin) {
    spdlog::debug("starting gui");
    // QApplication keeps references to argc and argv for its whole life.
    int argc = 1;
    char name[] = "tevo";
    char* argv[] = {name, nullptr};
    std::unique_ptr<QApplication> own_app;
    if (!QApplication::instance()) own_app = std::make_unique<QApplication>(argc, argv);
    {
        std::unique_ptr<QWidget> window;
        if (quick)
            window = std::make_unique<QuickFrame>(node_counts, placements);
        else
            window = std::make_unique<Frame>(node_counts, cfg_fn, silo_to_bin);
        window->show();
        QApplication::exec();  // ends when the last window has closed
    }
    spdlog::debug("gui has exited");
}

}  // namespace tevo
