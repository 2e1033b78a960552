// One node's form: a row per editable parameter (caption, value, limits). It shows the rows and
// hands the typed texts to validation; what is valid and what changed are decided elsewhere.
#pragma once

#include "plantlib/record.h"

#include <QDialog>

#include <string>
#include <utility>
#include <vector>

class QLineEdit;

namespace tevo {

class Dialog : public QDialog {
    Q_OBJECT
public:
    // dialog_data: {"title", "rows": [{"kk", "v", "title", "_lim_str"}, ...]}, as the layout
    // module builds it for the node k.
    Dialog(std::string k, const plantlib::Record& dialog_data, QWidget* parent);
    // Parameter name -> whole number, real number or null for every field, in row order;
    // empty until OK has succeeded.
    const plantlib::Record& out_values() const { return out_values_; }
    // OK: ends the dialog only when every field is valid, else selects and focuses the first
    // refused field. Never throws: a failure is logged and the dialog stays open.
    void accept() override;
    void reject() override;

private:
    std::string k_;
    std::vector<std::pair<std::string, QLineEdit*>> edits_;  // row order; the dialog owns them
    plantlib::Record out_values_ = plantlib::Record::object();
};

}  // namespace tevo
