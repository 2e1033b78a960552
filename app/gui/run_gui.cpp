#include "app/gui/run_gui.h"

#include "app/gui/frame.h"
#include "app/gui/quick_frame.h"

#include <QApplication>
#include <QtGlobal>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace tevo {

static std::function<void()>& _fatal_hook() {
    static std::function<void()> hook;
    return hook;
}

void set_gui_fatal_hook(std::function<void()> hook) { _fatal_hook() = std::move(hook); }

// Qt reports its own troubles through this handler, a missing platform plugin among them; a
// fatal one would otherwise abort the program with nothing in the plant's log and without
// writing the saves still queued.
static void _qt_message(QtMsgType type, const QMessageLogContext&, const QString& text) {
    const std::string message = text.toStdString();
    switch (type) {
    case QtDebugMsg: spdlog::debug("qt: {}", message); return;
    case QtInfoMsg: spdlog::info("qt: {}", message); return;
    case QtWarningMsg: spdlog::warn("qt: {}", message); return;
    case QtCriticalMsg: spdlog::error("qt: {}", message); return;
    case QtFatalMsg: break;
    }
    spdlog::critical("unhandled exception\nqt fatal error: {}", message);
    static std::once_flag once;
    std::call_once(once, [] {
        if (_fatal_hook()) _fatal_hook()();
    });
    spdlog::shutdown();
    std::_Exit(1);
}

void run_gui(bool quick, const plantlib::Record& node_counts, const plantlib::Record& placements,
             const std::optional<std::string>& cfg_fn, [[maybe_unused]] const std::optional<std::string>& parameters_ini_fn,
             const plantlib::SiloToBin& silo_to_bin) {
    spdlog::debug("starting gui");
    qInstallMessageHandler(_qt_message);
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
