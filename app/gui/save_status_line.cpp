#include "app/gui/save_status_line.h"

#include <QFont>
#include <QFontMetrics>
#include <QPalette>

#include <algorithm>

namespace tevo {

SaveStatusLine::SaveStatusLine(QWidget* parent) : QLabel(parent) {
    setObjectName("save_status");
    // The line is there from the start, so the fixed-size window need not grow when a
    // failure appears.
    setMinimumHeight(fontMetrics().height());
    setTextFormat(Qt::PlainText);
}

void SaveStatusLine::show_status(const std::string& text, bool failure) {
    if (text == shown_ && failure == failure_) return;
    shown_ = text;
    failure_ = failure;
    QString full = QString::fromStdString(text);
    setToolTip(full);
    QFont f = font();
    f.setBold(failure);
    setFont(f);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, failure ? QColor(0xc0, 0, 0) : parentWidget()->palette().color(QPalette::WindowText));
    setPalette(colours);
    setText(fontMetrics().elidedText(full, Qt::ElideRight, std::max(width(), 1)));
}

}  // namespace tevo
