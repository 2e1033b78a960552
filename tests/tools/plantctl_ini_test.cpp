// plantctl ini, run as a technician runs it, on files as the plant holds them.
#include "plantlib/system/platform.h"
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;
using testing::StartsWith;
using namespace testing_support;

namespace {

const std::string CZECH_CAPTIONS = std::string(TEVO_SOURCE_DIR) + "/tests/data/ini/tevo_cs.ini";

TEST(PlantctlIni, DumpsACodePage1250FileWithCrLfAsUtf8Json) {
    RunResult r = plantctl({"ini", "dump", CZECH_CAPTIONS});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, testing_support::host_lines(
              R"({"DEFAULT":{"Lift":"Skip"},"sections":{"Captions":{"Aggregate":"Kamenivo","Cement":"Cement",)"
              R"("Water":"Voda","Silo":"Zásobník","Bin":"Váha","Scale":"Váha","Mixer":"Míchačka",)"
              R"("Humidity_Theoretical":"Vlhkost teoretická ; %","Empty":"","Lift":"Skip"},)"
              R"("Dictionary":{"Aggregate":"Štěrk","Only_In_Dictionary":"Slovník","Lift":"Skip"}}})"
              "\n"));
    EXPECT_EQ(r.err, "");
}

TEST(PlantctlIni, RewritesAsThePlantSoftwareWrites) {
    TempPlant plant;
    std::string fn = plant.write("placemnt.ini",
                                 "; edited by hand\r\n[Silo1]\r\nName : \x8e" "ula\r\nNote=line one\r\n"
                                 "\r\n    line three\r\n[DEFAULT]\r\nType=1\r\n[Silo2]\r\nName=\r\n")
                         .string();
    RunResult r = plantctl({"ini", "rewrite", fn});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, testing_support::host_lines("[DEFAULT]\nType=1\n\n[Silo1]\nName=\x8e" "ula\nNote=line one\n\t\n"
                                                 "\tline three\n\n[Silo2]\nName=\n\n"));
    RunResult dump = plantctl({"ini", "dump", fn});
    EXPECT_EQ(dump.out, testing_support::host_lines(R"({"DEFAULT":{"Type":"1"},"sections":{"Silo1":{"Name":"Žula","Note":"line one\n\nline three",)"
                        R"("Type":"1"},"Silo2":{"Name":"","Type":"1"}}})"
                        "\n"));
    RunResult again = plantctl({"ini", "rewrite", plant.write("again.ini", r.out).string()});
    EXPECT_EQ(again.out, r.out);
}

TEST(PlantctlIni, CheckIsSilentOnAGoodFile) {
    RunResult r = plantctl({"ini", "check", CZECH_CAPTIONS});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(PlantctlIni, CheckNamesTheFileTheFailureAndTheLines) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> in_message;
    };
    std::string random_bytes;
    for (int i = 0; i < 4096; ++i) random_bytes += static_cast<char>((i * 7919 + i / 13) % 256);
    const Case cases[] = {
        {"duplicate section", "[General]\r\nA=1\r\n[General]\r\n", {"duplicate section [General]", "line 3"}},
        {"duplicate key", "[General]\r\nA=1\r\nA=2\r\n", {"duplicate key A", "line 3"}},
        {"undefined byte", "[General]\r\nName=\x98\r\n", {"0x98", "line 2"}},
        {"key before the first header", "A=1\r\n[General]\r\n", {"before the first section header", "line 1"}},
        {"lines without a delimiter", "[General]\r\nA\r\nB=1\r\nC\r\n", {"line 2: \"A\"", "line 4: \"C\""}},
        {"random bytes", random_bytes, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempPlant plant;
        std::string fn = plant.write("base.ini", c.bytes).string();
        RunResult r = plantctl({"ini", "check", fn});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_THAT(r.err, StartsWith("plantctl: "));
        EXPECT_THAT(r.err, HasSubstr(fn));
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line";
        for (const std::string& part : c.in_message) EXPECT_THAT(r.err, HasSubstr(part));
    }
}

// A placemnt.ini saved as UTF-8 reads as "PĂsek 0/4", and a byte order mark as text before the
// first header: the check says so, naming the first line that shows it.
TEST(PlantctlIni, CheckWarnsOfAFileSavedAsUtf8) {
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        const char* warning;  // nullptr: none
    };
    const Case cases[] = {
        {"UTF-8 letters", "[Silo1]\r\nType=1\r\nName=P\xc3\xadsek 0/4\r\n[Silo2]\r\nName=\xc5\xbdula\r\n", 0,
         "line 3: \"Name=P\xc3\xadsek 0/4\" is UTF-8 text, but the file is read as code page 1250"},
        {"lines ending in CR alone", "[Silo1]\rType=1\r\rName=P\xc3\xadsek\r", 0, "line 4: \"Name=P\xc3\xadsek\""},
        {"byte order mark", "\xef\xbb\xbf[Silo1]\r\nName=Sand\r\n", 1,
         "line 1: begins with a UTF-8 byte order mark, but the file is read as code page 1250"},
        {"byte order mark on plain ASCII after it", "\xef\xbb\xbf\r\n[Silo1]\r\n", 1, "line 1: begins with a UTF-8 byte order mark"},
        {"code page 1250 letters", "[Silo1]\r\nName=P\xedsek 0/4\r\nOther=\x8eula\r\n", 0, nullptr},
        // 0xC8 0xB0 is valid UTF-8 (U+0230) but the rest is not: code page 1250 after all.
        {"code page 1250 that starts like UTF-8", "[Silo1]\r\nName=\xc8\xb0\r\nOther=P\xedsek\r\n", 0, nullptr},
        {"plain ASCII", "[Silo1]\r\nName=Sand\r\n", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempPlant plant;
        std::string fn = plant.write("placemnt.ini", c.bytes).string();
        RunResult r = plantctl({"ini", "check", fn});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, "");
        if (!c.warning) {
            EXPECT_EQ(r.err, "");
            continue;
        }
        std::vector<std::string> records = log_messages(r.err);
        ASSERT_FALSE(records.empty()) << r.err;
        EXPECT_THAT(records[0], StartsWith("WARNING: " + fn + ", " + c.warning));
        if (c.status == 1) {
            EXPECT_THAT(r.err, HasSubstr("\nplantctl: key line before the first section header"));
        }
    }
}

TEST(PlantctlIni, RefusesAPathWithoutAFileAndWrongUsage) {
    TempPlant plant;
    RunResult missing = plantctl({"ini", "check", plant.path("missing.ini").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("cannot open"));
    EXPECT_EQ(plantctl({"ini", "dump", plant.root().string()}).status, 1);
    if (!plantlib::platform::WINDOWS) {  // a Linux device; Windows has none among its files
        RunResult device = plantctl({"ini", "check", "/dev/zero"});  // would be read for ever
        EXPECT_EQ(device.status, 1);
        EXPECT_THAT(device.err, HasSubstr("not a regular file"));
    }
    EXPECT_EQ(plantctl({"ini"}).status, 2);
    EXPECT_EQ(plantctl({"ini", "check"}).status, 2);
    EXPECT_EQ(plantctl({"ini", "fix", "x.ini"}).status, 2);
    RunResult help = plantctl({"ini", "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("plantctl ini rewrite FILE"));
    EXPECT_THAT(plantctl({"--help"}).out, HasSubstr("ini "));
}

}  // namespace
