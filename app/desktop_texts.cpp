#include "app/desktop_texts.h"

#include "app/version.h"
#include "plantlib/plant/captions.h"

namespace tevo {

std::string quick_dialog_title() { return plantlib::caption_or("Moistures", "Moistures") + " " + VERSION; }

std::string saving_text() { return plantlib::caption_or("Saving", "saving ..."); }

std::string limits_shown(std::string_view lim_str) {
    static constexpr std::string_view NULLABLE_MARK = ", _)";
    if (lim_str.size() < NULLABLE_MARK.size() || lim_str.substr(lim_str.size() - NULLABLE_MARK.size()) != NULLABLE_MARK)
        return std::string(lim_str);
    return std::string(lim_str.substr(0, lim_str.size() - 2)) + plantlib::caption_or("May_Be_Empty", "may be empty") + ")";
}

}  // namespace tevo
