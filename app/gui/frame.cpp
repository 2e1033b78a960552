#include "app/gui/frame.h"

#include "app/disk_values.h"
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
        // What other writers put into the file shows in the dialog.
        take_over_from_disk();
        std::shared_ptr<const Record> params = glo.params.get();
        static const Record NO_PARAMS = Record::object();
        Record current = node_values(params ? *params : NO_PARAMS, k_);
        Dialog dialog(k_, _get_dialog_data(k_, current, silo_to_bin_, glo.limits_by_sec, glo.order_by_sec), this);
        if (dialog.exec() != QDialog::Accepted) {
            spdlog::info("user has cancelled the dialog, doing nothing");
            return;
        }
        spdlog::info("user has accepted the dialog, processing changes");
        // The set as it is now, with what was taken over while the dialog was open: a field the
        // dialog updated is no change of the operator's.
        params = glo.params.get();
        const Record& current_params = params ? *params : NO_PARAMS;
        std::vector<Change> changes = changed_values(node_values(current_params, k_), dialog.out_values());
        for (const Change& c : changes) spdlog::info("{}", change_text(c));
        if (changes.empty()) {
            spdlog::info("nothing really changed, doing nothing");
            return;
        }
        Record edits = Record::object();
        for (const Change& c : changes) edits[k_][c.kk] = c.new_v;
        share_and_save_params(with_changes(current_params, k_, changes), edits);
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
    // Every few seconds: what other writers put into the file, into the set and any open dialog.
    if (++ticks_ % LOOK_EVERY_TICKS == 0) {
        Record taken = take_over_from_disk();
        if (!taken.empty())
            for (Dialog* dialog : findChildren<Dialog*>())
                if (dialog->isVisible()) dialog->take_over(taken);
    }
    SaveReport report = glo.save_status.report();
    status_->show_status(save_status_text(report), !report.last_ok);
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
