#include "app/gui/quick_frame.h"

#include "app/desktop_texts.h"
#include "app/disk_values.h"
#include "app/glo.h"
#include "app/gui/field_reasons.h"
#include "app/gui/save_status_line.h"
#include "app/journal.h"
#include "app/layout.h"
#include "app/limits.h"
#include "app/node_changes.h"
#include "app/version.h"
#include "plantlib/system/log.h"
#include "plantlib/text/record.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <spdlog/spdlog.h>

#include <memory>

namespace tevo {

using plantlib::Record;

// The shared set, or an empty one while none is loaded.
static std::shared_ptr<const Record> _current_params() {
    std::shared_ptr<const Record> params = glo.params.get();
    return params ? params : std::make_shared<const Record>(Record::object());
}

static QString _q(const std::string& text) { return QString::fromStdString(text); }

static QLabel* _label(const QString& text, const QString& name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

// "changed 24.12. 06:40" beside a value the journal knows, with who changed it from what in
// its tooltip; an empty label for a value never changed or while the journal is not read.
static QLabel* _changed_label(const std::string& k, const std::string& kk, const QString& name, QWidget* parent) {
    QLabel* label = _label(QString(), "changed_" + name, parent);
    std::optional<Record> r = last_change(k, kk);
    if (!r) return label;
    try {
        label->setText(_q(changed_text(r->at("t").get<double>())));
        label->setToolTip(_q(fmt::format("{}: {} \u2192 {}", r->at("station").get<std::string>(),
                                         plantlib::value_text(r->at("old")), plantlib::value_text(r->at("new")))));
    } catch (const std::exception& e) {
        plantlib::log_exception(spdlog::level::warn, "cannot show the last change of " + k + "." + kk, e);
    }
    return label;
}

QuickFrame::QuickFrame(const Record& node_counts, const Record& placements, QWidget* parent) : QDialog(parent) {
    setObjectName("quick_frame");
    Record groups = _get_groups_quick(node_counts, placements, *_current_params());
    setWindowTitle(_q(quick_dialog_title()));
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(this);
    for (const Record& group : groups) {
        QString title = _q(group.at("title").get<std::string>());
        auto* box = new QGroupBox(title, this);
        box->setObjectName(title);
        auto* grid = new QGridLayout(box);
        int i = 1;  // grid row 0 stays empty
        for (const Record& row : group.at("rows")) {
            std::string k = row.at("k").get<std::string>();
            std::string kk = row.at("kk").get<std::string>();
            QString name = _q(k + "." + kk);
            const Record& material = row.at("material_name");
            grid->addWidget(_label(QString::number(row.at("silo_num").get<long long>()), "silo_" + name, box), i, 0,
                            Qt::AlignRight | Qt::AlignVCenter);
            grid->addWidget(_label(material.is_string() ? _q(material.get<std::string>()) : QString(),
                                   "material_" + name, box),
                            i, 1, Qt::AlignRight | Qt::AlignVCenter);
            auto* edit = new QLineEdit(_q(row.at("v").get<std::string>()), box);
            edit->setObjectName(name);
            edit->setAlignment(Qt::AlignRight);
            edit->setFixedWidth(60);
            grid->addWidget(edit, i, 2);
            grid->addWidget(_label(_q("[" + row.at("unit").get<std::string>() + "]"), "unit_" + name, box), i, 3);
            grid->addWidget(_label(_q(limits_text(k, kk, glo.limits_by_sec)), "limits_" + name, box), i, 4);
            grid->addWidget(_changed_label(k, kk, name, box), i, 5);
            QLabel* reason = new_reason_label("reason_" + name, box);
            grid->addWidget(reason, i, 6);
            QLabel* note = _label(QString(), "note_" + name, box);
            grid->addWidget(note, i, 7);
            edits_.push_back({{k, kk}, edit});
            reasons_.push_back(reason);
            notes_.push_back(note);
            shown_.push_back(edit->text());
            shown_values_.push_back(node_values(*_current_params(), k).value(kk, Record()));
            ++i;
        }
        layout->addWidget(box);
    }
    status_ = new SaveStatusLine(this);
    layout->addWidget(status_);
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons_->setObjectName("buttons");
    connect(buttons_, &QDialogButtonBox::accepted, this, &QuickFrame::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QuickFrame::reject);
    layout->addWidget(buttons_);
    noted_saves_ = glo.save_status.report().saves;
    show_notes();
    // A value the file holds already out of its limits would stop OK: it is marked at once.
    show_reasons(this, reasons_, stored_value_reasons(typed_fields(), glo.limits_by_sec));
    fix_size(this);
    timer_id_ = startTimer(100);
}

void QuickFrame::show_notes() {
    for (std::size_t i = 0; i < edits_.size(); ++i)
        notes_[i]->setText(_q(value_note(edits_[i].first.first, edits_[i].first.second)));
}

void QuickFrame::take_over(const Record& taken) {
    for (std::size_t i = 0; i < edits_.size(); ++i) {
        const auto& [k, kk] = edits_[i].first;
        auto node = taken.find(k);
        if (node == taken.end() || !node->is_object() || !node->contains(kk)) continue;
        QLineEdit* edit = edits_[i].second;
        // What the operator typed stays: the mark tells them the file holds another value now.
        shown_values_[i] = node->at(kk);
        if (edit->text() == shown_[i]) {
            shown_[i] = _q(field_text(shown_values_[i]));
            edit->setText(shown_[i]);
        }
    }
    show_notes();
    fix_size(this);
}

std::vector<TypedField> QuickFrame::typed_fields() const {
    std::vector<TypedField> fields;
    fields.reserve(edits_.size());
    for (const auto& [key, edit] : edits_) fields.push_back({key.first, key.second, edit->text().toStdString()});
    return fields;
}

void QuickFrame::show_saving(bool saving) {
    buttons_->setEnabled(!saving);
    for (const auto& [key, edit] : edits_) edit->setReadOnly(saving);
    if (saving) status_->show_status(saving_text(), false);
}

void QuickFrame::accept() {
    if (awaited_saves_) return;  // the last OK's save is still on its way
    try {
        spdlog::info("accept");
        FieldsCheck check = check_fields(typed_fields(), glo.limits_by_sec);
        if (!show_field_check(this, reasons_, check, [this](std::size_t i) { return edits_[i].second; })) return;
        // Only what the operator changed goes to the file: the other fields' values may have
        // been changed meanwhile by another writer.
        Record edits = Record::object();
        for (std::size_t i = 0; i < edits_.size(); ++i) {
            const auto& [k, kk] = edits_[i].first;
            const Record valid = node_values(check.checked.valid, k).value(kk, Record());
            if (!plantlib::same_value(valid, shown_values_[i])) edits[k][kk] = valid;
        }
        Record changed = with_values(*_current_params(), edits);
        std::uint64_t saves = glo.save_status.report().saves;
        share_and_save_params(std::move(changed), edits);
        spdlog::info("accepting");
        // OK ends the program: the dialog waits for the worker's answer, so that an operator
        // who sees it close knows the values are in parameters.ini.
        awaited_saves_ = saves + 1;
        show_saving(true);
    } catch (...) {
        plantlib::log_current_exception(spdlog::level::critical, "unhandled exception");
    }
}

void QuickFrame::reject() {
    if (awaited_saves_) return;  // too late: the values are being written
    spdlog::info("rejected, ignoring everything");
    QDialog::reject();
}

void QuickFrame::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_id_) {
        QDialog::timerEvent(event);
        return;
    }
    if (++ticks_ % LOOK_EVERY_TICKS == 0 && !awaited_saves_) {
        Record taken = take_over_from_disk();
        if (!taken.empty()) take_over(taken);
    }
    SaveReport report = glo.save_status.report();
    if (report.saves != noted_saves_) {
        noted_saves_ = report.saves;
        show_notes();
    }
    if (awaited_saves_ && report.saves >= *awaited_saves_) {
        awaited_saves_.reset();
        show_saving(false);
        if (report.last_ok) {
            QDialog::accept();
            return;
        }
    }
    if (!awaited_saves_)
        status_->show_status(save_status_text(report), !report.last_ok);
    if (!glo._gui_run) close();
}

void QuickFrame::closeEvent(QCloseEvent* event) {
    spdlog::debug("QuickFrame: closeEvent");
    if (timer_id_) killTimer(timer_id_);
    timer_id_ = 0;
    if (awaited_saves_) {
        // The save is queued; the worker writes it before the program ends.
        QDialog::done(QDialog::Accepted);
        event->accept();
        return;
    }
    QDialog::closeEvent(event);  // a close is a Cancel: it calls reject()
}

}  // namespace tevo
