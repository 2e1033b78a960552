#include "app/gui/save_status_line.h"

#include <QFont>
#include <QFontMetrics>
#include <QLayout>
#include <QPalette>

namespace tevo {

SaveStatusLine::SaveStatusLine(QWidget* parent) : QLabel(parent) {
    setObjectName("save_status");
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    // One line is there from the start, so the window does not jump for a short message.
    setMinimumHeight(fontMetrics().height());
}

void SaveStatusLine::show_status(const std::string& text, bool failure) {
    if (text == shown_ && failure == failure_) return;
    shown_ = text;
    failure_ = failure;
    QFont f = font();
    f.setBold(failure);
    setFont(f);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText,
                     failure ? QColor(0xc0, 0, 0) : parentWidget()->palette().color(QPalette::WindowText));
    setPalette(colours);
    setText(QString::fromStdString(text));
    // The window keeps its width and is never resizable by the operator; only its height
    // follows the message, so that the reason is readable whole.
    QWidget* w = window();
    if (!w->layout()) return;
    w->layout()->activate();
    int height = w->layout()->totalHeightForWidth(w->width());
    if (height > 0) w->setFixedSize(w->width(), height);
}

}  // namespace tevo
