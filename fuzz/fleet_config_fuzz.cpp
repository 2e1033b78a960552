// fleet.cfg's reader on any bytes: it accepts or refuses with FleetConfigError alone, and what it
// accepts is a broker that can be used: a host, a port from 1 to 65535, a plant name that fits a
// topic level, a password file only with a user.
#include "fuzz_support.h"
#include "plantlib/plant/fleet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::quiet_log();
    plantlib::FleetConfig c;
    try {
        c = plantlib::parse_fleet_config(fuzz_support::bytes(data, size), "fleet.cfg");
    } catch (const plantlib::FleetConfigError&) {
        return 0;
    }
    if (c.host.empty()) fuzz_support::finding("accepted without a host");
    if (c.plant.empty()) fuzz_support::finding("accepted without a plant");
    if (c.port == 0) fuzz_support::finding("accepted port 0");
    for (unsigned char ch : c.plant)
        if (ch == '/' || ch == '+' || ch == '#' || ch < 0x20) fuzz_support::finding("plant name makes no topic level");
    if (c.password_fn && !c.user) fuzz_support::finding("password file without a user");
    if (c.password) fuzz_support::finding("the parser read a password file");
    return 0;
}
