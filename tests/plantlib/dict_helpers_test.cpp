#include "plantlib/dict_helpers.h"
#include "plantlib/file_helpers.h"

#include "temp_plant.h"

#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
