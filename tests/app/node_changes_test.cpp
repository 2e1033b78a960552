#include "app/node_changes.h"

#include "log_capture.h"

#include <gtest/gtest.h>

using plantlib::Record;
using namespace tevo;

namespace {

Record J(const char* text) { return Record::parse(text); }

TEST(TypedValues, TurnsCommasIntoPointsAndGroupsFieldsByNode) {
    // The quick dialog's order: moistures, then temperatures, then densities.
    Record typed = typed_values({{"AggregateSilo1", "Humidity_Theoretical", "4,5"},
                                 {"WaterSilo1", "Temperature", "12"},
                                 {"WaterSilo2", "Temperature", ""},
                                 {"WaterSilo1", "Density_Current", "1,0,1"},
                                 {"WaterSilo2", "Density_Current", " 0,99 "}});
    EXPECT_EQ(typed.dump(), J(R"({"AggregateSilo1": {"Humidity_Theoretical": "4.5"},
        "WaterSilo1": {"Temperature": "12", "Density_Current": "1.0.1"},
        "WaterSilo2": {"Temperature": "", "Density_Current": " 0.99 "}})")
                                .dump());
}

TEST(FirstInvalid, TakesTheFirstNodeThenItsFirstParameter) {
    struct Case {
        const char* name;
        const char* invalid;
        std::optional<std::pair<std::string, std::string>> expected;
    };
    const Case cases[] = {
        {"nothing refused", "{}", std::nullopt},
        {"node before parameter", R"({"WaterSilo1": {"Density_Current": "x"}, "WaterSilo2": {"Temperature": 99}})",
         std::make_pair("WaterSilo1", "Density_Current")},
        {"upper field of one node", R"({"Mixer1": {"Volume": "", "Horn_Duration": 70}})",
         std::make_pair("Mixer1", "Volume")},
        {"an empty node is skipped", R"({"Mixer1": {}, "Lift1": {"Speed": "a"}})", std::make_pair("Lift1", "Speed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(first_invalid(J(c.invalid)), c.expected);
    }
}

// The limits of a small plant, as the loader builds them from tevo.cfg.
Record small_limits() {
    auto lim = [](const char* min, const char* max, bool nullable, const char* lim_str) {
        return Record{{"min", min}, {"max", max}, {"nullable", nullable}, {"title", ""}, {"_lim_str", lim_str}};
    };
    Record silo = Record::object();
    silo["Humidity_Theoretical"] = lim("0.0", "15.0", false, "(0.0 - 15.0)");
    Record water = Record::object();
    water["Temperature"] = lim("0", "90.0", false, "(0 - 90.0)");
    water["Density_Current"] = lim("0.9", "1.1", false, "(0.9 - 1.1)");
    Record mixer = Record::object();
    mixer["Idle_Duration"] = lim("0", "600", false, "(0 - 600)");
    mixer["Horn_Duration"] = lim("0", "60", true, "(0 - 60, _)");
    mixer["Volume"] = lim("0.5", "6", false, "(0.5 - 6)");
    mixer["Volume"]["_error"] = "limits of Mixer Volume in tevo.cfg cannot be read";
    return Record{{"Aggregate_Silo", silo}, {"Water_Silo", water}, {"Mixer", mixer}};
}

TEST(CheckFields, GivesEachFieldItsReasonAndPointsAtTheFirstRefusedNode) {
    const std::vector<TypedField> fields = {
        {"AggregateSilo1", "Humidity_Theoretical", "4,5"},
        {"AggregateSilo2", "Humidity_Theoretical", "20"},
        {"WaterSilo1", "Temperature", "12"},
        {"WaterSilo2", "Temperature", "abc"},
        {"WaterSilo1", "Density_Current", ""},  // node before box: WaterSilo1 comes first
        {"Mixer1", "Idle_Duration", "1,5"},
        {"Mixer1", "Horn_Duration", ""},
        {"Mixer1", "Volume", "3"},
    };
    FieldsCheck check = check_fields(fields, small_limits());
    EXPECT_EQ(check.reasons, (std::vector<std::string>{"", "out of range (0.0 - 15.0)", "", "not a number",
                                                       "may not be empty", "not a whole number", "",
                                                       "limits of Mixer Volume in tevo.cfg cannot be read"}));
    EXPECT_EQ(check.first_refused, 1u);
    EXPECT_EQ(check.checked.valid.dump(),
              R"({"AggregateSilo1":{"Humidity_Theoretical":4.5},"WaterSilo1":{"Temperature":12.0},)"
              R"("Mixer1":{"Horn_Duration":null}})");

    std::vector<TypedField> water_first(fields.begin() + 2, fields.begin() + 5);
    EXPECT_EQ(check_fields(water_first, small_limits()).first_refused, 2u);  // WaterSilo1's density
    std::vector<TypedField> good(fields.begin(), fields.begin() + 1);
    FieldsCheck passed = check_fields(good, small_limits());
    EXPECT_EQ(passed.first_refused, std::nullopt);
    EXPECT_EQ(passed.reasons, std::vector<std::string>{""});
    EXPECT_EQ(check_fields({}, small_limits()).reasons, std::vector<std::string>{});
}

TEST(StoredValueReasons, MarksWhatOkWouldRefuseAndSaysNothingInTheLog) {
    const std::vector<TypedField> stored = {
        {"AggregateSilo1", "Humidity_Theoretical", "3.5"},
        {"AggregateSilo2", "Humidity_Theoretical", "99.0"},
        {"WaterSilo1", "Density_Current", ""},
        {"Mixer1", "Volume", "2.5"},
        {"Mixer1", "Speed", "7"},  // no limits entry: nothing to say
    };
    testing_support::LogCapture log;
    EXPECT_EQ(stored_value_reasons(stored, small_limits()),
              (std::vector<std::string>{"", "out of range (0.0 - 15.0)", "may not be empty",
                                        "limits of Mixer Volume in tevo.cfg cannot be read", ""}));
    EXPECT_TRUE(log.messages().empty());
}

TEST(ChangedValues, ComparesNumbersByValueAndEmptyOnlyWithEmpty) {
    Record current = J(R"({"Whole": 5, "Real": 5.0, "Empty": null, "Zero": 0, "Other": 1})");
    struct Case {
        const char* name;
        const char* accepted;
        const char* expected_lines;
    };
    const Case cases[] = {
        {"5 stays 5", R"({"Whole": 5})", ""},
        {"5 retyped as 5.0", R"({"Whole": 5.0, "Real": 5})", ""},
        {"empty stays empty", R"({"Empty": null})", ""},
        {"a number cleared", R"({"Whole": null})", "changed Whole from 5 to empty|"},
        {"empty filled", R"({"Empty": 0})", "changed Empty from empty to 0|"},
        {"zero is no empty value", R"({"Zero": null})", "changed Zero from 0 to empty|"},
        {"a name the node lacks", R"({"New": 2.5, "Missing": null})", "changed New from empty to 2.5|"},
        {"row order kept", R"({"Other": 2, "Whole": 4.5})", "changed Other from 1 to 2|changed Whole from 5 to 4.5|"},
        {"a real keeps its point", R"({"Whole": 6.0})", "changed Whole from 5 to 6.0|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string lines;
        for (const Change& change : changed_values(current, J(c.accepted))) lines += change_text(change) + "|";
        EXPECT_EQ(lines, c.expected_lines);
    }
    EXPECT_EQ(changed_values(Record::object(), J(R"({"A": 1, "B": null})")).size(), 1u);
}

TEST(WithChanges, BuildsANewSetAndLeavesTheOldOneAlone) {
    const Record params = J(R"({"AggregateSilo1": {"Humidity_Theoretical": 3.0, "Silo_Minor": 1},
        "Mixer1": {}, "WaterSilo1": {"Temperature": 12}})");
    const Record before = params;
    Record changed = with_changes(params, "AggregateSilo1", changed_values(params["AggregateSilo1"],
                                                                          J(R"({"Humidity_Theoretical": 4.5})")));
    EXPECT_EQ(params, before);
    // The node keeps its other values and its place; a node with an empty map drops out.
    EXPECT_EQ(changed.dump(), J(R"({"AggregateSilo1": {"Humidity_Theoretical": 4.5, "Silo_Minor": 1},
        "WaterSilo1": {"Temperature": 12}})")
                                  .dump());

    Record added = with_changes(params, "Lift1", {{"Speed", Record(), Record(2)}});
    EXPECT_EQ(added["Lift1"].dump(), R"({"Speed":2})");
    EXPECT_EQ(added.size(), 3u);

    Record from_nothing = with_changes(Record(), "Mixer1", {{"Volume", Record(), Record(nullptr)}});
    EXPECT_EQ(from_nothing.dump(), R"({"Mixer1":{"Volume":null}})");
}

TEST(WithValues, MergesEveryNodeOfTheQuickDialog) {
    const Record params = J(R"({"AggregateSilo1": {"Humidity_Theoretical": 3.0, "Silo_Minor": 1},
        "WaterSilo1": {"Temperature": 12, "Density_Current": 1.0}})");
    Record merged = with_values(params, J(R"({"AggregateSilo1": {"Humidity_Theoretical": 6.5},
        "WaterSilo1": {"Temperature": 15, "Density_Current": 1.0}, "WaterSilo2": {"Temperature": null}})"));
    EXPECT_EQ(merged.dump(), J(R"({"AggregateSilo1": {"Humidity_Theoretical": 6.5, "Silo_Minor": 1},
        "WaterSilo1": {"Temperature": 15, "Density_Current": 1.0}, "WaterSilo2": {"Temperature": null}})")
                                 .dump());
    EXPECT_EQ(params["AggregateSilo1"]["Humidity_Theoretical"], 3.0);
}

TEST(NodeValues, CopiesTheNodeOrGivesAnEmptyMap) {
    const Record params = J(R"({"Mixer1": {"Volume": 2.5}})");
    EXPECT_EQ(node_values(params, "Mixer1").dump(), R"({"Volume":2.5})");
    EXPECT_EQ(node_values(params, "Lift1").dump(), "{}");
    EXPECT_EQ(node_values(Record(), "Lift1").dump(), "{}");
}

TEST(SaveStatusText, SaysOnlyThatTheLastSaveFailedAndWhy) {
    EXPECT_EQ(save_status_text(true, "stale text"), "");
    EXPECT_EQ(save_status_text(false, "std::runtime_error: cannot write parameters.ini\nwhich was caused by:\nx"),
              "saving failed: cannot write parameters.ini");
    EXPECT_EQ(save_status_text(false, "std::filesystem::filesystem_error: filesystem error: cannot copy file: "
                                      "Permission denied [set/parameters.ini]"),
              "saving failed: filesystem error: cannot copy file: Permission denied [set/parameters.ini]");
    EXPECT_EQ(save_status_text(false, "disk full: no space left"), "saving failed: disk full: no space left");
    EXPECT_EQ(save_status_text(false, ""), "saving failed: unknown failure");
}

// The values a failed save left unwritten are named after the reason, and the save that writes
// them names them once more.
TEST(SaveStatusText, NamesTheValuesAFailedSaveLeftAndTheSaveThatWroteThem) {
    tevo::SaveReport failed;
    failed.last_ok = false;
    failed.last_error = "std::runtime_error: parameters.ini: read-only";
    failed.unsaved = J(R"({"AggregateSilo1": {"Humidity_Theoretical": 6.5}, "WaterSilo1": {"Temperature": 20}})");
    EXPECT_EQ(save_status_text(failed),
              "saving failed: parameters.ini: read-only; not saved: AggregateSilo1.Humidity_Theoretical, "
              "WaterSilo1.Temperature");
    tevo::SaveReport rescued;
    rescued.rescued = {"AggregateSilo1.Humidity_Theoretical"};
    EXPECT_EQ(save_status_text(rescued), "saved now: AggregateSilo1.Humidity_Theoretical");
    EXPECT_EQ(save_status_text(tevo::SaveReport()), "");
}

}  // namespace
