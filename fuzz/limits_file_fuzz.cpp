// The limits file (tevo.cfg) on any bytes: read or refused with the INI reader's errors, and
// every entry it keeps, malformed or not, checks a few typed values without failing.
#include "fuzz_support.h"
#include "plantlib/plant/limits_file.h"
#include "plantlib/text/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::quiet_log();
    const std::string fn = fuzz_support::write_input("tevo.cfg", fuzz_support::bytes(data, size)).string();
    plantlib::LimitsFile limits;
    try {
        limits = plantlib::read_limits_file(fn);
    } catch (const plantlib::IniError&) {
        return 0;
    }
    for (auto sec = limits.limits_by_sec.begin(); sec != limits.limits_by_sec.end(); ++sec) {
        if (!limits.order_by_sec.contains(sec.key())) fuzz_support::finding("a section without its order");
        for (auto entry = sec.value().begin(); entry != sec.value().end(); ++entry)
            for (const char* text : {"", "0", "-1", "4,5", "1e308", "x"}) {
                plantlib::LimitCheck c = plantlib::check_limit_value(text, &entry.value());
                (void)plantlib::limit_refusal_reason(c, text, &entry.value());
            }
    }
    return 0;
}
