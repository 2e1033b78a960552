// The note beside a dialog's field that says why its value is refused (out of range with the
// range, not a number, may not be empty, limits that cannot be read), so the operator need not
// look into the log. What the notes say is decided elsewhere (check_fields,
// stored_value_reasons); these only show it.
#pragma once

#include <QLabel>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class QLineEdit;

namespace tevo {

struct FieldsCheck;

// An empty, hidden note named name, in the colour of a refusal.
QLabel* new_reason_label(const QString& name, QWidget* parent);

// Shows reasons[i] in labels[i] (a label with an empty reason is hidden), then fixes the
// window's size anew to what its content needs: it grows for a long reason and shrinks back.
// The operator still cannot resize it.
void show_reasons(QWidget* window, const std::vector<QLabel*>& labels, const std::vector<std::string>& reasons);

// What OK shows of check_fields' answer: each field's reason in labels, and the first refused
// field (edit_at gives the line edit of a field's index) selected and focused, so the operator
// types over it. Returns whether every field passed.
bool show_field_check(QWidget* window, const std::vector<QLabel*>& labels, const FieldsCheck& check,
                      const std::function<QLineEdit*(std::size_t)>& edit_at);

// Fixes the window at the size its layout asks for.
void fix_size(QWidget* window);

}  // namespace tevo
