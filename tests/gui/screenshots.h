// Pictures of the three windows on the demo plant, and of a refused value, for the documentation. Not a test: run
// "gui_tests --screenshots <plant folder> <output folder>" on a display (scripts/screenshots.sh
// runs it under Xvfb). With a window manager running, the pictures include the title bars.
#pragma once

#include "app/glo.h"
#include "app/gui/frame.h"
#include "app/gui/node_dialog.h"
#include "app/gui/quick_frame.h"
#include "app/journal.h"
#include "app/limits.h"
#include "plantlib/plant/captions.h"
#include "plantlib/plant/inventory.h"
#include "plantlib/plant/parameters_ini.h"
#include "plantlib/plant/placements.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <string>

namespace gui_testing {

using plantlib::Record;

// The window with its frame when a window manager drew one, else the widget alone.
inline bool save_picture(QWidget* w, const std::string& fn) {
    QTest::qWait(700);  // let the window manager map and decorate it
    QRect frame = w->frameGeometry();
    QPixmap picture = frame.size() != w->size() && w->screen()
                          ? w->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
                          : w->grab();
    bool ok = picture.save(QString::fromStdString(fn), "PNG");
    std::fprintf(stderr, "%s %s\n", ok ? "wrote" : "could not write", fn.c_str());
    return ok;
}

inline int take_screenshots(const std::string& plant, const std::string& out) {
    plantlib::captions::init(plant + "/lingual/data/tevo.ini");
    const std::string base_ini = plant + "/set/base.ini";
    const std::string cfg_fn = plant + "/tevo/data/tevo.cfg";
    Record node_counts = plantlib::get_node_counts_legacy(base_ini);
    plantlib::SiloToBin silo_to_bin = plantlib::load_silo_to_bin_mapping(base_ini);
    tevo::glo.params.replace(plantlib::parameters_from_ini_f(plant + "/set/parameters.ini", silo_to_bin));
    Record placements = plantlib::placements_from_ini_f(plant + "/comm/placemnt.ini", silo_to_bin);
    tevo::LimitsTable limits = tevo::_load_all_limits_and_orders(cfg_fn);
    tevo::glo.limits_by_sec = limits.limits_by_sec;
    tevo::glo.order_by_sec = limits.order_by_sec;

    bool ok = true;
    {
        tevo::Frame frame(node_counts, cfg_fn, silo_to_bin);
        frame.move(40, 40);
        frame.show();
        ok &= save_picture(&frame, out + "/main_window.png");
        // How the window tells of a save that failed (as the save worker reports one).
        tevo::glo.save_status.record_failure(
            "std::filesystem::filesystem_error: filesystem error: cannot copy file: Permission denied "
            "[set/parameters.ini] [set/parameters.ini_]");
        ok &= save_picture(&frame, out + "/save_failed.png");
        tevo::glo.save_status.record_success();
        QTest::qWait(200);
        auto* button = frame.findChild<tevo::PushButton*>("AggregateSilo1");
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog) return;
            ok &= save_picture(dialog, out + "/node_dialog.png");
            dialog->close();
        });
        button->click();
        // A refusal as the operator meets it: a moisture above its range and a probe number
        // with a decimal comma, OK pressed, each reason beside its field.
        QTimer::singleShot(0, [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog) return;
            dialog->findChild<QLineEdit*>("Humidity_Theoretical")->setText("20");
            dialog->findChild<QLineEdit*>("HumidityProbe_Number")->setText("1,5");
            dialog->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok)->click();
            ok &= save_picture(dialog, out + "/node_dialog_refused.png");
            dialog->close();
        });
        button->click();
    }
    {
        tevo::QuickFrame quick(node_counts, placements);
        quick.move(40, 40);
        quick.show();
        ok &= save_picture(&quick, out + "/quick_dialog.png");
        quick.reject();
    }
    {
        // The morning's moisture entered at 06:40 on the plant's clock, as the journal tells it.
        const std::string journal = out + "/.quick-changes.jsons";
        plantlib::append_changes(journal, {plantlib::change_record(1766554800, "quick", "plant-pc", "AggregateSilo1",
                                                                   "Humidity_Theoretical", 4.0, 4.5)});
        tevo::open_journal(journal, "quick", true);
        tevo::QuickFrame quick(node_counts, placements);
        quick.move(40, 40);
        quick.show();
        ok &= save_picture(&quick, out + "/quick_dialog_changed.png");
        quick.reject();
        tevo::close_journal();
        std::remove(journal.c_str());
    }
    return ok ? 0 : 1;
}

}  // namespace gui_testing
