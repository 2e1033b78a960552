// Exchange records: the small INI files in which the plant's programs pass recipes, orders,
// batch requests, batch evidence (two parts), continuous evidence, interruptions and production
// starts to each other. Each record kind lives in one section (its default name below, or one
// the caller names); a record is an ordered map field -> whole number, real number, text or
// absent, typed by the kind's prototype.
//
// Records with a material prototype hold one entry per dosed material in the same section, as
// keys prefix "_" field (Aggregate1_Weight, Cement2_Silo_Major); in memory they become the list
// "materials", each entry its fields followed by "_k_orig" (the prefix) and "_type" (the prefix's
// material word). Time-stamped kinds carry "t", seconds since 1970 UTC of their Date and Time
// read as Europe/Prague wall-clock time (see plant_time.h for the hours the clock change makes
// ambiguous), or absent.
//
// Readers return nullopt for a missing section (a file that cannot be opened reads as empty).
// Writers of the record family write true and false as "True" and "False" and write every
// top-level field, "_" names included; the general family (ini_writers.h) differs.
#pragma once

#include "plantlib/text/record.h"

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plantlib {

class NorvConfigParser;

// One base for the module. Messages name the file, the section, the field and the value.
struct ExchangeRecordError : std::runtime_error { using std::runtime_error::runtime_error; };
// A value that does not convert to its prototype's type (1,5 in a whole-number field).
struct FieldValueError : ExchangeRecordError { using ExchangeRecordError::ExchangeRecordError; };
// Date and Time that do not match their pattern, or name no real day or time.
struct DateTimeError : ExchangeRecordError { using ExchangeRecordError::ExchangeRecordError; };
// A material entry that cannot be placed: a key that is both a field and a material prefix on
// reading; an entry without "_k_orig", or one that is not a map, on writing.
struct MaterialEntryError : ExchangeRecordError { using ExchangeRecordError::ExchangeRecordError; };

enum class FieldType { whole, real, text };

struct PrototypeField {
    std::string_view name;
    FieldType type;
};

// A record kind's known fields in their order. Fields a file holds beyond them stay texts.
using Prototype = std::span<const PrototypeField>;

extern const Prototype recipe_prototype;
extern const Prototype recipe_prototype_mat;
extern const Prototype order_prototype;
extern const Prototype batch_request_prototype;
extern const Prototype batch_request_prototype_mat;
extern const Prototype batch_evidence1_prototype;
extern const Prototype batch_evidence1_prototype_mat;
extern const Prototype batch_evidence2_prototype;
extern const Prototype continuous_evidence_prototype;
extern const Prototype continuous_evidence_prototype_mat;  // the same six fields as batch evidence 1's
extern const Prototype interruption_prototype;
extern const Prototype production_start_prototype;

// The type the prototype gives the field; nullopt for a field it does not name.
std::optional<FieldType> field_type(Prototype prototype, std::string_view field);

inline constexpr std::string_view RECIPE_SECTION = "Recipe";
inline constexpr std::string_view ORDER_SECTION = "Order";
inline constexpr std::string_view BATCH_REQUEST_SECTION = "Batch_Request";
inline constexpr std::string_view BATCH_EVIDENCE1_SECTION = "Batch_Evidence1";
inline constexpr std::string_view BATCH_EVIDENCE2_SECTION = "Batch_Evidence2";
inline constexpr std::string_view CONTINUOUS_EVIDENCE_SECTION = "Continuous_Evidence";
inline constexpr std::string_view INTERRUPTION_SECTION = "Interruption";
inline constexpr std::string_view PRODUCTION_START_SECTION = "Production_Start";

// Material subtype word -> material class; the prefixes' material words are among the subtype
// words, and a placement's subtype holds one.
inline constexpr std::pair<std::string_view, std::string_view> subtype_to_type[] = {
    {"Addition", "Cement"},  {"Admixture", "Admixture"},   {"Aggregate", "Aggregate"}, {"Cement", "Cement"},
    {"CleanWater", "Water"}, {"RecycledWater", "Water"}, {"Water", "Water"},
};

// Old spellings of a key -> the key a reader gives them.
inline constexpr std::pair<std::string_view, std::string_view> batch_request_fixes[] = {
    {"Water_Corection", "Water_Correction"},
};
using KeyFixes = std::span<const std::pair<std::string_view, std::string_view>>;

// The 500 material prefixes in their fixed order: Aggregate0 to Aggregate99, then Addition,
// Admixture, Cement and Water, each 0 to 99, written without leading zeros.
const std::vector<std::string>& generate_material_prefixes();
// The same order, prefix -> material word (Aggregate12 -> Aggregate).
const Record& generate_material_prefixes_with_types();

// --- The reading steps, each also offered on its own. `where` names the file and section in
// messages ("section [Batch_Request] of man_ctr/batch.ini"); it may be empty.

// Splits material keys off: an entry whose key is a listed prefix, "_", rest moves under the
// rest of the key into that prefix's sub-map, which stands where its first entry stood; the
// first prefix in list order wins. Other entries stay. Throws MaterialEntryError when a key is
// itself a prefix that also has entries.
Record deprefix_dict(const Record& d, const std::vector<std::string>& prefixes = generate_material_prefixes(),
                     std::string_view where = {});

// For each fix (old, new): an entry under old moves to new at the end of the map, unless new is
// present too, when both stay.
Record fix_dict_keys(Record d, KeyFixes fixes);

// Top level only: an empty text becomes absent, whether the prototype names the field or not;
// a named field's text becomes a whole number (optionally signed digits), a real number (after
// every "," is turned into ".") or stays a text. Other entries and sub-maps stay as they are.
// Throws FieldValueError naming the field and the value.
Record retype_dict(Record d, Prototype prototype, std::string_view where = {});

// The map-valued entries under the keys, in the keys' order, each a copy followed by "_k_orig" =
// its key, as a list. Keys the map lacks, or holding no map, are left out.
Record collect_by_keys(const Record& d, const std::vector<std::string>& keys);
// The same over every map-valued entry, in the map's own order.
Record collect_by_keys_(const Record& d);

// Appends "_type" = the material word of each entry's "_k_orig" prefix. Throws
// MaterialEntryError for an entry whose "_k_orig" is missing or not a listed prefix.
Record add_material_types(Record materials,
                          const Record& prefixes_with_types = generate_material_prefixes_with_types());

// The materials step: the prefix sub-maps leave the top level and become the list "materials"
// at the end, in prefix-list order, each with "_k_orig", retyped by the material prototype,
// then "_type". Without material entries the list is empty. Throws FieldValueError.
Record collect_and_retype_materials(Record d, Prototype material_prototype, std::string_view where = {});

// The time stamp step: a record with "t" (even absent) stays as it is; otherwise "t" is
// appended: absent when Date or Time is missing or absent, else the seconds of
// "DD.MM.YYYY H:mm" (a Time of 4 or 5 characters) or "DD.MM.YYYY H:mm:ss" in Europe/Prague.
// Throws DateTimeError naming both values, and TimeZoneError (plant_time.h).
Record add_timestamp_if_not_present(Record d, std::string_view where = {});

// --- Readers: the document form reads a parsed document, the file form (_f) the file at fn (a
// file that cannot be opened reads as empty). Both give nullopt when the section is missing.
// They throw the dialect's errors (IniError, ini.h), FieldValueError, DateTimeError,
// MaterialEntryError and TimeZoneError.

std::optional<Record> recipe_from_ini(const NorvConfigParser& ini, std::string_view section = RECIPE_SECTION);
std::optional<Record> recipe_from_ini_f(const std::string& fn, std::string_view section = RECIPE_SECTION);
std::optional<Record> order_from_ini(const NorvConfigParser& ini, std::string_view section = ORDER_SECTION);
std::optional<Record> order_from_ini_f(const std::string& fn, std::string_view section = ORDER_SECTION);
std::optional<Record> batch_request_from_ini(const NorvConfigParser& ini,
                                             std::string_view section = BATCH_REQUEST_SECTION);
std::optional<Record> batch_request_from_ini_f(const std::string& fn, std::string_view section = BATCH_REQUEST_SECTION);
std::optional<Record> batch_evidence1_from_ini(const NorvConfigParser& ini,
                                               std::string_view section = BATCH_EVIDENCE1_SECTION);
std::optional<Record> batch_evidence1_from_ini_f(const std::string& fn,
                                                 std::string_view section = BATCH_EVIDENCE1_SECTION);
std::optional<Record> batch_evidence2_from_ini(const NorvConfigParser& ini,
                                               std::string_view section = BATCH_EVIDENCE2_SECTION);
std::optional<Record> batch_evidence2_from_ini_f(const std::string& fn,
                                                 std::string_view section = BATCH_EVIDENCE2_SECTION);
std::optional<Record> continuous_evidence_from_ini(const NorvConfigParser& ini,
                                                   std::string_view section = CONTINUOUS_EVIDENCE_SECTION);
std::optional<Record> continuous_evidence_from_ini_f(const std::string& fn,
                                                     std::string_view section = CONTINUOUS_EVIDENCE_SECTION);
std::optional<Record> interruption_from_ini(const NorvConfigParser& ini,
                                            std::string_view section = INTERRUPTION_SECTION);
std::optional<Record> interruption_from_ini_f(const std::string& fn, std::string_view section = INTERRUPTION_SECTION);
std::optional<Record> production_start_from_ini(const NorvConfigParser& ini,
                                                std::string_view section = PRODUCTION_START_SECTION);
std::optional<Record> production_start_from_ini_f(const std::string& fn,
                                                  std::string_view section = PRODUCTION_START_SECTION);

// The order, recipe, batch request and both batch evidence parts of one file, each under its
// default section, as {"Order": ..., "Recipe": ..., "Batch_Request": ..., "Batch_Evidence1": ...,
// "Batch_Evidence2": ...} in this order, without the absent ones. The file is read once.
Record read_complete_ini(const std::string& fn);

// --- The record family of writers. Every field is written under its own name, "_" names
// included, except a list (the materials), whose entries are written by exchange::dict_to_ini;
// values: absent "", true "True", false "False", numbers in their text form, texts as they are.
// An existing section keeps its place and its other keys; a key it has is replaced in place.
// The file forms read fn (missing: empty), write the record into it and replace fn whole
// through a flushed sibling renamed over it, so no other program ever sees half a file.
// Throw MaterialEntryError, ExchangeRecordError (a map where a value belongs), the dialect's
// EncodeError and InvalidKeyError, and std::filesystem::filesystem_error (file forms).

namespace exchange {
// A material entry: each field whose name does not begin with "_" under "_k_orig", "_", name.
void dict_to_ini(const Record& entry, NorvConfigParser& ini, std::string_view section);
}  // namespace exchange

void generic_to_ini(const Record& r, NorvConfigParser& ini, std::string_view section);
void generic_to_ini_f(const Record& r, const std::string& fn, std::string_view section);

void recipe_to_ini(const Record& r, NorvConfigParser& ini, std::string_view section = RECIPE_SECTION);
void order_to_ini(const Record& r, NorvConfigParser& ini, std::string_view section = ORDER_SECTION);
void batch_request_to_ini(const Record& r, NorvConfigParser& ini, std::string_view section = BATCH_REQUEST_SECTION);
void batch_evidence1_to_ini(const Record& r, NorvConfigParser& ini,
                            std::string_view section = BATCH_EVIDENCE1_SECTION);
void batch_evidence2_to_ini(const Record& r, NorvConfigParser& ini,
                            std::string_view section = BATCH_EVIDENCE2_SECTION);

void recipe_to_ini_f(const Record& r, const std::string& fn, std::string_view section = RECIPE_SECTION);
void order_to_ini_f(const Record& r, const std::string& fn, std::string_view section = ORDER_SECTION);
void batch_request_to_ini_f(const Record& r, const std::string& fn, std::string_view section = BATCH_REQUEST_SECTION);
void batch_evidence1_to_ini_f(const Record& r, const std::string& fn,
                              std::string_view section = BATCH_EVIDENCE1_SECTION);
void batch_evidence2_to_ini_f(const Record& r, const std::string& fn,
                              std::string_view section = BATCH_EVIDENCE2_SECTION);
void interruption_to_ini_f(const Record& r, const std::string& fn, std::string_view section = INTERRUPTION_SECTION);
void production_start_to_ini_f(const Record& r, const std::string& fn,
                               std::string_view section = PRODUCTION_START_SECTION);

}  // namespace plantlib
