// The line at the foot of a window that tells the operator when saving parameters.ini has
// failed, so that a change accepted in a window is never taken for a saved one.
#pragma once

#include <QLabel>

#include <string>

namespace tevo {

class SaveStatusLine : public QLabel {
    Q_OBJECT
public:
    explicit SaveStatusLine(QWidget* parent);
    // Shows text (empty: nothing to report), wrapped to the window's fixed width; the window's
    // fixed height follows the lines the text needs. A failure is shown in red.
    void show_status(const std::string& text, bool failure);

private:
    std::string shown_;
    bool failure_ = false;
};

}  // namespace tevo
