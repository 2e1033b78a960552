// A kelda plant as a structure: the records of base.ini, parameters.ini and settings.ini in the
// form that morva plants keep in structure.hjson, so that every program over this library treats
// both generations alike. Also the migration path: written as Hjson, the records are a
// structure.hjson.
#pragma once

#include "plantlib/plant/structure.h"
#include "plantlib/text/record.h"

#include <string>

namespace plantlib {

// The records, node key -> record: plant-wide records, mixers, lifts, conveyers, reservoirs,
// horn, semaphore, moisture probes, thermometers, then per material class (Aggregate,
// Admixture, Cement, Water) its scales, bins and silos, the flowmeters that replace bins
// without an open output, the chute and the additional water. Each step is logged (DEBUG, and
// WARNING where base.ini is doubtful). A missing or unreadable file reads as empty: without
// parameters.ini no legacy parameters are taken over, and base.ini and settings.ini fail at their
// first required entry.
//
// Throws the INI reader's errors (MissingSectionError, MissingKeyError, NumberFormatError, ...)
// naming the file, section and key: a missing required entry, a signal value or a silo list
// that is no whole number, a connected analog input without its calibration in settings.ini.
// Nothing is returned then.
Record structure_from_base_ini_pre(const std::string& base_ini_fn, const std::string& parameters_ini_fn,
                                   const std::string& settings_ini_fn);

// The same records as objects of the factory's classes, with their "_sources".
NodeMap structure_from_base_ini(const std::string& base_ini_fn, const std::string& parameters_ini_fn,
                                const std::string& settings_ini_fn, const NodeFactory& factory);

}  // namespace plantlib
