// The exchange-record readers on any bytes read as an INI file: every record kind under its
// default section, and the whole-file reader; a record is taken or refused with the documented
// errors (the dialect's, a value that does not convert, a date that does not parse).
#include "fuzz_support.h"
#include "plantlib/records/exchange_records.h"
#include "plantlib/text/ini.h"

#include <stdexcept>

namespace {

template <class Read>
void read_one(const plantlib::NorvConfigParser& ini, Read read) {
    try {
        std::optional<plantlib::Record> r = read(ini);
        if (r && !r->is_object()) fuzz_support::finding("a record that is not a map");
    } catch (const std::runtime_error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::quiet_log();
    plantlib::NorvConfigParser ini;
    try {
        ini = plantlib::NorvConfigParser::from_bytes(fuzz_support::bytes(data, size), "fuzz");
    } catch (const plantlib::IniError&) {
        return 0;
    }
    using plantlib::NorvConfigParser;
    read_one(ini, [](const NorvConfigParser& d) { return plantlib::recipe_from_ini(d); });
    read_one(ini, [](const NorvConfigParser& d) { return plantlib::order_from_ini(d); });
    read_one(ini, [](const NorvConfigParser& d) { return plantlib::batch_request_from_ini(d); });
    read_one(ini, [](const NorvConfigParser& d) { return plantlib::batch_evidence1_from_ini(d); });
    read_one(ini, [](const NorvConfigParser& d) { return plantlib::batch_evidence2_from_ini(d); });
    read_one(ini, [](const NorvConfigParser& d) { return plantlib::continuous_evidence_from_ini(d); });
    read_one(ini, [](const NorvConfigParser& d) { return plantlib::interruption_from_ini(d); });
    read_one(ini, [](const NorvConfigParser& d) { return plantlib::production_start_from_ini(d); });
    try {
        (void)plantlib::read_complete_ini(fuzz_support::write_input("exchange.ini", fuzz_support::bytes(data, size)).string());
    } catch (const std::runtime_error&) {
    }
    return 0;
}
