// One node's form: a row per editable parameter (caption, value, limits, and why the value is
// refused when it is). It shows the rows and hands the typed texts to validation; what is valid,
// why not, and what changed are decided elsewhere.
#pragma once

#include "plantlib/text/record.h"

#include <QDialog>

#include <string>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;

namespace tevo {

struct TypedField;

class Dialog : public QDialog {
    Q_OBJECT
public:
    // dialog_data: {"title", "rows": [{"kk", "v", "title", "_lim_str"}, ...]}, as the layout
    // module builds it for the node k.
    Dialog(std::string k, const plantlib::Record& dialog_data, QWidget* parent);
    // Parameter name -> whole number, real number or null for every field, in row order;
    // empty until OK has succeeded.
    const plantlib::Record& out_values() const { return out_values_; }
    // OK: ends the dialog only when every field is valid, else shows each refused field's
    // reason beside it and selects and focuses the first one. Never throws: a failure is
    // logged and the dialog stays open.
    void accept() override;
    void reject() override;
    // Values another writer put into the file meanwhile (node key -> parameter name -> value):
    // a field the operator has not touched shows the new value; every such field is marked
    // changed elsewhere.
    void take_over(const plantlib::Record& taken);

private:
    std::vector<TypedField> typed_fields() const;
    void show_notes();

    std::string k_;
    std::vector<std::pair<std::string, QLineEdit*>> edits_;  // row order; the dialog owns them
    std::vector<QLabel*> reasons_;                           // one per edit, in the same order
    std::vector<QLabel*> notes_;                             // changed elsewhere, not saved
    std::vector<QString> shown_;                             // the text each field was given
    plantlib::Record out_values_ = plantlib::Record::object();
};

}  // namespace tevo
