#include "plantlib/http/http_site_guard.h"

#include "temp_plant.h"

#include <boost/asio/ip/host_name.hpp>
#include <gtest/gtest.h>

namespace {

using plantlib::SiteGuard;

std::string own_name() { return boost::asio::ip::host_name(); }

TEST(SiteGuard, HostMustNameThisServer) {
    SiteGuard guard = SiteGuard::with_allow_list(testing_support::TempPlant().path("none.txt"));
    struct Case {
        std::string host;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1", true}, {"127.0.0.1:7780", true}, {"[::1]:7780", true}, {"::1", true},
        {"10.1.2.3:7780", true}, {"203.0.113.9", true},  // an address names a machine, not a site
        {"localhost", true}, {"LocalHost:7780", true}, {"localhost.", true}, {own_name(), true},
        {own_name() + ":7780", true},
        {"evil.example", false}, {"evil.example:7780", false}, {"127.0.0.1.evil.example", false},
        {"", false}, {"[::1", false}, {"a b", false}, {"plant-panel.local", false},
    };
    for (const Case& c : cases) EXPECT_EQ(guard.host_allowed(c.host), c.allowed) << c.host;
}

TEST(SiteGuard, PostsFromTheServersOwnPagesThePlantsNetworkAndTheAllowList) {
    testing_support::TempPlant plant;
    plant.write("web_allow.txt", "# the plant's panels\n  plant-panel.local  \nhttps://dispatch.example.com # office\n\n");
    SiteGuard guard = SiteGuard::with_allow_list(plant.path("web_allow.txt"));
    EXPECT_EQ(guard.allowed_count(), 2u);  // a host name and an origin
    struct Case {
        const char* origin;
        const char* host;
        bool allowed;
    };
    const Case cases[] = {
        {"http://plant7:7780", "plant7:7780", true},  // the server's own page, by whatever name it was reached
        {"http://plant7", "plant7:80", true},
        {"http://127.0.0.1:9000", "127.0.0.1:7780", true},
        {"http://[fd00::5]", "127.0.0.1:7780", true},
        {"http://172.20.0.1", "127.0.0.1:7780", true},
        {"http://plant-panel.local:8080", "127.0.0.1:7780", true},
        {"https://dispatch.example.com", "127.0.0.1:7780", true},
        {"https://dispatch.example.com:443", "127.0.0.1:7780", true},
        {"http://dispatch.example.com", "127.0.0.1:7780", false},  // an origin allows itself alone
        {"http://plant7:8080", "plant7:7780", false},
        {"https://evil.example", "127.0.0.1:7780", false},
        {"http://172.32.0.1", "127.0.0.1:7780", false},
        {"http://8.8.8.8", "127.0.0.1:7780", false},
        {"null", "127.0.0.1:7780", false},
        {"", "127.0.0.1:7780", false},
    };
    for (const Case& c : cases) EXPECT_EQ(guard.origin_allowed(c.origin, c.host), c.allowed) << c.origin;
    EXPECT_TRUE(guard.host_allowed("plant-panel.local:7780"));
    EXPECT_TRUE(guard.host_allowed("dispatch.example.com"));
}

// A post says where it comes from by Origin, or, from a browser that sends none, by Referer;
// either naming another site refuses it, and so does a second Origin.
TEST(SiteGuard, RefusesPostsWhoseRefererOrSecondOriginNamesAnotherSite) {
    SiteGuard guard = SiteGuard::with_allow_list(testing_support::TempPlant().path("none.txt"));
    struct Case {
        std::vector<std::pair<std::string, std::string>> fields;
        bool refused;
    };
    const Case cases[] = {
        {{}, false},  // a program
        {{{"Referer", "http://10.0.0.5:7780/node_dialog/Mixer1"}}, false},
        {{{"Referer", "/node_dialog/Mixer1"}}, false},
        {{{"Referer", "https://evil.example/page?x=1"}}, true},
        {{{"Referer", "https://evil.example"}}, true},
        {{{"Origin", "http://10.0.0.5:7780"}, {"Referer", "https://evil.example/"}}, false},  // Origin decides
        {{{"Origin", "http://10.0.0.5:7780"}, {"origin", "http://10.0.0.5:7780"}}, true},
        {{{"Origin", "http://10.0.0.5:7780"}, {"Origin", "https://evil.example"}}, true},
    };
    for (const Case& c : cases) {
        plantlib::HttpRequest req;
        req.method = "POST";
        req.headers.add("Host", "10.0.0.5:7780");
        std::string trace;
        for (const auto& [name, value] : c.fields) {
            req.headers.add(name, value);
            trace += name + ": " + value + "; ";
        }
        EXPECT_EQ(guard.refusal(req).has_value(), c.refused) << trace;
        req.method = "GET";
        EXPECT_FALSE(guard.refusal(req)) << trace;
    }
}

}  // namespace
