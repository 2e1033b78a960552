// The editor's main window: one button per plant node, grouped by material. A button opens the
// node's dialog; an accepted change replaces the shared parameter set and goes to the save
// worker. The window closes itself once glo._gui_run is lowered.
#pragma once

#include "plantlib/text/record.h"

#include <QPushButton>
#include <QWidget>

#include <optional>
#include <string>

namespace tevo {

class SaveStatusLine;

// A node's button. A click runs the node dialog modally and hands an accepted change on.
class PushButton : public QPushButton {
    Q_OBJECT
public:
    // silo_to_bin must outlive the button (the main window holds it).
    PushButton(const QString& text, std::string k, const plantlib::SiloToBin& silo_to_bin, QWidget* parent);
    const std::string& k() const { return k_; }
    // Never throws: a failure is logged (CRITICAL "unhandled exception") and the click ends.
    void on_click();

private:
    std::string k_;
    const plantlib::SiloToBin& silo_to_bin_;
};

class Frame : public QWidget {
    Q_OBJECT
public:
    // Reads the layout from cfg_fn's [Main] and node_counts. Throws what building it throws.
    Frame(const plantlib::Record& node_counts, const std::optional<std::string>& cfg_fn,
          plantlib::SiloToBin silo_to_bin, QWidget* parent = nullptr);

protected:
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool end_open_dialogs();

    plantlib::SiloToBin silo_to_bin_;
    SaveStatusLine* status_ = nullptr;
    int timer_id_ = 0;
    int ticks_ = 0;
};

}  // namespace tevo
