#include "app/gui/frame.h"

#include "app/glo.h"
#include "app/gui/node_dialog.h"
#include "app/gui/save_status_line.h"
#include "app/layout.h"
#include "app/node_changes.h"
#include "app/version.h"
#include "plantlib/system/log.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <spdlog/spdlog.h>

#include <memory>

namespace tevo {

using plantlib::Record;

PushButton::PushButton(const QString& text, std::string k, const plantlib::SiloToBin& silo_to_bin,
                       QWidget* parent)
    : QPushButton(text, parent), k_(std::move(k)), silo_to_bin_(silo_to_bin) {
    setObjectName(QString::fromStdString(k_));
    connect(this, &QPushButton::clicked, this, &PushButton::on_click);
}

void PushButton::on_click() {
    try {
        spdlog::info("opening dialog for {}", k_);
        // The set as it is now; the dialog and the change test both work on this one snapshot.
        std::shared_ptr<const Record> params = glo.params.get();
        static const Record NO_PARAMS = Record::object();
        const Record& current_params = params ? *params : NO_PARAMS;
        Record current = node_values(current_params, k_);
        Dialog dialog(k_, _get_dialog_data(k_, current, silo_to_bin_, glo.limits_by_sec, glo.order_by_sec), this);
        if (dialog.exec() != QDialog::Accepted) {
            spdlog::info("user has cancelled the dialog, doing nothing");
            return;
        }
        spdlog::info("user has accepted the dialog, processing changes");
        std::vector<Change> changes = changed_values(current, dialog.out_values());
        for (const Change& c : changes) spdlog::info("{}", change_text(c));
        if (changes.empty()) {
            spdlog::info("nothing really changed, doing nothing");
            return;
        }
        share_and_save_params(with_changes(current_params, k_, changes));
    } catch (...) {
        plantlib::log_current_exception(spdlog::level::critical, "unhandled exception");
    }
}

static QHBoxLayout* _button_row(const Record& row, const plantlib::SiloToBin& silo_to_bin, QWidget* box) {
    auto* layout = new QHBoxLayout;
    for (const Record& button : row) {
        layout->addWidget(new PushButton(QString::fromStdString(button.at("title").get<std::string>()),
                                         button.at("k").get<std::string>(), silo_to_bin, box));
    }
    layout->addStretch();  // buttons packed to the left
    return layout;
}

Frame::Frame(const Record& node_counts, const std::optional<std::string>& cfg_fn, plantlib::SiloToBin silo_to_bin,
             QWidget* parent)
    : QWidget(parent), silo_to_bin_(std::move(silo_to_bin)) {
    setObjectName("frame");
    setWindowTitle(QString("tevo ") + VERSION);
    auto* layout = new QVBoxLayout(this);
    int g = 0;
    for (const Record& group : _get_groups(cfg_fn, node_counts)) {
        auto* box = new QGroupBox(QString::fromStdString(group.at("title").get<std::string>()), this);
        box->setObjectName(QString("group_%1").arg(g++));
        auto* rows = new QVBoxLayout(box);
        for (const Record& row : group.at("_rows")) rows->addLayout(_button_row(row, silo_to_bin_, box));
        layout->addWidget(box);
    }
    status_ = new SaveStatusLine(this);
    layout->addWidget(status_);
    resize(sizeHint());
    setFixedSize(size());
    timer_id_ = startTimer(100);
}

// A node dialog runs its own event loop inside the click that opened it, and the main window
// cannot close under it. End it as a cancelled dialog; the click then finishes (and logs) before
// the next tick closes the window. Returns whether one was open.
bool Frame::end_open_dialogs() {
    bool open = false;
    for (Dialog* dialog : findChildren<Dialog*>()) {
        if (!dialog->isVisible()) continue;
        dialog->reject();
        open = true;
    }
    return open;
}

void Frame::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_id_) {
        QWidget::timerEvent(event);
        return;
    }
    SaveReport report = glo.save_status.report();
    status_->show_status(save_status_text(report.last_ok, report.last_error), !report.last_ok);
    if (glo._gui_run) return;
    if (!end_open_dialogs()) close();
}

void Frame::closeEvent(QCloseEvent* event) {
    spdlog::debug("Frame: closeEvent");
    if (timer_id_) killTimer(timer_id_);
    timer_id_ = 0;
    QWidget::closeEvent(event);
}

}  // namespace tevo
