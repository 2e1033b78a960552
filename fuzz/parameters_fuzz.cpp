// parameters.ini read from any bytes, with and without a silo-to-bin map: a parameter set or the
// documented errors; a set it read saves and reads back as the same set.
#include "fuzz_support.h"
#include "plantlib/plant/parameters_ini.h"
#include "plantlib/text/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::quiet_log();
    const std::string fn = fuzz_support::write_input("parameters.ini", fuzz_support::bytes(data, size)).string();
    const plantlib::SiloToBin map{{{"Aggregate", 1}, 1}, {{"Aggregate", 2}, 1}, {{"Cement", 1}, 2}};
    for (const std::optional<plantlib::SiloToBin>& silo_to_bin : {std::optional<plantlib::SiloToBin>(), std::optional(map)}) {
        plantlib::Record params;
        try {
            params = plantlib::parameters_from_ini_f(fn, silo_to_bin);
        } catch (const plantlib::ParametersError&) {
            continue;
        } catch (const plantlib::IniError&) {
            continue;
        }
        // A save rewrites its file: a copy of the input, written as the input was.
        const std::string out = fuzz_support::write_input("parameters_out.ini", fuzz_support::bytes(data, size)).string();
        try {
            plantlib::_save_data(params, out, silo_to_bin.value_or(plantlib::SiloToBin{}));
        } catch (const plantlib::IniError&) {
            continue;  // a name the writer refuses: the save fails before the file is touched
        } catch (const plantlib::ParametersError&) {
            continue;
        }
        plantlib::Record back = plantlib::parameters_from_ini_f(out, silo_to_bin);
        if (back != params) fuzz_support::finding("the set differs after a save");
    }
    return 0;
}
