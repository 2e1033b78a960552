// fleet.cfg: what it must hold, and the message that names the file and the key when it does not.
#include "log_capture.h"
#include "temp_plant.h"

#include "plantlib/plant/fleet.h"
#include "plantlib/system/platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using plantlib::FleetConfig;
using plantlib::FleetConfigError;
using testing::HasSubstr;

namespace {

std::string _refusal(const std::string& text) {
    try {
        plantlib::parse_fleet_config(text, "fleet.cfg");
    } catch (const FleetConfigError& e) {
        return e.what();
    }
    return "accepted";
}

TEST(FleetConfig, ReadsTheBrokerAndItsDefaults) {
    FleetConfig c = plantlib::parse_fleet_config("[Broker]\r\nHost = broker.plant.lan \r\nPlant=demo-01\r\n", "fleet.cfg");
    EXPECT_EQ(c.host, "broker.plant.lan");
    EXPECT_EQ(c.plant, "demo-01");
    EXPECT_EQ(c.port, 1883);
    EXPECT_FALSE(c.user || c.password_fn || c.ca_fn || c.password);

    c = plantlib::parse_fleet_config("[Broker]\nHost=b\nPlant=Lom\xC3\xA1\nUser=plant\nPasswordFile=../pw\nCAFile=ca.crt\n",
                                     "fleet.cfg");
    EXPECT_EQ(c.port, 8883);  // TLS
    EXPECT_EQ(c.plant, "Lom\xC3\xA1");
    EXPECT_EQ(c.user, "plant");
    EXPECT_EQ(c.password_fn, fs::path("../pw"));
    EXPECT_EQ(c.ca_fn, fs::path("ca.crt"));
    EXPECT_EQ(plantlib::parse_fleet_config("[Broker]\nHost=b\nPlant=p\nPort=1884\nCAFile=c\n", "f").port, 1884);
}

TEST(FleetConfig, RefusesWhatCannotBeUsedNamingTheFileAndTheKey) {
    const struct {
        std::string text, message;
    } cases[] = {
        {"[Broker]\nPort=1883\nPlant=p\n", "fleet.cfg: [Broker] Host: missing"},
        {"[Broker]\nHost=b\n", "fleet.cfg: [Broker] Plant: missing"},
        {"[Broker]\nHost=b\nPlant=  \n", "fleet.cfg: [Broker] Plant: missing"},
        {"[Broker]\nHost=b\nPlant=p\nPort=18x3\n", "fleet.cfg: [Broker] Port: \"18x3\" is no port number"},
        {"[Broker]\nHost=b\nPlant=p\nPort=-1\n", "fleet.cfg: [Broker] Port: \"-1\" is no port number"},
        {"[Broker]\nHost=b\nPlant=p\nPort=0\n", "fleet.cfg: [Broker] Port: 0 is no port number (1 to 65535)"},
        {"[Broker]\nHost=b\nPlant=p\nPort=65536\n", "fleet.cfg: [Broker] Port: 65536 is no port number (1 to 65535)"},
        {"[Broker]\nHost=b\nPlant=p\nPort=99999999999\n", "fleet.cfg: [Broker] Port: \"99999999999\" is no port number"},
        {"[Broker]\nHost=b\nPlant=a/b\n", "fleet.cfg: [Broker] Plant: no name for a topic"},
        {"[Broker]\nHost=b\nPlant=#\n", "fleet.cfg: [Broker] Plant: no name for a topic"},
        {"[Broker]\nHost=b\nPlant=p+\n", "fleet.cfg: [Broker] Plant: no name for a topic"},
        {"[Broker]\nHost=b\nPlant=p\nPasswordFile=pw\n", "fleet.cfg: [Broker] PasswordFile: given without User"},
        {"[Server]\nHost=b\n", "fleet.cfg: no [Broker] section"},
        {"Host=b\n", "fleet.cfg: "},                      // no section header: the INI reader's own words
        {"[Broker]\nHost=b\nHost=c\nPlant=p\n", "fleet.cfg: "},  // a key twice
        {"[Broker]\nHost=b\nPlant=\xFF\n", "fleet.cfg: "},       // not UTF-8
    };
    for (const auto& c : cases) EXPECT_THAT(_refusal(c.text), HasSubstr(c.message)) << c.text;
}

TEST(FleetConfig, AnUnknownKeyIsAWarning) {
    testing_support::LogCapture log;
    plantlib::parse_fleet_config("[Broker]\nHost=b\nPlant=p\nPassword=x\n", "fleet.cfg");
    EXPECT_EQ(log.count("WARNING: fleet.cfg: [Broker] Password: no such key, ignored"), 1u);
}

TEST(FleetConfig, TheFileWithItsPasswordAndCaFiles) {
    testing_support::TempPlant dir;
    EXPECT_FALSE(plantlib::read_fleet_config(dir.path("fleet.cfg")));  // no file: no fleet

    const fs::path cfg = dir.write("fleet.cfg", "[Broker]\nHost=b\nPlant=p\nUser=u\nPasswordFile=" +
                                                    dir.path("pw").string() + "\nCAFile=" + dir.path("ca").string() + "\n");
    auto refusal = [&] {
        try {
            plantlib::read_fleet_config(cfg);
        } catch (const FleetConfigError& e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    EXPECT_EQ(refusal(), cfg.string() + ": [Broker] PasswordFile: " + dir.path("pw").string() + " cannot be read");
    dir.write("pw", "top secret\nsecond line\n");
    fs::permissions(dir.path("pw"), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(refusal(), cfg.string() + ": [Broker] CAFile: " + dir.path("ca").string() + " cannot be read");
    dir.mkdir("ca");
    EXPECT_EQ(refusal(), cfg.string() + ": [Broker] CAFile: " + dir.path("ca").string() + " cannot be read");
    fs::remove(dir.path("ca"));
    dir.write("ca", "-----BEGIN CERTIFICATE-----\n");

    testing_support::LogCapture log;
    std::optional<FleetConfig> c = plantlib::read_fleet_config(cfg);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->password, "top secret");
    EXPECT_EQ(log.messages(), std::vector<std::string>{});
    if constexpr (!plantlib::platform::WINDOWS) {
        fs::permissions(dir.path("pw"), fs::perms::others_read, fs::perm_options::add);
        plantlib::read_fleet_config(cfg);
        EXPECT_EQ(log.messages(), std::vector<std::string>{"WARNING: " + cfg.string() + ": [Broker] PasswordFile: " +
                                                           dir.path("pw").string() + " may be read by others than its owner"});
    }

    fs::remove(cfg);
    dir.mkdir("fleet.cfg");
    EXPECT_EQ(refusal(), cfg.string() + ": cannot be read");
}

}  // namespace
