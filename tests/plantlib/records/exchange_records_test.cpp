// Exchange records as the plant's programs leave them: sections of typed fields, material entries
// under prefixed keys, comma decimals, an old misspelt key, Prague wall-clock time stamps.
#include "plantlib/records/exchange_records.h"

#include "plantlib/text/ini.h"
#include "plantlib/text/json_text.h"
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using plantlib::NorvConfigParser;
using plantlib::Record;
using testing::HasSubstr;
using testing_support::TempPlant;

namespace fs = std::filesystem;

namespace {

using DocumentReader = std::optional<Record> (*)(const NorvConfigParser&, std::string_view);
using FileReader = std::optional<Record> (*)(const std::string&, std::string_view);
using FileWriter = void (*)(const Record&, const std::string&, std::string_view);

std::string _json(const std::optional<Record>& r) {
    return r ? plantlib::json_text(*r, plantlib::JsonForm::plain) : "absent";
}

std::optional<Record> _read(DocumentReader reader, std::string_view section, const std::string& bytes) {
    NorvConfigParser ini = NorvConfigParser::from_bytes(bytes, "exchange.ini");
    return reader(ini, section);
}

TEST(MaterialPrefixes, FiveWordsEachFrom0To99InTheirFixedOrder) {
    const std::vector<std::string>& p = plantlib::generate_material_prefixes();
    ASSERT_EQ(p.size(), 500u);
    struct Case {
        std::size_t at;
        const char* prefix;
    } cases[] = {{0, "Aggregate0"},  {1, "Aggregate1"}, {10, "Aggregate10"}, {99, "Aggregate99"}, {100, "Addition0"},
                 {200, "Admixture0"}, {300, "Cement0"},   {400, "Water0"},      {499, "Water99"}};
    for (const Case& c : cases) EXPECT_EQ(p[c.at], c.prefix) << c.at;
    const Record& types = plantlib::generate_material_prefixes_with_types();
    ASSERT_EQ(types.size(), 500u);
    EXPECT_EQ(types.begin().key(), "Aggregate0");
    EXPECT_EQ(types.at("Addition7"), "Addition");
    EXPECT_EQ(types.at("Water99"), "Water");
}

struct ReadCase {
    const char* name;
    DocumentReader reader;
    const char* section;
    std::string bytes;
    const char* expected;
};

const ReadCase READ_CASES[] = {
    {"materials in prefix-list order, whatever the file's order", plantlib::batch_request_from_ini, "Batch_Request",
     "[Batch_Request]\r\nAggregate2_Weight=10\r\nCement1_Weight=30\r\nAggregate10_Weight=20\r\n",
     R"({"materials":[{"Weight":10.0,"_k_orig":"Aggregate2","_type":"Aggregate"},)"
     R"({"Weight":20.0,"_k_orig":"Aggregate10","_type":"Aggregate"},)"
     R"({"Weight":30.0,"_k_orig":"Cement1","_type":"Cement"}],"t":null})"},
    {"comma decimals, a field name with _, all five words", plantlib::batch_request_from_ini, "Batch_Request",
     "[Batch_Request]\r\nWater0_Density=0,998\r\nAggregate1_Weight=1200,5\r\nAggregate1_Silo_Major=3\r\n"
     "Admixture99_Delay=2\r\nAddition3_Bin=1\r\nCement2_Temperature=-1,5e1\r\n",
     R"({"materials":[{"Weight":1200.5,"Silo_Major":3,"_k_orig":"Aggregate1","_type":"Aggregate"},)"
     R"({"Bin":1,"_k_orig":"Addition3","_type":"Addition"},{"Delay":2.0,"_k_orig":"Admixture99","_type":"Admixture"},)"
     R"({"Temperature":-15.0,"_k_orig":"Cement2","_type":"Cement"},)"
     R"({"Density":0.998,"_k_orig":"Water0","_type":"Water"}],"t":null})"},
    {"Aggregate01, Aggregate100 and an unknown word stay top-level texts", plantlib::batch_request_from_ini,
     "Batch_Request",
     "[Batch_Request]\r\nAggregate01_Weight=1,5\r\nAggregate100_Weight=2\r\nSand1_Weight=3\r\nAggregate1Weight=4\r\n",
     R"({"Aggregate01_Weight":"1,5","Aggregate100_Weight":"2","Sand1_Weight":"3","Aggregate1Weight":"4",)"
     R"("materials":[],"t":null})"},
    {"a kind without materials keeps prefixed keys as texts", plantlib::order_from_ini, "Order",
     "[Order]\r\nID=4\r\nAggregate1_Weight=1200,5\r\n", R"({"ID":4,"Aggregate1_Weight":"1200,5","t":null})"},
    {"the old spelling Water_Corection is read as Water_Correction", plantlib::batch_request_from_ini,
     "Batch_Request", "[Batch_Request]\r\nWater_Corection=3.5\r\nID=1\r\n",
     R"({"ID":1,"Water_Correction":3.5,"materials":[],"t":null})"},
    {"with both spellings both stay", plantlib::batch_request_from_ini, "Batch_Request",
     "[Batch_Request]\r\nWater_Corection=3,5\r\nWater_Correction=4\r\n",
     R"({"Water_Corection":"3,5","Water_Correction":4.0,"materials":[],"t":null})"},
    {"winter time stamp", plantlib::order_from_ini, "Order", "[Order]\r\nDate=05.03.2024\r\nTime=7:30\r\n",
     R"({"Date":"05.03.2024","Time":"7:30","t":1709620200.0})"},
    {"summer time stamp with seconds", plantlib::order_from_ini, "Order",
     "[Order]\r\nDate=15.07.2024\r\nTime=14:00:05\r\n", R"({"Date":"15.07.2024","Time":"14:00:05","t":1721044805.0})"},
    {"an empty t stays absent beside Date and Time", plantlib::order_from_ini, "Order",
     "[Order]\r\nt=\r\nDate=05.03.2024\r\nTime=7:30\r\n", R"({"t":null,"Date":"05.03.2024","Time":"7:30"})"},
    {"a t of the file wins over Date and Time", plantlib::batch_evidence2_from_ini, "Batch_Evidence2",
     "[Batch_Evidence2]\r\nDate=05.03.2024\r\nTime=7:30\r\nt=12,5\r\n",
     R"({"Date":"05.03.2024","Time":"7:30","t":12.5})"},
    {"no Date: t absent", plantlib::order_from_ini, "Order", "[Order]\r\nTime=7:30\r\n",
     R"({"Time":"7:30","t":null})"},
    {"an empty Time: t absent", plantlib::batch_evidence1_from_ini, "Batch_Evidence1",
     "[Batch_Evidence1]\r\nDate=05.03.2024\r\nTime=\r\n", R"({"Date":"05.03.2024","Time":null,"materials":[],"t":null})"},
    {"empty values are absent, named or not; unknown fields stay texts", plantlib::order_from_ini, "Order",
     "[Order]\r\nComment=\r\nPrice=\r\nExtra=\r\nNote=5\r\nNumber=007\r\n",
     R"({"Comment":null,"Price":null,"Extra":null,"Note":"5","Number":"007","t":null})"},
    {"whole numbers take a sign; reals take a point, an exponent, inf", plantlib::production_start_from_ini,
     "Production_Start", "[Production_Start]\r\nbatch_count=+7\r\nContinuousMode=-0\r\nt=1e3\r\n",
     R"({"batch_count":7,"ContinuousMode":0,"t":1000.0})"},
    {"a recipe without materials, not time-stamped", plantlib::recipe_from_ini, "Recipe",
     "[Recipe]\r\nID=3\r\nName=C 25/30\r\nWarm_Water=1\r\nK_ratio=0,5\r\nDate=05.03.2024\r\nTime=7:30\r\n",
     R"({"ID":3,"Name":"C 25/30","Warm_Water":1,"K_ratio":0.5,"Date":"05.03.2024","Time":"7:30","materials":[]})"},
    {"recipe material fields", plantlib::recipe_from_ini, "Recipe",
     "[Recipe]\r\nCement1_Long_Name=CEM I 42,5 R\r\nCement1_Silo_Minor=2\r\nCement1_Dehydrate=0\r\n",
     R"({"materials":[{"Long_Name":"CEM I 42,5 R","Silo_Minor":2,"Dehydrate":0.0,"_k_orig":"Cement1",)"
     R"("_type":"Cement"}]})"},
    {"continuous evidence", plantlib::continuous_evidence_from_ini, "Continuous_Evidence",
     "[Continuous_Evidence]\r\nTruck_Sequence=4\r\nVolume=8,5\r\nAggregate3_Humidity=4,2\r\n",
     R"({"Truck_Sequence":4,"Volume":8.5,"materials":[{"Humidity":4.2,"_k_orig":"Aggregate3","_type":"Aggregate"}],)"
     R"("t":null})"},
    {"interruption texts stay texts", plantlib::interruption_from_ini, "Interruption",
     "[Interruption]\r\nID=2\r\nbatch_count=5\r\nbatches_sent=1,2,3\r\n",
     R"({"ID":2,"batch_count":5,"batches_sent":"1,2,3"})"},
    {"DEFAULT keys show through after the section's own", plantlib::interruption_from_ini, "Interruption",
     "[DEFAULT]\r\nbatch_count=9\r\nID=1\r\n[Interruption]\r\nID=2\r\n", R"({"ID":2,"batch_count":9})"},
    {"another section name", plantlib::order_from_ini, "Order2", "[Order]\r\nID=1\r\n[Order2]\r\nID=2\r\n",
     R"({"ID":2,"t":null})"},
    {"a missing section is an absent record", plantlib::batch_request_from_ini, "Batch_Request",
     "[Order]\r\nID=1\r\n", "absent"},
};

TEST(ExchangeRead, EachKindFromItsSection) {
    for (const ReadCase& c : READ_CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_json(_read(c.reader, c.section, c.bytes)), c.expected);
    }
}

template <class Error>
void _expect_failure(const std::string& bytes, DocumentReader reader, std::string_view section,
                     const std::vector<std::string>& in_message) {
    TempPlant plant;
    std::string fn = plant.write("exchange.ini", bytes).string();
    NorvConfigParser ini(fn);
    try {
        reader(ini, section);
        ADD_FAILURE() << "read succeeded";
    } catch (const Error& e) {
        EXPECT_THAT(e.what(), HasSubstr(fn));
        for (const std::string& part : in_message) EXPECT_THAT(e.what(), HasSubstr(part));
    }
}

TEST(ExchangeRead, BadValuesFailNamingFileFieldAndValue) {
    using plantlib::DateTimeError;
    using plantlib::FieldValueError;
    _expect_failure<FieldValueError>("[Batch_Request]\r\nAggregate1_Bin=1,5\r\n", plantlib::batch_request_from_ini,
                                     "Batch_Request", {"Aggregate1_Bin", "\"1,5\"", "whole", "[Batch_Request]"});
    _expect_failure<FieldValueError>("[Order]\r\nID=1,5\r\n", plantlib::order_from_ini, "Order",
                                     {"field ID", "\"1,5\"", "whole"});
    _expect_failure<FieldValueError>("[Order]\r\nVolume=8 m3\r\n", plantlib::order_from_ini, "Order",
                                     {"field Volume", "\"8 m3\""});
    _expect_failure<FieldValueError>("[Recipe]\r\nCement1_Weight=1,200,5\r\n", plantlib::recipe_from_ini, "Recipe",
                                     {"Cement1_Weight", "\"1,200,5\""});
    struct DateCase {
        const char* date;
        const char* time;
        const char* pattern;
    } dates[] = {
        {"5.3.2024", "7:30", "DD.MM.YYYY H:mm"},         {"05.03.24", "7:30", "DD.MM.YYYY H:mm"},
        {"2024-03-05", "7:30", "DD.MM.YYYY H:mm"},       {"05.03.2024", "7:30:5", "DD.MM.YYYY H:mm:ss"},
        {"05.03.2024", "7.30", "DD.MM.YYYY H:mm"},       {"31.02.2024", "7:30", "DD.MM.YYYY H:mm"},
        {"05.03.2024", "24:00", "DD.MM.YYYY H:mm"},      {"05.03.2024", "7:30 am", "DD.MM.YYYY H:mm:ss"},
        {"05.03.2024", "007:30", "DD.MM.YYYY H:mm:ss"},
    };
    for (const DateCase& d : dates) {
        SCOPED_TRACE(std::string(d.date) + " " + d.time);
        _expect_failure<DateTimeError>(std::string("[Order]\r\nDate=") + d.date + "\r\nTime=" + d.time + "\r\n",
                                       plantlib::order_from_ini, "Order",
                                       {std::string("\"") + d.date + "\"", std::string("\"") + d.time + "\"", d.pattern});
    }
}

TEST(ExchangeRead, DamagedFilesFailNamingTheFile) {
    TempPlant plant;
    struct Case {
        const char* name;
        const char* bytes;
        const char* in_message;
    } cases[] = {
        {"duplicate key", "[Order]\r\nID=1\r\nID=2\r\n", "duplicate key ID"},
        {"line without a delimiter", "[Order]\r\nID\r\n", "line 2"},
        {"byte without a character", "[Order]\r\nName=\x98\r\n", "0x98"},
        {"a key that is also a material prefix", "[Batch_Request]\r\nAggregate1=x\r\nAggregate1_Weight=1\r\n",
         "Aggregate1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string fn = plant.write("damaged.ini", c.bytes).string();
        try {
            plantlib::read_complete_ini(fn);
            ADD_FAILURE() << "read succeeded";
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr(fn));
            EXPECT_THAT(e.what(), HasSubstr(c.in_message));
        }
    }
}

TEST(ExchangeRead, FileFormsTakeAFileThatCannotBeOpenedAsEmpty) {
    TempPlant plant;
    const FileReader readers[] = {plantlib::recipe_from_ini_f,          plantlib::order_from_ini_f,
                                  plantlib::batch_request_from_ini_f,   plantlib::batch_evidence1_from_ini_f,
                                  plantlib::batch_evidence2_from_ini_f, plantlib::continuous_evidence_from_ini_f,
                                  plantlib::interruption_from_ini_f,    plantlib::production_start_from_ini_f};
    for (FileReader read : readers) {
        EXPECT_EQ(read(plant.path("missing.ini").string(), "Order"), std::nullopt);
        EXPECT_EQ(read(plant.root().string(), "Order"), std::nullopt);
    }
    EXPECT_EQ(_json(plantlib::order_from_ini_f(plant.write("o.ini", "[Order]\r\nID=5\r\n").string())),
              R"({"ID":5,"t":null})");
    EXPECT_EQ(plantlib::read_complete_ini(plant.path("missing.ini").string()), Record::object());
}

TEST(ReadCompleteIni, TakesTheFiveProductionSectionsInItsOwnOrder) {
    TempPlant plant;
    struct Case {
        const char* name;
        const char* bytes;
        const char* expected;
    } cases[] = {
        {"only Order and Batch_Evidence2, the file listing them the other way",
         "[Batch_Evidence2]\r\nTotal=3\r\n[Interruption]\r\nID=1\r\n[Order]\r\nID=7\r\n",
         R"({"Order":{"ID":7,"t":null},"Batch_Evidence2":{"Total":3,"t":null}})"},
        {"all five, and two it leaves alone",
         "[Production_Start]\r\nbatch_count=1\r\n[Batch_Evidence1]\r\nID=1\r\n[Batch_Request]\r\nID=2\r\n"
         "[Continuous_Evidence]\r\nVolume=1\r\n[Recipe]\r\nID=3\r\n[Order]\r\nID=4\r\n[Batch_Evidence2]\r\nID=5\r\n",
         R"({"Order":{"ID":4,"t":null},"Recipe":{"ID":3,"materials":[]},)"
         R"("Batch_Request":{"ID":2,"materials":[],"t":null},"Batch_Evidence1":{"ID":1,"materials":[],"t":null},)"
         R"("Batch_Evidence2":{"ID":5,"t":null}})"},
        {"none", "[Interruption]\r\nID=1\r\n", "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(_json(plantlib::read_complete_ini(plant.write("complete.ini", c.bytes).string())), c.expected);
    }
}

// The steps on their own, where they do more than a reader shows.
TEST(ExchangeSteps, OnTheirOwn) {
    Record d = Record::parse(R"({"b":{"x":"1"},"a":"2","Aggregate1":{"y":"3"}})", nullptr, true, false);
    EXPECT_EQ(_json(plantlib::collect_by_keys(d, {"Aggregate1", "missing", "a", "b"})),
              R"([{"y":"3","_k_orig":"Aggregate1"},{"x":"1","_k_orig":"b"}])");
    EXPECT_EQ(_json(plantlib::collect_by_keys_(d)), R"([{"x":"1","_k_orig":"b"},{"y":"3","_k_orig":"Aggregate1"}])");

    // The first listed prefix wins, and a prefix may itself hold "_".
    Record keys = Record::parse(R"({"A_B_x":"1","A_y":"2","C":"3"})", nullptr, true, false);
    EXPECT_EQ(_json(plantlib::deprefix_dict(keys, {"A_B", "A"})), R"({"A_B":{"x":"1"},"A":{"y":"2"},"C":"3"})");
    EXPECT_EQ(_json(plantlib::deprefix_dict(keys, {"A", "A_B"})), R"({"A":{"B_x":"1","y":"2"},"C":"3"})");

    Record typed = plantlib::retype_dict(Record::parse(R"({"ID":"1","Sub":{"ID":""},"X":""})", nullptr, true, false),
                                         plantlib::order_prototype);
    EXPECT_EQ(_json(typed), R"({"ID":1,"Sub":{"ID":""},"X":null})");

    EXPECT_THROW(plantlib::add_material_types(Record::parse(R"([{"Weight":1.0}])")), plantlib::MaterialEntryError);
    EXPECT_THROW(plantlib::add_material_types(Record::parse(R"([{"_k_orig":"Sand1"}])")), plantlib::MaterialEntryError);
}

}  // namespace
