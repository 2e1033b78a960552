#include "app/gui/field_reasons.h"

#include "app/node_changes.h"

#include <QLayout>
#include <QLineEdit>
#include <QPalette>

namespace tevo {

QLabel* new_reason_label(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, QColor(0xc0, 0, 0));
    label->setPalette(colours);
    label->hide();
    return label;
}

void show_reasons(QWidget* window, const std::vector<QLabel*>& labels, const std::vector<std::string>& reasons) {
    bool changed = false;
    for (std::size_t i = 0; i < labels.size() && i < reasons.size(); ++i) {
        QString text = QString::fromStdString(reasons[i]);
        if (labels[i]->text() == text && labels[i]->isVisibleTo(window) == !text.isEmpty()) continue;
        labels[i]->setText(text);
        labels[i]->setVisible(!text.isEmpty());
        changed = true;
    }
    if (changed) fix_size(window);
}

bool show_field_check(QWidget* window, const std::vector<QLabel*>& labels, const FieldsCheck& check,
                      const std::function<QLineEdit*(std::size_t)>& edit_at) {
    show_reasons(window, labels, check.reasons);
    if (!check.first_refused) return true;
    QLineEdit* edit = edit_at(*check.first_refused);
    edit->selectAll();
    edit->setFocus();
    return false;
}

void fix_size(QWidget* window) {
    window->setMinimumSize(0, 0);
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (window->layout()) window->layout()->activate();
    window->resize(window->sizeHint());
    window->setFixedSize(window->size());
}

}  // namespace tevo
