// The values another program (plantctl import, a second tevo, the web mode) wrote into
// parameters.ini while the windows run: the windows look at the file when a dialog opens and
// every few seconds, read it only when its identity changed, take those values over into the
// shared parameter set and mark them changed elsewhere. A value on its way to the file, or left
// unwritten by a failed save, stays as the operator typed it.
#pragma once

#include "plantlib/text/record.h"

#include <string>

namespace tevo {

using plantlib::Record;

// The windows' timers tick every 100 ms; they look at the parameter file every 3 s.
inline constexpr int LOOK_EVERY_TICKS = 30;

// Main thread only. Puts into glo.params every value of parameters.ini that differs from it and
// is not pending in glo.save_status; answers them (node key -> parameter name -> value), an
// empty map when the file is as last seen, none differ, or the file cannot be read (a WARNING).
Record take_over_from_disk();

// Whether this run took the value over from another writer.
bool changed_elsewhere(const std::string& k, const std::string& kk);

// The windows' note of a value: the plant's caption of "Not_Saved" while a failed save left it
// unwritten, else of "Changed_Elsewhere" once it was taken over, else "".
std::string value_note(const std::string& k, const std::string& kk);

// The text a field shows for a value: "" for the empty value.
std::string field_text(const Record& v);

}  // namespace tevo
