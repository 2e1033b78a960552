// The limits file as tevo reads it, and the check of typed values against it, with the exact
// warnings an operator's log shows.
#include "app/limits.h"

#include "log_capture.h"
#include "plantlib/plant/captions.h"
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using plantlib::Record;
using tevo::LimitsTable;
using tevo::validate_params;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::LogCapture;
using testing_support::TempPlant;

namespace {

const char* const CFG =
    "; limits of the test plant\r\n"
    "[Main]\r\n"
    "Aggregate=1\r\n"
    "[Aggregate_Silo]\r\n"
    "Whole=0;100\r\n"
    "Real=0;100.0\r\n"
    "Nullable=0;10;_\r\n"
    "NotNullable=0;10\r\n"
    "BlankThird=0;10;_ ;\r\n"
    "LetterX=0;10;x\r\n"
    "Extra=0;10;_;ignored\r\n"
    "Negative=-5;5\r\n"
    "Spaced= 1 ; 9 \r\n"
    "[Mixer]\r\n"
    "Volume=0.5;6\r\n"
    "Horn_Duration=0;60;_\r\n";

class Limits : public testing::Test {
protected:
    void SetUp() override {
        plantlib::captions::init(plant_.write("tevo.ini", "[Captions]\r\nVolume=Objem [m3]\r\nWhole=Cel\xE9 \xE8\xEDslo\r\n"));
        table_ = tevo::_load_all_limits_and_orders(plant_.write("tevo.cfg", CFG).string());
    }
    void TearDown() override { plantlib::captions::init(plant_.path("none.ini")); }

    TempPlant plant_;
    LimitsTable table_;
};

Record _lim(const char* min, const char* max, bool nullable, const char* title, const char* lim_str) {
    return Record{{"min", min}, {"max", max}, {"nullable", nullable}, {"title", title}, {"_lim_str", lim_str}};
}

TEST_F(Limits, LoadsEverySectionButMainInFileOrder) {
    ASSERT_EQ(table_.order_by_sec.size(), 2u);
    EXPECT_FALSE(table_.limits_by_sec.contains("Main"));
    EXPECT_EQ(table_.order_by_sec.at("Mixer"), Record({"Volume", "Horn_Duration"}));
    EXPECT_EQ(table_.order_by_sec.at("Aggregate_Silo"),
              Record({"Whole", "Real", "Nullable", "NotNullable", "BlankThird", "LetterX", "Extra", "Negative",
                      "Spaced"}));
    const Record& mixer = table_.limits_by_sec.at("Mixer");
    EXPECT_EQ(mixer.at("Volume"), _lim("0.5", "6", false, "Objem [m3]", "(0.5 - 6)"));
    EXPECT_EQ(mixer.at("Horn_Duration"), _lim("0", "60", true, "Horn_Duration", "(0 - 60, _)"));
    const Record& silo = table_.limits_by_sec.at("Aggregate_Silo");
    EXPECT_EQ(silo.at("Whole").at("title"), "Celé číslo");  // the caption file is Windows-1250
    EXPECT_EQ(silo.at("BlankThird").at("nullable"), false);
    EXPECT_EQ(silo.at("LetterX").at("nullable"), false);
    EXPECT_EQ(silo.at("Extra"), _lim("0", "10", true, "Extra", "(0 - 10, _)"));
    EXPECT_EQ(silo.at("Spaced"), _lim("1 ", " 9", false, "Spaced", "(1  -  9)"));  // bounds as written
}

TEST(LimitsLoad, NoFileGivesEmptyTables) {
    TempPlant plant;
    for (const std::optional<std::string>& fn :
         {std::optional<std::string>(), std::optional<std::string>(plant.path("missing.cfg").string())}) {
        LimitsTable t = tevo::_load_all_limits_and_orders(fn);
        EXPECT_EQ(t.limits_by_sec, Record::object());
        EXPECT_EQ(t.order_by_sec, Record::object());
    }
}

// A typo in a limit must not lift it: the row stays, the entry is an ERROR naming file,
// section, key and line, and every value for the parameter is refused with the reason.
TEST(LimitsLoad, MalformedEntriesAreErrorsAndRefuseEveryValue) {
    TempPlant plant;
    std::string fn = plant.write("tevo.cfg",
                                 "[Water_Silo]\n"
                                 "One_Field=5\n"
                                 "Empty=\n"
                                 "Words=low;high\n"
                                 "Exponent=0;1e3\n"
                                 "Half_Real=0.0;abc\n"
                                 "Not_A_Number=0.0;nan\n"
                                 "Temperature=0.0;60.0\n"
                                 "[Aggregate_Silo]\n"
                                 "Humidity_Theoretical=0.0;15,0\n")
                         .string();
    LogCapture log;
    LimitsTable t = tevo::_load_all_limits_and_orders(fn);
    EXPECT_EQ(t.order_by_sec.at("Water_Silo"),
              Record({"One_Field", "Empty", "Words", "Exponent", "Half_Real", "Not_A_Number", "Temperature"}));
    EXPECT_EQ(t.order_by_sec.at("Aggregate_Silo"), Record({"Humidity_Theoretical"}));
    const std::string unreadable = "limits of Aggregate_Silo Humidity_Theoretical in " + fn + " cannot be read";
    EXPECT_EQ(t.limits_by_sec.at("Aggregate_Silo").at("Humidity_Theoretical"),
              Record({{"min", "0.0"}, {"max", "15,0"}, {"nullable", false}, {"title", "Humidity_Theoretical"},
                      {"_lim_str", "(0.0 - 15,0)"}, {"_error", unreadable}}));
    EXPECT_FALSE(t.limits_by_sec.at("Water_Silo").at("Temperature").contains("_error"));

    std::vector<std::string> lines = log.messages();
    ASSERT_EQ(lines.size(), 7u);
    const char* keys[] = {"One_Field", "Empty", "Words", "Exponent", "Half_Real", "Not_A_Number"};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(keys[i]);
        EXPECT_THAT(lines[i], testing::StartsWith("ERROR: limits of Water_Silo " + std::string(keys[i]) + " in " +
                                                  fn + " cannot be read: line " + std::to_string(i + 2) + ": "));
    }
    EXPECT_EQ(lines[6], "ERROR: " + unreadable +
                            ": line 10: \"0.0;15,0\", the upper bound \"15,0\" is no real number; every value for it "
                            "is refused");

    for (const char* typed : {"99", "7", "", "abc"}) {
        SCOPED_TRACE(typed);
        LogCapture refusals;
        tevo::Validation v =
            validate_params(Record{{"AggregateSilo1", {{"Humidity_Theoretical", typed}}}}, t.limits_by_sec);
        EXPECT_EQ(v.valid, Record::object());
        EXPECT_EQ(v.invalid, Record({{"AggregateSilo1", {{"Humidity_Theoretical", typed}}}}));
        EXPECT_EQ(v.reasons, Record({{"AggregateSilo1", {{"Humidity_Theoretical", unreadable}}}}));
        EXPECT_EQ(refusals.messages(),
                  std::vector<std::string>{"WARNING: AggregateSilo1: Humidity_Theoretical: \"" + std::string(typed) +
                                           "\" refused, " + unreadable});
    }
}

struct ValidationCase {
    const char* name;
    const char* k;
    const char* kk;
    const char* text;
    bool valid;
    Record value;
    std::vector<std::string> warnings;
    const char* reason = "";  // beside the field when refused
};

const std::string W = "WARNING: ";

const std::vector<ValidationCase> VALIDATION_CASES = {
    {"whole", "AggregateSilo1", "Whole", "50", true, 50, {}},
    {"whole lower bound", "AggregateSilo1", "Whole", "0", true, 0, {}},
    {"whole upper bound", "AggregateSilo1", "Whole", "100", true, 100, {}},
    {"whole with blanks and sign", "AggregateSilo1", "Whole", " +7 ", true, 7, {}},
    {"decimal text for a whole", "AggregateSilo1", "Whole", "2.5", false, "2.5",
     {W + "AggregateSilo1: Whole: unable to convert \"2.5\" to int"}, "not a whole number"},
    {"above a whole range", "AggregateSilo1", "Whole", "150", false, 150,
     {W + "AggregateSilo1: Whole: \"150\" out of range (0 - 100)"}, "out of range (0 - 100)"},
    {"below a whole range", "AggregateSilo1", "Whole", "-1", false, -1,
     {W + "AggregateSilo1: Whole: \"-1\" out of range (0 - 100)"}, "out of range (0 - 100)"},
    {"empty whole", "AggregateSilo1", "Whole", "", false, "",
     {W + "AggregateSilo1: Whole: unable to convert \"\" to int"}, "may not be empty"},
    {"whole text for a real", "AggregateSilo1", "Real", "5", true, 5.0, {}},
    {"exponent real", "AggregateSilo1", "Real", "1e1", true, 10.0, {}},
    {"negative zero real", "AggregateSilo1", "Real", "-0", true, 0.0, {}},
    {"negative zero real with a point", "AggregateSilo1", "Real", "-0.0", true, 0.0, {}},
    {"above a real range", "AggregateSilo1", "Real", "100.5", false, 100.5,
     {W + "AggregateSilo1: Real: \"100.5\" out of range (0 - 100.0)"}, "out of range (0 - 100.0)"},
    {"word for a real", "AggregateSilo1", "Real", "abc", false, "abc",
     {W + "AggregateSilo1: Real: unable to convert \"abc\" to float"}, "not a number"},
    {"decimal comma left over", "AggregateSilo1", "Real", "4,5", false, "4,5",
     {W + "AggregateSilo1: Real: unable to convert \"4,5\" to float"}, "not a number"},
    {"not a number", "AggregateSilo1", "Real", "nan", false, "nan",
     {W + "AggregateSilo1: Real: unable to convert \"nan\" to float"}, "not a number"},
    {"infinity", "AggregateSilo1", "Real", "inf", false, "inf",
     {W + "AggregateSilo1: Real: unable to convert \"inf\" to float"}, "not a number"},
    {"nullable empty", "AggregateSilo1", "Nullable", "", true, nullptr, {}},
    {"nullable filled", "AggregateSilo1", "Nullable", "3", true, 3, {}},
    {"nullable blanks are no empty value", "AggregateSilo1", "Nullable", " ", false, " ",
     {W + "AggregateSilo1: Nullable: unable to convert \" \" to int"}, "not a whole number"},
    {"not nullable empty", "AggregateSilo1", "NotNullable", "", false, "",
     {W + "AggregateSilo1: NotNullable: unable to convert \"\" to int"}, "may not be empty"},
    {"third field underscore and blank", "AggregateSilo1", "BlankThird", "", false, "",
     {W + "AggregateSilo1: BlankThird: unable to convert \"\" to int"}, "may not be empty"},
    {"third field x", "AggregateSilo1", "LetterX", "", false, "",
     {W + "AggregateSilo1: LetterX: unable to convert \"\" to int"}, "may not be empty"},
    {"negative bound", "AggregateSilo2", "Negative", "-5", true, -5, {}},
    {"bounds with blanks", "AggregateSilo2", "Spaced", "10", false, 10,
     {W + "AggregateSilo2: Spaced: \"10\" out of range (1  -  9)"}, "out of range (1  -  9)"},
    {"a real bound makes the mixer volume real", "Mixer2", "Volume", "6", true, 6.0, {}},
    {"missing name, whole", "AggregateSilo1", "Unknown", "7", true, 7,
     {W + "AggregateSilo1: Unknown: not in tevo.cfg, skipping range check"}},
    {"missing name, real", "AggregateSilo1", "Unknown", "7.5", true, 7.5,
     {W + "AggregateSilo1: Unknown: not in tevo.cfg, skipping range check"}},
    {"missing name, empty", "AggregateSilo1", "Unknown", "", true, nullptr,
     {W + "AggregateSilo1: Unknown: not in tevo.cfg, skipping range check"}},
    {"missing name, word", "AggregateSilo1", "Unknown", "x", false, "x",
     {W + "AggregateSilo1: Unknown: not in tevo.cfg, skipping range check",
      W + "AggregateSilo1: Unknown: unable to convert \"x\" to int"}, "not a whole number"},
    {"class without a section", "CementSilo1", "Whole", "1000", true, 1000,
     {W + "CementSilo1: Whole: not in tevo.cfg, skipping range check"}},
    {"key without a section", "TruckChangeHorn", "Duration", "2.0", true, 2.0,
     {W + "TruckChangeHorn: Duration: not in tevo.cfg, skipping range check"}},
};

TEST_F(Limits, ValidatesEachValueByItsLimits) {
    for (const ValidationCase& c : VALIDATION_CASES) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        tevo::Validation v = validate_params(Record{{c.k, {{c.kk, c.text}}}}, table_.limits_by_sec);
        const Record& hit = c.valid ? v.valid : v.invalid;
        const Record& miss = c.valid ? v.invalid : v.valid;
        EXPECT_EQ(miss, Record::object());
        ASSERT_TRUE(hit.contains(c.k) && hit.at(c.k).contains(c.kk)) << hit.dump();
        const Record& got = hit.at(c.k).at(c.kk);
        EXPECT_EQ(got.type(), c.value.type()) << got.dump();  // 5.0 must not come back as 5
        EXPECT_EQ(got, c.value);
        EXPECT_EQ(got.dump(), c.value.dump());  // -0.0 equals 0.0 but is written with its sign
        EXPECT_EQ(log.messages(), c.warnings);
        EXPECT_EQ(v.reasons, c.valid ? Record::object() : Record({{c.k, {{c.kk, c.reason}}}}));
        EXPECT_EQ(tevo::refusal_reason(c.k, c.kk, c.text, table_.limits_by_sec), c.reason);
    }
}

TEST_F(Limits, ResultsKeepTheInputOrderAndOnlyNodesWithEntries) {
    Record typed = Record::object();
    typed["Mixer1"] = {{"Volume", "9"}, {"Horn_Duration", ""}};
    typed["AggregateSilo2"] = Record::object();
    typed["AggregateSilo1"] = {{"Real", "4.5"}, {"Whole", "x"}, {"Nullable", "2"}};
    LogCapture log;
    tevo::Validation v = validate_params(typed, table_.limits_by_sec);
    EXPECT_EQ(v.valid.dump(), R"x({"Mixer1":{"Horn_Duration":null},"AggregateSilo1":{"Real":4.5,"Nullable":2}})x");
    EXPECT_EQ(v.invalid.dump(), R"x({"Mixer1":{"Volume":9.0},"AggregateSilo1":{"Whole":"x"}})x");
}

// The reasons speak the plant's language where its captions have the words, plain English where
// they do not, and the range is the one beside the field.
TEST_F(Limits, ReasonsComeFromTheCaptionsWhereTheyExist) {
    plantlib::captions::init(plant_.write("reasons.ini", "[Captions]\r\nOut_Of_Range=mimo rozsah\r\n"
                                                         "Not_A_Number=nen\xed \xe8\xedslo\r\nMay_Not_Be_Empty=\r\n"));
    EXPECT_EQ(tevo::refusal_reason("Mixer1", "Volume", "9", table_.limits_by_sec), "mimo rozsah (0.5 - 6)");
    EXPECT_EQ(tevo::refusal_reason("Mixer1", "Volume", "x", table_.limits_by_sec), "není číslo");
    EXPECT_EQ(tevo::refusal_reason("Mixer1", "Horn_Duration", "1.5", table_.limits_by_sec), "not a whole number");
    // An empty caption would make the refusal silent: the plain words stand in.
    EXPECT_EQ(tevo::refusal_reason("Mixer1", "Volume", "", table_.limits_by_sec), "may not be empty");
    EXPECT_EQ(tevo::refusal_reason("Mixer1", "Volume", "6", table_.limits_by_sec), "");
    EXPECT_EQ(tevo::refusal_reason("CementSilo1", "Anything", "12", table_.limits_by_sec), "");

    EXPECT_EQ(tevo::limits_text("Mixer2", "Horn_Duration", table_.limits_by_sec), "(0 - 60, _)");
    EXPECT_EQ(tevo::limits_text("Mixer2", "Speed", table_.limits_by_sec), "");
    EXPECT_EQ(tevo::limits_text("CementSilo1", "Whole", table_.limits_by_sec), "");
}

}  // namespace
