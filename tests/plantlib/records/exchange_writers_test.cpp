// Exchange records written and read back: the record family's texts and "_" rule against the
// general family's, the file they leave, and every record kind through its writer and reader.
#include "plantlib/records/exchange_records.h"

#include "plantlib/records/ini_writers.h"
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

Record _parse(const char* json) { return Record::parse(json, nullptr, true, false); }

std::string _json(const Record& r) { return plantlib::json_text(r, plantlib::JsonForm::plain); }

// Keys sorted at every level, whole and real numbers kept apart (5 is not 5.0).
std::string _sorted(const Record& r) { return plantlib::json_text(r, plantlib::JsonForm::route); }

const char* const MIXED = R"({"Flag":true,"Off":false,"_note":"derived","None":null,"N":7,"X":5.0,"S":"a;b",)"
                          R"("materials":[{"Weight":1.5,"On":true,"_k_orig":"Aggregate1","_type":"Aggregate"}]})";

TEST(WriterFamilies, TruthValuesAndUnderscoreFieldsDiffer) {
    struct Case {
        const char* name;
        void (*write)(const Record&, NorvConfigParser&);
        const char* section_text;
    } cases[] = {
        {"record family", [](const Record& r, NorvConfigParser& ini) { plantlib::generic_to_ini(r, ini, "S"); },
         "[S]\nFlag=True\nOff=False\n_note=derived\nNone=\nN=7\nX=5.0\nS=a;b\nAggregate1_Weight=1.5\n"
         "Aggregate1_On=True\n\n"},
        {"general family, nested",
         [](const Record& r, NorvConfigParser& ini) { plantlib::nested_dict_to_ini(r, ini, "S"); },
         "[S]\nFlag=1\nOff=0\nNone=\nN=7\nX=5.0\nS=a;b\nAggregate1_Weight=1.5\nAggregate1_On=1\n\n"},
        {"general family, flat with a prefix",
         [](const Record& r, NorvConfigParser& ini) {
             Record flat = r;
             flat.erase("materials");
             plantlib::dict_to_ini(flat, ini, "S", "P");
         },
         "[S]\nP_Flag=1\nP_Off=0\nP_None=\nP_N=7\nP_X=5.0\nP_S=a;b\n\n"},
        {"record family, one material entry",
         [](const Record& r, NorvConfigParser& ini) { plantlib::exchange::dict_to_ini(r["materials"][0], ini, "S"); },
         "[S]\nAggregate1_Weight=1.5\nAggregate1_On=True\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NorvConfigParser ini;
        c.write(_parse(MIXED), ini);
        EXPECT_EQ(ini.to_bytes(), testing_support::host_lines(c.section_text));
    }
}

TEST(WriterFamilies, BothRefuseAMaterialEntryWithoutItsPrefix) {
    Record r = _parse(R"({"ID":1,"materials":[{"Weight":1.5}]})");
    NorvConfigParser ini;
    EXPECT_THROW(plantlib::generic_to_ini(r, ini, "S"), plantlib::MaterialEntryError);
    EXPECT_THROW(plantlib::nested_dict_to_ini(r, ini, "S"), plantlib::IniWriterError);
    EXPECT_THROW(plantlib::generic_to_ini(_parse(R"({"materials":[3]})"), ini, "S"), plantlib::MaterialEntryError);
    EXPECT_THROW(plantlib::generic_to_ini(_parse(R"({"Map":{"a":1}})"), ini, "S"), plantlib::ExchangeRecordError);
    EXPECT_THROW(plantlib::nested_dict_to_ini(_parse(R"({"Map":{"a":1}})"), ini, "S"), plantlib::IniWriterError);
}

// What another plant program wrote around the record stays; comments and blank lines do not.
TEST(WriterFamilies, FileFormsKeepTheRestOfTheFile) {
    const char* const BEFORE = "; written by the dispatcher\r\n[Other]\r\nA=1\r\n\r\n[Order]\r\nUser=Jana\r\nID=1\r\n";
    struct Case {
        const char* name;
        void (*write)(const Record&, const std::string&);
        const char* after;
    } cases[] = {
        {"record family", [](const Record& r, const std::string& fn) { plantlib::order_to_ini_f(r, fn); },
         "[Other]\nA=1\n\n[Order]\nUser=Jana\nID=2\nDone=True\n\n"},
        {"general family, flat", [](const Record& r, const std::string& fn) { plantlib::dict_to_ini_f(r, fn, "Order"); },
         "[Other]\nA=1\n\n[Order]\nUser=Jana\nID=2\nDone=1\n\n"},
        {"general family, nested",
         [](const Record& r, const std::string& fn) { plantlib::nested_dict_to_ini_f(r, fn, "Order"); },
         "[Other]\nA=1\n\n[Order]\nUser=Jana\nID=2\nDone=1\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempPlant plant;
        fs::path fn = plant.write("man_ctr/order.ini", BEFORE);
        c.write(_parse(R"({"ID":2,"Done":true})"), fn.string());
        EXPECT_EQ(plant.read("man_ctr/order.ini"), testing_support::host_lines(c.after));
        EXPECT_EQ(std::distance(fs::directory_iterator(fn.parent_path()), fs::directory_iterator()), 1)
            << "no sibling left behind";
        c.write(_parse(R"({"ID":3})"), plant.path("man_ctr/new.ini").string());
        EXPECT_THAT(plant.read("man_ctr/new.ini"), HasSubstr(testing_support::host_lines("[Order]\nID=3\n")));
    }
}

TEST(WriterFamilies, AFailedWriteLeavesTheFileAsItWas) {
    TempPlant plant;
    const char* const BEFORE = "[Order]\r\nID=1\r\n";
    fs::path fn = plant.write("order.ini", BEFORE);
    EXPECT_THROW(plantlib::order_to_ini_f(_parse(R"({"Name":"\u4e2d"})"), fn.string()), plantlib::EncodeError);
    EXPECT_THROW(plantlib::nested_dict_to_ini_f(_parse(R"({"Name":"\u4e2d"})"), fn.string(), "Order"),
                 plantlib::EncodeError);
    EXPECT_THROW(plantlib::order_to_ini_f(_parse(R"({"materials":[{}]})"), fn.string()), plantlib::MaterialEntryError);
    EXPECT_EQ(plant.read("order.ini"), BEFORE);
    fs::path damaged = plant.write("damaged.ini", "[Order]\r\nID=1\r\nID=2\r\n");
    EXPECT_THROW(plantlib::order_to_ini_f(_parse(R"({"ID":3})"), damaged.string()), plantlib::DuplicateKeyError);
    EXPECT_EQ(plant.read("damaged.ini"), "[Order]\r\nID=1\r\nID=2\r\n");
}

struct RoundTrip {
    const char* kind;
    const char* section;
    void (*write)(const Record&, const std::string&, std::string_view);
    std::optional<Record> (*read)(const std::string&, std::string_view);
    const char* record;  // as its reader gives it
};

const RoundTrip ROUND_TRIPS[] = {
    {"recipe", "Recipe", plantlib::recipe_to_ini_f, plantlib::recipe_from_ini_f,
     R"({"ID":3,"Number":"R-7","Name":"C 25/30 XC2 Ž","Comment":null,"K_ratio":0.5,"Mixing_Duration":45.0,)"
     R"("Warm_Water":0,"Extra":"kept","materials":[{"ID":1,"Bin":1,"Silo_Major":2,"Silo_Minor":0,)"
     R"("Name":"Sand","Long_Name":"Sand 0/4","Weight":812.5,"Delay":0.0,"Internal_Humidity":1.25,)"
     R"("Dehydrate":0.0,"_k_orig":"Aggregate1","_type":"Aggregate"},{"Weight":300.0,"_k_orig":"Cement1",)"
     R"("_type":"Cement"}]})"},
    {"order", "Order", plantlib::order_to_ini_f, plantlib::order_from_ini_f,
     R"({"ID":12,"Date":"05.03.2024","Time":"7:30","Price":1999.9,"Number":"0012","Volume":8.0,"User":"jana",)"
     R"("Comment":null,"ContinuousMode":0,"t":1709620200.0})"},
    {"batch request", "Batch_Request", plantlib::batch_request_to_ini_f, plantlib::batch_request_from_ini_f,
     R"({"ID":12,"Date":"15.07.2024","Time":"14:00:05","Batch_Moisture":0.5,"Sequence":2,"Total":4,)"
     R"("Water_Correction":-3.5,"Consistency_Target":1e-05,"materials":[{"Bin":2,"Weight":1200.5,)"
     R"("Humidity":4.5,"Temperature":null,"_k_orig":"Aggregate2","_type":"Aggregate"},{"Weight":50.0,)"
     R"("Density":1.05,"_k_orig":"Admixture1","_type":"Admixture"},{"Weight":150.0,"_k_orig":"Water0",)"
     R"("_type":"Water"}],"t":1721044805.0})"},
    {"batch evidence 1", "Batch_Evidence1", plantlib::batch_evidence1_to_ini_f, plantlib::batch_evidence1_from_ini_f,
     R"({"ID":12,"Date":"05.03.2024","Time":"7:30","ProductionMode":"auto","materials":[{"ID":1,"Weight":801.0,)"
     R"("Humidity":4.0,"_k_orig":"Addition3","_type":"Addition"}],"t":1709620200.0})"},
    {"batch evidence 2", "Batch_Evidence2", plantlib::batch_evidence2_to_ini_f, plantlib::batch_evidence2_from_ini_f,
     R"({"Total":4,"Volume":2.0,"Consistency":120.0,"Water_AdditionalKg":1.5,"ID":12,"t":null})"},
    {"continuous evidence", "Continuous_Evidence", plantlib::generic_to_ini_f, plantlib::continuous_evidence_from_ini_f,
     R"({"Volume":8.5,"Truck_Sequence":3,"materials":[{"Weight":1.0,"_k_orig":"Cement99","_type":"Cement"}],)"
     R"("t":1721044805.0})"},
    {"interruption", "Interruption", plantlib::interruption_to_ini_f, plantlib::interruption_from_ini_f,
     R"({"ID":5,"batch_count":3,"batches_sent":"1,2,3","batches_dosed":"1,2","batches_completed":null})"},
    {"production start", "Production_Start", plantlib::production_start_to_ini_f,
     plantlib::production_start_from_ini_f, R"({"t":1709620200.5,"batch_count":1,"ContinuousMode":1})"},
};

TEST(ExchangeRoundTrip, EveryKindReadsBackAsWritten) {
    for (const RoundTrip& c : ROUND_TRIPS) {
        SCOPED_TRACE(c.kind);
        TempPlant plant;
        std::string fn = plant.path("exchange.ini").string();
        Record r = _parse(c.record);
        c.write(r, fn, c.section);
        std::optional<Record> back = c.read(fn, c.section);
        ASSERT_TRUE(back);
        // The file holds "t" where the record had it, before or after the material keys; the
        // reader puts the materials last. The values are what was written.
        EXPECT_EQ(_sorted(*back), _sorted(r));
        // One more turn changes nothing, order included, and leaves other kinds in place.
        plantlib::order_to_ini_f(_parse(R"({"ID":99})"), fn);
        c.write(*back, fn, c.section);
        EXPECT_EQ(_json(*c.read(fn, c.section)), _json(*back));
        EXPECT_EQ(_json(*plantlib::order_from_ini_f(fn, "Order")),
                  c.section == std::string("Order") ? _json(*back) : R"({"ID":99,"t":null})");
    }
}

}  // namespace
