// The quick dialog, the program's only window with --quick: the moisture of every aggregate
// silo and the temperature and density of every water silo, each with its limits. OK saves them
// all and ends the program once parameters.ini holds them; a refused value keeps the dialog open
// with the reason beside the field, and a failed save keeps it open and says so.
#pragma once

#include "plantlib/text/record.h"

#include <QDialog>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace tevo {

class SaveStatusLine;
struct TypedField;

class QuickFrame : public QDialog {
    Q_OBJECT
public:
    // The rows come from node_counts and placements, the values from glo.params.
    QuickFrame(const plantlib::Record& node_counts, const plantlib::Record& placements, QWidget* parent = nullptr);
    // Never throw: a failure is logged and the dialog stays open.
    void accept() override;
    void reject() override;

protected:
    void timerEvent(QTimerEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::vector<TypedField> typed_fields() const;
    void show_saving(bool saving);
    // Values another writer put into the file: untouched fields show them; notes follow.
    void take_over(const plantlib::Record& taken);
    void show_notes();

    std::vector<std::pair<std::pair<std::string, std::string>, QLineEdit*>> edits_;  // in build order
    std::vector<QLabel*> reasons_;  // one per edit, in the same order
    std::vector<QLabel*> notes_;    // changed elsewhere, not saved
    std::vector<QString> shown_;    // the text each field was given
    std::vector<plantlib::Record> shown_values_;  // the value each field was given
    std::uint64_t noted_saves_ = 0;  // the worker's saves the notes know of
    int ticks_ = 0;
    QDialogButtonBox* buttons_ = nullptr;
    SaveStatusLine* status_ = nullptr;
    // While OK's save is on its way: the count of saves the worker reaches with it.
    std::optional<std::uint64_t> awaited_saves_;
    int timer_id_ = 0;
};

}  // namespace tevo
