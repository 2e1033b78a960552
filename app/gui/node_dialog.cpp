#include "app/gui/node_dialog.h"

#include "app/desktop_texts.h"
#include "app/disk_values.h"
#include "app/glo.h"
#include "app/gui/field_reasons.h"
#include "app/limits.h"
#include "app/node_changes.h"
#include "plantlib/system/log.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <spdlog/spdlog.h>

namespace tevo {

using plantlib::Record;

static QString _text(const Record& row, const char* field) {
    return QString::fromStdString(row.at(field).get<std::string>());
}

Dialog::Dialog(std::string k, const Record& dialog_data, QWidget* parent) : QDialog(parent), k_(std::move(k)) {
    setObjectName(QString::fromStdString("dialog_" + k_));
    setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::WindowCloseButtonHint);
    setWindowTitle(_text(dialog_data, "title"));
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    int i = 0;
    for (const Record& row : dialog_data.at("rows")) {
        QString kk = _text(row, "kk");
        auto* title = new QLabel(_text(row, "title"), this);
        title->setObjectName("title_" + kk);
        title->setToolTip(kk);
        grid->addWidget(title, i, 0, Qt::AlignRight | Qt::AlignVCenter);
        auto* edit = new QLineEdit(_text(row, "v"), this);
        edit->setObjectName(kk);
        edit->setAlignment(Qt::AlignRight);
        edit->setFixedWidth(60);
        grid->addWidget(edit, i, 1);
        auto* limits = new QLabel(QString::fromStdString(limits_shown(row.value("_lim_str", std::string()))), this);
        limits->setObjectName("limits_" + kk);
        grid->addWidget(limits, i, 2);
        QLabel* reason = new_reason_label("reason_" + kk, this);
        grid->addWidget(reason, i, 3);
        auto* note = new QLabel(this);
        note->setObjectName("note_" + kk);
        grid->addWidget(note, i, 4);
        edits_.emplace_back(kk.toStdString(), edit);
        reasons_.push_back(reason);
        notes_.push_back(note);
        shown_.push_back(edit->text());
        ++i;
    }
    layout->addLayout(grid);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName("buttons");
    connect(buttons, &QDialogButtonBox::accepted, this, &Dialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &Dialog::reject);
    layout->addWidget(buttons);
    show_notes();
    // A value the file holds already out of its limits is marked before OK meets it.
    show_reasons(this, reasons_, stored_value_reasons(typed_fields(), glo.limits_by_sec));
    fix_size(this);
}

void Dialog::show_notes() {
    for (std::size_t i = 0; i < edits_.size(); ++i)
        notes_[i]->setText(QString::fromStdString(value_note(k_, edits_[i].first)));
}

void Dialog::take_over(const Record& taken) {
    auto node = taken.find(k_);
    if (node == taken.end() || !node->is_object()) return;
    for (std::size_t i = 0; i < edits_.size(); ++i) {
        auto v = node->find(edits_[i].first);
        if (v == node->end()) continue;
        QLineEdit* edit = edits_[i].second;
        // What the operator typed stays: the mark tells them the file holds another value now.
        if (edit->text() == shown_[i]) {
            shown_[i] = QString::fromStdString(field_text(*v));
            edit->setText(shown_[i]);
        }
    }
    show_notes();
    fix_size(this);
}

std::vector<TypedField> Dialog::typed_fields() const {
    std::vector<TypedField> fields;
    fields.reserve(edits_.size());
    for (const auto& [kk, edit] : edits_) fields.push_back({k_, kk, edit->text().toStdString()});
    return fields;
}

void Dialog::accept() {
    try {
        spdlog::info("accept");
        FieldsCheck check = check_fields(typed_fields(), glo.limits_by_sec);
        if (!show_field_check(this, reasons_, check, [this](std::size_t i) { return edits_[i].second; })) return;
        out_values_ = check.checked.valid.value(k_, Record::object());
        spdlog::info("accepting");
        QDialog::accept();
    } catch (...) {
        plantlib::log_current_exception(spdlog::level::critical, "unhandled exception");
    }
}

void Dialog::reject() {
    spdlog::info("rejecting, ignoring all changes");
    QDialog::reject();
}

}  // namespace tevo
