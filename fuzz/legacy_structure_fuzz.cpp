// The conversion of a legacy plant (base.ini, parameters.ini, settings.ini) on any bytes: the
// input is cut at its first two NUL bytes into the three files. The conversion returns records
// or fails with the documented errors (the INI reader's, a number that does not convert).
#include "fuzz_support.h"
#include "plantlib/plant/legacy_structure.h"

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::quiet_log();
    std::string_view rest = fuzz_support::bytes(data, size);
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        std::size_t cut = i < 2 ? rest.find('\0') : std::string_view::npos;
        parts[i] = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
    const std::string base = fuzz_support::write_input("base.ini", parts[0]).string();
    const std::string params = fuzz_support::write_input("parameters.ini", parts[1]).string();
    const std::string settings = fuzz_support::write_input("settings.ini", parts[2]).string();
    try {
        plantlib::Record stru = plantlib::structure_from_base_ini_pre(base, params, settings);
        if (!stru.is_object()) fuzz_support::finding("the records are not a map");
    } catch (const std::runtime_error&) {
    }
    return 0;
}
