// The general writers of maps into INI documents, for any plant program's own files. They
// differ from the exchange-record family (exchange_records.h) on purpose: values go through the
// dialect's own text form (true "1", false "0", absent "", numbers in their text form), and keys
// beginning with "_" are derived data and never written. Material lists are written as
// prefix "_" field, from each entry's "_k_orig".
//
// An existing section keeps its place and its other keys; a key it has is replaced in place.
// The file forms read fn (a file that cannot be opened counts as empty), write into it and
// replace fn whole through a flushed sibling renamed over it.
#pragma once

#include "plantlib/text/record.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plantlib {

class NorvConfigParser;

// A map that the writers cannot lay out: a map or list where a value belongs, a list entry that
// is not a map or has no "_k_orig". Names the section and key.
struct IniWriterError : std::runtime_error { using std::runtime_error::runtime_error; };

// Each key of d not beginning with "_", as it is or as prefix "_" key.
// Throws IniWriterError and the dialect's InvalidKeyError and MissingSectionError.
void dict_to_ini(const Record& d, NorvConfigParser& ini, std::string_view section,
                 const std::optional<std::string>& prefix = std::nullopt);

// Each top-level key of d not beginning with "_": a list's entries by dict_to_ini with their
// "_k_orig" as the prefix, any other value under its own key.
void nested_dict_to_ini(const Record& d, NorvConfigParser& ini, std::string_view section);

// The file forms; they also throw the dialect's read errors and EncodeError (fn untouched),
// and std::filesystem::filesystem_error.
void dict_to_ini_f(const Record& d, const std::string& fn, std::string_view section,
                   const std::optional<std::string>& prefix = std::nullopt);
void nested_dict_to_ini_f(const Record& d, const std::string& fn, std::string_view section);

}  // namespace plantlib
