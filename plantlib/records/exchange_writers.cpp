// The record family of exchange-record writers (declared in exchange_records.h).
#include "plantlib/records/exchange_records.h"

#include "plantlib/system/safe_replace.h"
#include "plantlib/text/ini.h"

#include <fmt/format.h>

namespace plantlib {

namespace {

// The record family spells truth values as the plant's other programs read them.
std::string _record_text(const Record& v, std::string_view key, std::string_view section) {
    if (v.is_boolean()) return v.get<bool>() ? "True" : "False";
    if (v.is_object() || v.is_array())
        throw ExchangeRecordError(fmt::format("field {} for section [{}] holds a {}, which no INI value can hold", key,
                                              section, v.type_name()));
    return value_text(v);
}

void _add_section(NorvConfigParser& ini, std::string_view section) {
    if (!ini.has_section(section)) ini.add_section(section);
}

}  // namespace

namespace exchange {

void dict_to_ini(const Record& entry, NorvConfigParser& ini, std::string_view section) {
    if (!entry.is_object())
        throw MaterialEntryError(fmt::format("a material entry for section [{}] is a {}, not a map", section,
                                             entry.type_name()));
    auto k = entry.find("_k_orig");
    if (k == entry.end() || !k->is_string())
        throw MaterialEntryError(
            fmt::format("a material entry for section [{}] has no _k_orig: {}", section, entry.dump()));
    _add_section(ini, section);
    const std::string prefix = k->get<std::string>() + "_";
    for (const auto& [name, value] : entry.items()) {
        if (name.starts_with('_')) continue;
        ini.set(section, prefix + name, Record(_record_text(value, prefix + name, section)));
    }
}

}  // namespace exchange

void generic_to_ini(const Record& r, NorvConfigParser& ini, std::string_view section) {
    if (!r.is_object()) throw ExchangeRecordError(fmt::format("a record for section [{}] must be a map", section));
    _add_section(ini, section);
    for (const auto& [name, value] : r.items()) {
        if (value.is_array()) {
            for (const Record& entry : value) exchange::dict_to_ini(entry, ini, section);
            continue;
        }
        ini.set(section, name, Record(_record_text(value, name, section)));
    }
}

// Another plant program may pick the file up at any moment: it must never see half of it.
void generic_to_ini_f(const Record& r, const std::string& fn, std::string_view section) {
    NorvConfigParser ini(fn);
    generic_to_ini(r, ini, section);
    safe_replace(fn, ini.to_bytes());
}

#define PLANTLIB_EXCHANGE_WRITER(name)                                                      \
    void name##_to_ini(const Record& r, NorvConfigParser& ini, std::string_view section) { \
        generic_to_ini(r, ini, section);                                                    \
    }
#define PLANTLIB_EXCHANGE_FILE_WRITER(name)                                                  \
    void name##_to_ini_f(const Record& r, const std::string& fn, std::string_view section) { \
        generic_to_ini_f(r, fn, section);                                                     \
    }

PLANTLIB_EXCHANGE_WRITER(recipe)
PLANTLIB_EXCHANGE_WRITER(order)
PLANTLIB_EXCHANGE_WRITER(batch_request)
PLANTLIB_EXCHANGE_WRITER(batch_evidence1)
PLANTLIB_EXCHANGE_WRITER(batch_evidence2)
PLANTLIB_EXCHANGE_FILE_WRITER(recipe)
PLANTLIB_EXCHANGE_FILE_WRITER(order)
PLANTLIB_EXCHANGE_FILE_WRITER(batch_request)
PLANTLIB_EXCHANGE_FILE_WRITER(batch_evidence1)
PLANTLIB_EXCHANGE_FILE_WRITER(batch_evidence2)
PLANTLIB_EXCHANGE_FILE_WRITER(interruption)
PLANTLIB_EXCHANGE_FILE_WRITER(production_start)

#undef PLANTLIB_EXCHANGE_WRITER
#undef PLANTLIB_EXCHANGE_FILE_WRITER

}  // namespace plantlib
