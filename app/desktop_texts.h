// The desktop windows' own texts, through the plant's captions (so a Czech plant shows them in
// Czech), each with the English that stands when the captions have no entry for it.
#pragma once

#include <string>
#include <string_view>

namespace tevo {

// "Moistures 7.2": the caption of Moistures and the version.
std::string quick_dialog_title();

// Shown in the status line while a save is on its way: "saving ...".
std::string saving_text();

// The limit text of a row as the operator reads it: the third field "_" of the limits file,
// which the limit record keeps as ", _" ("(0 - 60, _)"), becomes the caption of
// May_Be_Empty, "(0 - 60, may be empty)".
std::string limits_shown(std::string_view lim_str);

}  // namespace tevo
