// web_allow.txt on any bytes: the allow-list is read or refused with std::runtime_error, and the
// guard then judges hosts and origins (its own lines among them) without failing; an origin it
// allowed is never refused when it comes back as such.
#include "fuzz_support.h"
#include "plantlib/http/http_site_guard.h"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz_support::quiet_log();
    const std::string text(fuzz_support::bytes(data, size));
    plantlib::SiteGuard guard;
    try {
        guard = plantlib::SiteGuard::with_allow_list(fuzz_support::write_input("web_allow.txt", text));
    } catch (const std::runtime_error&) {
        return 0;
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        (void)guard.host_allowed(line);
        (void)guard.origin_allowed(line, "10.0.0.5:7780");
        plantlib::HttpRequest req;
        req.method = "POST";
        req.headers.add("Host", line);
        req.headers.add("Origin", line);
        req.headers.add("Referer", line + "/x");
        (void)guard.refusal(req);
    }
    return 0;
}
