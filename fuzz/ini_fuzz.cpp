// The INI reader on any bytes, in both encodings: it reads or refuses with its own errors, and a
// document it read writes back into bytes that read as the same document.
#include "fuzz_support.h"
#include "plantlib/text/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::quiet_log();
    for (plantlib::IniEncoding encoding : {plantlib::IniEncoding::cp1250, plantlib::IniEncoding::utf8}) {
        plantlib::NorvConfigParser ini;
        try {
            ini = plantlib::NorvConfigParser::from_bytes(fuzz_support::bytes(data, size), "fuzz", encoding);
        } catch (const plantlib::IniError&) {
            continue;
        }
        std::string written;
        try {
            written = ini.to_bytes();
        } catch (const plantlib::IniError&) {
            continue;  // a name or value the writer refuses (documented: it would not read back)
        }
        plantlib::NorvConfigParser back = plantlib::NorvConfigParser::from_bytes(written, "written", encoding);
        if (back.sections() != ini.sections()) fuzz_support::finding("sections differ after a round trip");
        for (const std::string& sec : ini.sections())
            if (back.items(sec) != ini.items(sec)) fuzz_support::finding("section " + sec + " differs after a round trip");
    }
    return 0;
}
