#include "plantlib/plant/captions.h"

#include "plantlib/system/threads.h"
#include "plantlib/text/ini.h"

#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace plantlib;
using testing::HasSubstr;
using testing_support::TempPlant;

namespace {

const std::string CZECH_CAPTIONS = std::string(TEVO_SOURCE_DIR) + "/tests/data/ini/tevo_cs.ini";

TEST(Captions, TakeTheCaptionsSectionOfACodePage1250File) {
    captions::init(CZECH_CAPTIONS);
    struct Case {
        const char* word;
        const char* caption;
    };
    const Case cases[] = {
        {"Aggregate", "Kamenivo"},                    // Captions wins over Dictionary
        {"Silo", "Zásobník"},
        {"Humidity_Theoretical", "Vlhkost teoretická ; %"},
        {"Empty", ""},                                // an empty text is a caption too
        {"Lift", "Skip"},                             // DEFAULT shows through
        {"Only_In_Dictionary", "Only_In_Dictionary"},  // Dictionary is not consulted
        {"mixer", "mixer"},                           // case matters
        {"Conveyer", "Conveyer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(_(c.word), c.caption);
    }
}

TEST(Captions, FallBackToDictionaryOrToTheWordItself) {
    struct Case {
        const char* name;
        const char* file;  // nullptr: no file at that path
        const char* word;
        const char* caption;
    };
    const Case cases[] = {
        {"only Dictionary", "[Dictionary]\nSilo=Sklad\n", "Silo", "Sklad"},
        {"only DEFAULT chooses no section", "[DEFAULT]\nSilo=Sklad\n", "Silo", "Silo"},
        {"other sections are ignored", "[Other]\nSilo=Sklad\n", "Silo", "Silo"},
        {"no captions file", nullptr, "Silo", "Silo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempPlant plant;
        captions::init(c.file ? plant.write("tevo.ini", c.file) : plant.path("tevo.ini"));
        EXPECT_EQ(_(c.word), c.caption);
    }
}

TEST(Captions, ABrokenFileFailsAndLeavesTheStoreAsItWas) {
    TempPlant plant;
    captions::init(plant.write("good.ini", "[Captions]\nSilo=Sklad\n"));
    EXPECT_THROW(captions::init(plant.write("bad.ini", "[Captions]\nSilo=\x81\n")), DecodeError);
    EXPECT_THROW(captions::init(plant.write("bad.ini", "[Captions]\n[Captions]\n")), DuplicateSectionError);
    EXPECT_EQ(_("Silo"), "Sklad");
}

TEST(Captions, ReadFromManyThreadsWhileReplaced) {
    TempPlant plant;
    std::filesystem::path a = plant.write("a.ini", "[Captions]\nSilo=A\n");
    std::filesystem::path b = plant.write("b.ini", "[Captions]\nSilo=B\n");
    captions::init(a);
    std::vector<std::thread> readers;
    std::atomic<int> odd{0};
    for (int t = 0; t < 4; ++t)
        readers.push_back(start_thread("reader", [&] {
            for (int i = 0; i < 20000; ++i) {
                std::string c = _("Silo");
                if (c != "A" && c != "B") ++odd;
            }
        }));
    for (int i = 0; i < 20; ++i) captions::init(i % 2 ? a : b);
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(odd, 0);
}

TEST(CaptionsJson, ReadsAnObjectOrAListOfPairs) {
    struct Case {
        const char* name;
        const char* json;
        const char* expected;
    };
    const Case cases[] = {
        {"object", R"({"Silo": "Zásobník", "n": 1})", R"({"Silo": "Zásobník", "n": 1})"},
        {"a repeated name keeps its last value", R"({"a": "1", "b": "2", "a": "3"})", R"({"a": "3", "b": "2"})"},
        {"list of pairs", R"([["Silo", "Sklad"], ["Bin", null], ["Silo", "Zásobník"]])",
         R"({"Silo": "Zásobník", "Bin": null})"},
        {"empty", "{}", "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempPlant plant;
        EXPECT_EQ(captions::load_captions_json(plant.write("captions.json", c.json)).dump(),
                  Record::parse(c.expected).dump());
    }
}

TEST(CaptionsJson, RefusesWhatIsNotACaptionsMap) {
    struct Case {
        const char* name;
        const char* json;
        const char* message;
    };
    const Case cases[] = {
        {"not JSON", "{\"a\": ", "is not valid JSON"},
        {"not UTF-8", "{\"a\": \"\xe8\"}", "is not valid JSON"},
        {"a number", "7", "neither an object nor a list of pairs"},
        {"a list of non-pairs", R"([["a", "b", "c"]])", "not a [word, text] pair"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempPlant plant;
        try {
            captions::load_captions_json(plant.write("captions.json", c.json));
            ADD_FAILURE() << "loaded";
        } catch (const captions::CaptionsJsonError& e) {
            EXPECT_THAT(e.what(), HasSubstr("captions.json"));
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
    TempPlant plant;
    EXPECT_THROW(captions::load_captions_json(plant.path("missing.json")), captions::CaptionsJsonError);
}

}  // namespace
