#include "plantlib/records/dict_helpers.h"
#include "plantlib/records/file_helpers.h"

#include "temp_plant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

using plantlib::merge_deep;
using plantlib::Record;

namespace {

Record J(const char* text) { return Record::parse(text); }

TEST(MergeDeep, MergesByPathKeepingFirstPositions) {
    struct Case {
        const char* name;
        std::vector<Record> inputs;
        const char* expected;
    };
    const Case cases[] = {
        {"later wins, first position kept",
         {J(R"({"A": {"x": 1, "y": 2}, "B": {"z": 3}})"), J(R"({"B": {"w": 4}, "A": {"y": 20}, "C": {"v": 5}})")},
         R"({"A": {"x": 1, "y": 20}, "B": {"z": 3, "w": 4}, "C": {"v": 5}})"},
        {"lists are leaves", {J(R"({"a": [1, 2, 3]})"), J(R"({"a": [9]})")}, R"({"a": [9]})"},
        {"absent overwrites", {J(R"({"a": {"b": 1}})"), J(R"({"a": {"b": null}})")}, R"({"a": {"b": null}})"},
        {"a leaf replaces a map", {J(R"({"a": {"b": 1}})"), J(R"({"a": 7})")}, R"({"a": 7})"},
        {"empty maps vanish at any depth", {J(R"({"a": {}, "b": {"c": {}}, "d": 1})"), J(R"({"e": {}})")},
         R"({"d": 1})"},
        {"an empty map leaves what is there", {J(R"({"a": {"b": 1}})"), J(R"({"a": {}})")}, R"({"a": {"b": 1}})"},
        {"a map of empty maps has no leaves to set", {J(R"({"a": 1})"), J(R"({"a": {"b": {}}})")}, R"({"a": 1})"},
        {"no inputs", {}, "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const Record*> ptrs;
        for (const Record& r : c.inputs) ptrs.push_back(&r);
        Record merged = merge_deep(ptrs);
        EXPECT_EQ(merged.dump(), J(c.expected).dump());
    }
}

TEST(MergeDeep, LeavesItsInputsUnchangedAndRefusesAMapOverALeaf) {
    const Record a = J(R"({"N": {"p": 1}})");
    const Record b = J(R"({"N": {"q": 2}})");
    Record merged = merge_deep(a, b);
    merged["N"]["p"] = 99;
    EXPECT_EQ(a, J(R"({"N": {"p": 1}})"));
    EXPECT_EQ(b, J(R"({"N": {"q": 2}})"));
    EXPECT_THROW(merge_deep(J(R"({"a": 1})"), J(R"({"a": {"b": 2}})")), plantlib::MergeError);
    EXPECT_THROW(merge_deep(J("[1]")), std::invalid_argument);
}

TEST(TryFile, TakesTheFirstRegularFileFollowingLinksAndSkippingFolders) {
    if (!testing_support::can_make_links()) GTEST_SKIP() << "this system's runtime cannot make symbolic links";
    testing_support::TempPlant plant;
    plant.mkdir("set/base.ini");
    plant.write("set/base/base.ini", "");
    plant.write("real.ini", "");
    std::filesystem::create_symlink(plant.path("real.ini"), plant.path("link.ini"));
    std::filesystem::create_symlink(plant.path("set"), plant.path("folder-link"));
    auto p = [&](const char* rel) { return plant.path(rel).string(); };
    EXPECT_EQ(plantlib::try_file({p("set/base.ini"), p("set/base/base.ini")}), p("set/base/base.ini"));
    EXPECT_EQ(plantlib::try_file({p("missing"), p("folder-link"), p("link.ini"), p("real.ini")}), p("link.ini"));
    EXPECT_EQ(plantlib::try_file({p("missing"), p("set")}), std::nullopt);
    EXPECT_EQ(plantlib::try_file({}), std::nullopt);
    EXPECT_EQ(plantlib::try_dir({p("real.ini"), p("set")}), p("set"));
}

TEST(ExpandDict, YieldsLeavesDepthFirstWithTheirPathsOneAtATime) {
    struct Case {
        const char* name;
        const char* map;
        std::vector<const char*> prefix;
        const char* expected;  // [[path, value], ...]
    };
    const Case cases[] = {
        {"an empty map gives nothing", R"({"a": {}, "b": 1})", {}, R"([[["b"], 1]])"},
        {"depth first in key order, lists are leaves",
         R"({"z": {"y": {"x": 1}, "w": [1, {"v": 2}]}, "a": null, "e": {"f": {}}})", {},
         R"([[["z", "y", "x"], 1], [["z", "w"], [1, {"v": 2}]], [["a"], null]])"},
        {"the prefix leads every path", R"({"k": {"p": 5.0}})", {"AggregateSilo3", "x"},
         R"([[["AggregateSilo3", "x", "k", "p"], 5.0]])"},
        {"an empty top map", "{}", {}, "[]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Record map = J(c.map);
        Record got = Record::array();
        for (const plantlib::DictLeaf& leaf : plantlib::expand_dict(map, {c.prefix.begin(), c.prefix.end()})) got.push_back(Record::array({Record(leaf.path), *leaf.value}));
        EXPECT_EQ(got.dump(), J(c.expected).dump());
    }
    const Record map = J(R"({"a": 1, "b": {"c": 2}})");
    plantlib::DictLeaves leaves = plantlib::expand_dict(map);
    EXPECT_EQ(leaves.next()->value, &map["a"]);  // the value in the map itself, not a copy
    EXPECT_THROW(plantlib::expand_dict(J("[1]")), std::invalid_argument);
}

TEST(Flatten, OpensListsToAnyDepthAndNothingElse) {
    const Record list = J(R"([1, [2], [[3]], [], "text", {"m": [4]}, [[[]], [5, [6]]]])");
    Record got = Record::array();
    for (const Record* e : plantlib::flatten(list)) got.push_back(*e);
    EXPECT_EQ(got, J(R"([1, 2, 3, "text", {"m": [4]}, 5, 6])"));
    EXPECT_THROW(plantlib::flatten(J("{}")), std::invalid_argument);
}

TEST(Str2, GivesTheTextFormAndEmptyForAbsent) {
    EXPECT_EQ(plantlib::str2(nullptr), "");
    EXPECT_EQ(plantlib::str2(5), "5");
    EXPECT_EQ(plantlib::str2(5.0), "5.0");
    EXPECT_EQ(plantlib::str2("Žula"), "Žula");
    EXPECT_EQ(plantlib::str2(J(R"({"a": [1, 2.5]})")), R"({"a":[1,2.5]})");
}

TEST(TryFloatAndTryInt, ConvertWhatTheyCanAndFallBackOtherwise) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Record v;
        std::optional<double> real;
        std::optional<long long> whole;
    };
    const Case cases[] = {
        {"whole number", 42, 42.0, 42},
        {"real cut toward zero", 3.9, 3.9, 3},
        {"negative real cut toward zero", -3.9, -3.9, -3},
        {"whole real", 4.0, 4.0, 4},
        {"truth values", true, 1.0, 1},
        {"text with a leading zero", "07", 7.0, 7},
        {"text with blanks", " 42 	", 42.0, 42},
        {"real text", "4.0", 4.0, std::nullopt},
        {"exponent text", "1e3", 1000.0, std::nullopt},
        {"signed text", "-12", -12.0, -12},
        {"digit groups", "1_000_000", 1e6, 1'000'000},
        {"digit groups in a real", "1_000.2_5", 1000.25, std::nullopt},
        {"a doubled underscore", "1__000", std::nullopt, std::nullopt},
        {"an underscore at the edge", "_1", std::nullopt, std::nullopt},
        {"infinity in any case", "-InFiNiTy", -inf, std::nullopt},
        {"inf", "inf", inf, std::nullopt},
        {"infinite real", inf, inf, std::nullopt},
        {"a real too large for a whole number", 1e300, 1e300, std::nullopt},
        {"words", "4 apples", std::nullopt, std::nullopt},
        {"empty text", "", std::nullopt, std::nullopt},
        {"absent", nullptr, std::nullopt, std::nullopt},
        {"a list", J("[1]"), std::nullopt, std::nullopt},
        {"a whole number past 64 bits", "99999999999999999999", 1e20, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plantlib::try_float(c.v), c.real);
        EXPECT_EQ(plantlib::try_int(c.v), c.whole);
        EXPECT_EQ(plantlib::try_int(c.v, -1), c.whole.value_or(-1));
    }
    EXPECT_TRUE(std::isnan(*plantlib::try_float("NaN")));
    EXPECT_EQ(plantlib::try_float("x", 2.5), 2.5);
}

TEST(Limit, TestsTheLowerBoundFirst) {
    struct Case {
        double v;
        std::optional<double> lo, hi;
        double expected;
    };
    const Case cases[] = {{7, 10, 5, 10}, {12, 10, 5, 5}, {3, 0, 10, 3},  {-1, 0, 10, 0}, {11, 0, 10, 10},
                          {-1, std::nullopt, 10, -1}, {11, 0, std::nullopt, 11}, {4, std::nullopt, std::nullopt, 4}};
    for (const Case& c : cases) EXPECT_EQ(plantlib::limit(c.v, c.lo, c.hi), c.expected) << c.v;
}

TEST(RemovePrefixAndSuffix, RemoveOneOccurrenceAtTheirEnd) {
    EXPECT_EQ(plantlib::removeprefix("AggregateSilo3", "Aggregate"), "Silo3");
    EXPECT_EQ(plantlib::removeprefix("aaab", "a"), "aab");
    EXPECT_EQ(plantlib::removeprefix("abc", "x"), "abc");
    EXPECT_EQ(plantlib::removeprefix("abc", ""), "abc");
    EXPECT_EQ(plantlib::removeprefix("ab", "abc"), "ab");
    EXPECT_EQ(plantlib::removesuffix("signals.jsons.xz", ".xz"), "signals.jsons");
    EXPECT_EQ(plantlib::removesuffix("abbb", "b"), "abb");
    EXPECT_EQ(plantlib::removesuffix("abc", ""), "abc");
    EXPECT_EQ(plantlib::removesuffix("bc", "abc"), "bc");
}

TEST(FindBy, GivesTheFirstMatchingMapAndRefusesAMapWithoutTheKey) {
    const Record list = J(R"([{"k": "a", "v": 1}, {"k": "b", "v": 2.0}, {"k": "b", "v": 3}])");
    EXPECT_EQ(plantlib::find_by(list, "k", "b"), &list[1]);
    EXPECT_EQ(plantlib::find_by(list, "v", 2), &list[1]);  // 2 equals 2.0
    EXPECT_EQ(plantlib::find_by(list, "k", "c"), nullptr);
    EXPECT_EQ(plantlib::find_by(J("[]"), "k", 1), nullptr);
    const Record one_lacks = J(R"([{"k": 1}, {"x": 1}])");
    EXPECT_EQ(plantlib::find_by(one_lacks, "k", 1), &one_lacks[0]);  // found before the map that lacks it
    EXPECT_THROW(plantlib::find_by(one_lacks, "k", 2), std::out_of_range);
    EXPECT_THROW(plantlib::find_by(J(R"([1])"), "k", 2), std::invalid_argument);
}

TEST(MapDictValues, KeepsKeysAndOrder) {
    const Record m = J(R"({"z": 1, "a": 2, "m": 3})");
    Record doubled = plantlib::map_dict_values([](const Record& v) { return Record(v.get<int>() * 2); }, m);
    EXPECT_EQ(doubled.dump(), R"({"z":2,"a":4,"m":6})");
    EXPECT_EQ(m.dump(), R"({"z":1,"a":2,"m":3})");
    EXPECT_THROW(plantlib::map_dict_values([](const Record& v) { return v; }, J("[]")), std::invalid_argument);
}

TEST(HumanizeDt, LaysOutHoursMinutesSecondsAndMilliseconds) {
    struct Case {
        long long s;
        const char* text;
    };
    const Case whole[] = {{0, "0:00:00.000"},     {61, "0:01:01.000"},   {3600, "1:00:00.000"},
                          {90000, "25:00:00.000"}, {-1, "-1:59:59.000"},  {-3600, "-1:00:00.000"},
                          {-3601, "-2:59:59.000"}, {359999, "99:59:59.000"}};
    for (const Case& c : whole) EXPECT_EQ(plantlib::humanize_dt(c.s), c.text) << c.s;
    EXPECT_EQ(plantlib::humanize_dt(61), "0:01:01.000");  // an int takes the whole form
    struct RealCase {
        double s;
        const char* text;
    };
    const RealCase reals[] = {{1.5, "0:00:01.500"}, {61.0, "0:01:01.000"}, {0.9996, "0:00:01.000"},
                              {0.0004, "0:00:00.000"}, {-1.5, "-1:59:58.500"}, {3599.9999, "1:00:00.000"}};
    for (const RealCase& c : reals) EXPECT_EQ(plantlib::humanize_dt(c.s), c.text) << c.s;
    EXPECT_THROW(plantlib::humanize_dt(std::numeric_limits<double>::quiet_NaN()), std::invalid_argument);
    EXPECT_THROW(plantlib::humanize_dt(1e300), std::invalid_argument);
}

}  // namespace
