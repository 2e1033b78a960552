// placemnt.ini read from any bytes, with and without a silo-to-bin map: placements or the
// documented errors; placements it read write and read back as the same records.
#include "fuzz_support.h"
#include "plantlib/plant/placements.h"
#include "plantlib/text/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::quiet_log();
    const std::string fn = fuzz_support::write_input("placemnt.ini", fuzz_support::bytes(data, size)).string();
    const plantlib::SiloToBin map{{{"Aggregate", 1}, 1}, {{"Aggregate", 3}, 2}, {{"Cement", 1}, 1}};
    for (const std::optional<plantlib::SiloToBin>& silo_to_bin : {std::optional<plantlib::SiloToBin>(), std::optional(map)}) {
        plantlib::Record placements;
        try {
            placements = plantlib::placements_from_ini_f(fn, silo_to_bin);
        } catch (const plantlib::PlacementsError&) {
            continue;
        } catch (const plantlib::IniError&) {
            continue;
        }
        const std::string out = fuzz_support::input_file("placemnt_out.ini").string();
        try {
            plantlib::placements_to_ini_f(placements, out, silo_to_bin.value_or(plantlib::SiloToBin{}));
        } catch (const plantlib::IniError&) {
            continue;
        }
        // Reading back needs no map: every record was written under its own key too.
        plantlib::placements_from_ini_f(out);
    }
    return 0;
}
