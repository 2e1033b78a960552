// plantctl export, import and diff on copies of the demo plants, run as a technician runs them
// from tevo's working folder, with a private /kelda for the absolute candidates.
#include "app/schema_values.h"
#include "plantlib/plant/inventory.h"
#include "plantlib/plant/parameters_ini.h"
#include "plantlib/plant/structure.h"
#include "plantlib/text/hjson.h"
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using plantlib::Record;
using testing::HasSubstr;
using testing_support::read_file;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempPlant;

namespace {

const std::string BOM = "\xEF\xBB\xBF";
const std::string HEADER = "node;node_name;parameter;caption;value;unit;min;max";

// A copy of a demo plant, with plantctl run from its working folder.
class DemoPlant {
public:
    explicit DemoPlant(const std::string& name) : morva_(name == "morva") {
        fs::copy(fs::path(TEVO_SOURCE_DIR) / "examples" / name, plant_.path("plant"), fs::copy_options::recursive);
        opts_.cwd = plant_.path("plant/work");
        // A kelda plant's limits file has its one place under the plant root.
        if (!morva_) opts_.kelda["tevo/data/tevo.cfg"] = read_file(plant_.path("plant/tevo/data/tevo.cfg"));
        opts_.kelda_out = plant_.path("kelda_out");
        before_ = files();
    }

    RunResult plantctl(std::vector<std::string> args) const {
        if (morva_ && (args[0] == "export" || args[0] == "import")) args.push_back("--morva");
        return testing_support::run_with_private_kelda(PLANTCTL_BINARY, args, opts_);
    }

    // The change journal as the last run left it under /kelda ("" when there is none).
    std::string journal() const {
        fs::path fn = plant_.path("kelda_out/log/tevo-changes.jsons");
        std::string text = fs::exists(fn) ? read_file(fn) : std::string();
        fs::remove_all(plant_.path("kelda_out"));
        return text;
    }

    fs::path parameters_fn() const {
        return plant_.path(morva_ ? "plant/set/parameters.hjson" : "plant/set/parameters.ini");
    }
    std::string parameters() const { return read_file(parameters_fn()); }
    fs::path write(const std::string& rel, const std::string& bytes) const { return plant_.write(rel, bytes); }
    fs::path path(const std::string& rel) const { return plant_.path(rel); }

    // Every file of the plant with its bytes.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> all;
        for (const auto& e : fs::recursive_directory_iterator(plant_.path("plant")))
            if (e.is_regular_file()) all[fs::relative(e.path(), plant_.path("plant")).string()] = read_file(e.path());
        return all;
    }
    const std::map<std::string, std::string>& before() const { return before_; }
    bool morva() const { return morva_; }

private:
    TempPlant plant_;
    bool morva_;
    RunOptions opts_;
    std::map<std::string, std::string> before_;
};

bool skip_without_private_kelda() { return !testing_support::can_use_private_kelda(); }

// The CSV with one row's value replaced; the row is found by node and parameter.
std::string with_value(const std::string& csv, const std::string& node, const std::string& parameter,
                       const std::string& value) {
    std::smatch m;
    std::regex row("(^|\n)" + node + ";[^;\r\n]*;" + parameter + ";[^;\r\n]*;([^;\r\n]*);");
    EXPECT_TRUE(std::regex_search(csv, m, row)) << "no row " << node << " " << parameter;
    if (m.empty()) return csv;
    std::string edited = csv;
    edited.replace(static_cast<std::size_t>(m.position(2)), static_cast<std::size_t>(m.length(2)), value);
    return edited;
}

Record json(const std::string& text) { return Record::parse(text); }

struct PlantCase {
    const char* plant;
    const char* node;
    const char* parameter;
    const char* csv_value;  // as a Czech spreadsheet writes it
    Record old_value;
    Record new_value;
};

const std::vector<PlantCase> PLANTS = {
    {"kelda", "AggregateSilo1", "Humidity_Theoretical", "5,5", 4.5, 5.5},
    {"morva", "AggregateSilo1", "humidity_theoretical", "5,5", 4.5, 5.5},
};

TEST(PlantctlSnapshot, ExportThenImportChangesNothingByteForByte) {
    if (skip_without_private_kelda()) GTEST_SKIP() << "needs root and unshare for a private /kelda";
    for (const PlantCase& c : PLANTS) {
        SCOPED_TRACE(c.plant);
        DemoPlant plant(c.plant);
        RunResult csv = plant.plantctl({"export"});
        ASSERT_EQ(csv.status, 0) << csv.err;
        EXPECT_EQ(csv.out.rfind(BOM + HEADER + "\r\n", 0), 0u);
        RunResult js = plant.plantctl({"export", "--format", "json", "--output", plant.path("snap.json").string()});
        ASSERT_EQ(js.status, 0) << js.err;
        EXPECT_EQ(js.out, "");
        fs::path csv_fn = plant.write("snap.csv", csv.out);
        for (const fs::path& snapshot : {csv_fn, plant.path("snap.json")}) {
            RunResult r = plant.plantctl({"import", snapshot.string()});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(json(r.out).at("written"), false);
            EXPECT_EQ(json(r.out).at("changed"), Record::array());
            EXPECT_EQ(plant.journal(), "");
        }
        EXPECT_EQ(plant.files(), plant.before());
        // The snapshot holds every stored value, in the file's order.
        Record rows = json(read_file(plant.path("snap.json")));
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front().at("node"), "AggregateSilo1");
        RunResult same = plant.plantctl({"diff", csv_fn.string(), plant.parameters_fn().string()});
        EXPECT_EQ(same.status, 0) << same.out << same.err;
        EXPECT_EQ(json(same.out), json(R"({"added":[],"removed":[],"changed":[]})"));
    }
}

TEST(PlantctlSnapshot, OneEditedValueIsShownImportedReadBackAndListedByDiff) {
    if (skip_without_private_kelda()) GTEST_SKIP() << "needs root and unshare for a private /kelda";
    for (const PlantCase& c : PLANTS) {
        SCOPED_TRACE(c.plant);
        DemoPlant plant(c.plant);
        RunResult first = plant.plantctl({"export"});
        ASSERT_EQ(first.status, 0) << first.err;
        fs::path first_fn = plant.write("first.csv", first.out);
        fs::path edited = plant.write("edited.csv", with_value(first.out, c.node, c.parameter, c.csv_value));
        Record change = Record::object();
        change["node"] = c.node;
        change["parameter"] = c.parameter;
        change["old"] = c.old_value;
        change["new"] = c.new_value;

        RunResult dry = plant.plantctl({"import", edited.string(), "--dry-run"});
        ASSERT_EQ(dry.status, 0) << dry.err;
        EXPECT_EQ(json(dry.out).at("changed"), Record::array({change}));
        EXPECT_EQ(json(dry.out).at("written"), false);
        EXPECT_EQ(plant.files(), plant.before());
        EXPECT_EQ(plant.journal(), "");

        RunResult wet = plant.plantctl({"import", edited.string()});
        ASSERT_EQ(wet.status, 0) << wet.err;
        EXPECT_EQ(json(wet.out).at("changed"), Record::array({change}));
        EXPECT_EQ(json(wet.out).at("written"), true);
        EXPECT_FALSE(fs::exists(plant.parameters_fn().string() + "_"));
        // The change journal holds the one change, as an import's.
        std::string journal = plant.journal();
        ASSERT_EQ(std::count(journal.begin(), journal.end(), '\n'), 1) << journal;
        Record entry = json(journal);
        EXPECT_EQ(entry.at("mode"), "import");
        EXPECT_FALSE(entry.at("station").get<std::string>().empty());
        for (const char* field : {"node", "parameter", "old", "new"}) EXPECT_EQ(entry.at(field), change.at(field));

        // What tevo reads at its next start, or on the next request of the web pages.
        if (plant.morva()) {
            Record stru = plantlib::fill_human_names(plantlib::fill_material_type_and_index(
                plantlib::structure_from_structure_hjson_pre(plant.path("plant/set/structure.hjson"))));
            Record schema = plantlib::read_hjson_file(plant.path("plant/set/schema.hjson"));
            tevo::SchemaPlant shown{&stru, &schema, plant.parameters_fn().string(),
                                    plant.path("plant/comm/placemnt.ini").string()};
            Record fill = tevo::_get_fill_data(shown);
            Record value;
            for (const Record& node : fill)
                for (const Record& item : node.at("items"))
                    if (item.at("k") == c.node && item.at("subk") == c.parameter) value = item.at("v");
            EXPECT_EQ(value, c.new_value);
            // The rest of the file is as it was, in its order.
            Record before = plantlib::parse_hjson(plant.before().at("set/parameters.hjson"));
            before[c.node][c.parameter] = c.new_value;
            EXPECT_EQ(plantlib::read_hjson_file(plant.parameters_fn()).dump(), before.dump());
        } else {
            plantlib::SiloToBin map = plantlib::load_silo_to_bin_mapping(plant.path("plant/set/base.ini").string());
            Record params = plantlib::parameters_from_ini_f(plant.parameters_fn().string(), map);
            EXPECT_EQ(params.at(c.node).at(c.parameter), c.new_value);
            std::string ini = plant.parameters();
            EXPECT_THAT(ini, HasSubstr("[General]\nChanges=42\n"));
            // Both the legacy section and the node-key section carry the new value.
            EXPECT_THAT(ini, HasSubstr("[Aggregate_Bin1_Silo1]\nHumidity_Theoretical=5.5\n"));
            EXPECT_THAT(ini, HasSubstr("[AggregateSilo1]\nHumidity_Theoretical=5.5\n"));
            Record before = plantlib::parameters_from_ini_f(
                plant.write("before.ini", plant.before().at("set/parameters.ini")).string(), map);
            before[c.node][c.parameter] = c.new_value;
            EXPECT_EQ(params, before);
        }

        RunResult diff = plant.plantctl({"diff", first_fn.string(), plant.parameters_fn().string()});
        EXPECT_EQ(diff.status, 1) << diff.err;
        Record expected = json(R"({"added":[],"removed":[]})");
        expected["changed"] = Record::array({change});
        EXPECT_EQ(json(diff.out), expected);
        RunResult table = plant.plantctl({"diff", first_fn.string(), plant.parameters_fn().string(), "--table"});
        EXPECT_EQ(table.status, 1);
        EXPECT_THAT(table.out, testing::MatchesRegex("~ " + std::string(c.node) + " +" + c.parameter + " +4.5 -> 5.5\n"));

        // Importing the first snapshot puts the value back.
        RunResult back = plant.plantctl({"import", first_fn.string()});
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(plant.plantctl({"diff", first_fn.string(), plant.parameters_fn().string()}).status, 0);
    }
}

TEST(PlantctlSnapshot, AStoredValueOutsideTheRulesGoesOutAndComesBackUnchanged) {
    if (skip_without_private_kelda()) GTEST_SKIP() << "needs root and unshare for a private /kelda";
    // Written by hand or by an older program: a real where the limits are whole, and a value out
    // of range. Rows that keep them are no change; the row that changes is checked.
    std::string kelda = read_file(fs::path(TEVO_SOURCE_DIR) / "examples/kelda/set/parameters.ini");
    std::string odd = std::regex_replace(kelda, std::regex("Batch_Fine=150\r\n"), "Batch_Fine=150.0\r\n");
    odd = std::regex_replace(odd, std::regex("Humidity_Theoretical=6.2\r\n"), "Humidity_Theoretical=16.2\r\n");
    ASSERT_NE(odd, kelda);
    DemoPlant plant("kelda");
    plant.write("plant/set/parameters.ini", odd);
    RunResult csv = plant.plantctl({"export"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    RunResult same = plant.plantctl({"import", plant.write("same.csv", csv.out).string()});
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(json(same.out).at("changed"), Record::array());
    EXPECT_EQ(plant.parameters(), odd);
    RunResult edited = plant.plantctl(
        {"import", plant.write("edited.csv", with_value(csv.out, "AggregateSilo3", "Batch_Fine", "210")).string()});
    ASSERT_EQ(edited.status, 0) << edited.err;
    EXPECT_EQ(json(edited.out).at("changed"),
              json(R"([{"node":"AggregateSilo3","parameter":"Batch_Fine","old":200,"new":210}])"));
}

TEST(PlantctlSnapshot, ASpreadsheetCsvImports) {
    if (skip_without_private_kelda()) GTEST_SKIP() << "needs root and unshare for a private /kelda";
    struct Case {
        const char* name;
        std::string bytes;
    };
    // A few rows only, informational columns empty or changed: only node, parameter and value count.
    const std::vector<Case> cases = {
        {"semicolons, decimal commas, BOM, CR LF, quoted fields",
         BOM + HEADER + "\r\n" +
             "AggregateSilo1;\"Kamenivo; silo 1\";Humidity_Theoretical;\"Vlhkost \"\"teoretická\"\"\";5,5;%;0,0;15,0\r\n"
             "Mixer1;Míchačka;Volume;;2,5;;;\r\n"
             ";;;;;;;\r\n"
             "Mixer1;Míchačka;Horn_Duration;;;;;\r\n"},
        {"commas and decimal points in Windows-1250 without BOM",
         "node,node_name,parameter,caption,value,unit,min,max\n"
         "AggregateSilo1,\"Kamenivo, silo 1\",Humidity_Theoretical,Vlhkost \x9A\xED\xF8\xE1,5.5,%,0.0,15.0\n"
         "Mixer1,M\xED\xE8\x61\xE8ka,Volume,,2.5,,,\n"
         "Mixer1,,Horn_Duration,,,,,\n"},
        {"lone CR line ends, as CSV (Macintosh) saves",
         HEADER + "\r" + "AggregateSilo1;;Humidity_Theoretical;;5,5;;;\r" + "Mixer1;;Volume;;2,5;;;\r" +
             "Mixer1;;Horn_Duration;;;;;\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DemoPlant plant("kelda");
        fs::path fn = plant.write("sheet.csv", c.bytes);
        RunResult r = plant.plantctl({"import", fn.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(json(r.out).at("changed"), json(R"([
            {"node":"AggregateSilo1","parameter":"Humidity_Theoretical","old":4.5,"new":5.5},
            {"node":"Mixer1","parameter":"Volume","old":1.5,"new":2.5},
            {"node":"Mixer1","parameter":"Horn_Duration","old":5,"new":null}])"));
        std::string ini = plant.parameters();
        EXPECT_THAT(ini, HasSubstr("[AggregateSilo1]\nHumidity_Theoretical=5.5\n"));
        EXPECT_THAT(ini, HasSubstr("[Mixer1]\nVolume=2.5\n"));
        EXPECT_THAT(ini, HasSubstr("Horn_Duration=\n"));
    }
}

TEST(PlantctlSnapshot, EveryBadRowIsNamedAndNothingIsWritten) {
    if (skip_without_private_kelda()) GTEST_SKIP() << "needs root and unshare for a private /kelda";
    struct Case {
        const char* name;
        const char* plant;
        std::string rows;  // after the header line
        std::vector<std::string> refusals;  // each a line of standard error, after "<file>:"
    };
    const std::string ok_kelda = "AggregateSilo2;;Humidity_Theoretical;;6,0;;;\r\n";
    const std::vector<Case> cases = {
        {"missing column", "kelda", ok_kelda + "AggregateSilo1;;Humidity_Theoretical;;5,5;;\r\n",
         {"3: AggregateSilo1 Humidity_Theoretical \"5,5\": missing column: 7 fields, the header has 8"}},
        {"no whole number", "kelda", ok_kelda + "AggregateSilo1;;Batch_Fine;;2,5;;;\r\n",
         {"3: AggregateSilo1 Batch_Fine \"2,5\": není celé číslo"}},
        {"no number", "kelda", "AggregateSilo1;;Humidity_Theoretical;;wet;;;\r\n" + ok_kelda,
         {"2: AggregateSilo1 Humidity_Theoretical \"wet\": není číslo"}},
        {"may not be empty", "kelda", "AggregateSilo1;;Humidity_Theoretical;;;;;\r\n",
         {"2: AggregateSilo1 Humidity_Theoretical \"\": nesmí být prázdné"}},
        {"outside its limits", "kelda", ok_kelda + "AggregateSilo1;;Humidity_Theoretical;;15,5;;;\r\n",
         {"3: AggregateSilo1 Humidity_Theoretical \"15,5\": mimo rozsah (0.0 - 15.0)"}},
        {"duplicated row", "kelda", ok_kelda + "AggregateSilo2;;Humidity_Theoretical;;6,1;;;\r\n",
         {"3: AggregateSilo2 Humidity_Theoretical \"6,1\": duplicated row: line 2 sets it already"}},
        {"unknown node", "kelda", ok_kelda + "AggregateSilo9;;Humidity_Theoretical;;5;;;\r\n",
         {"3: AggregateSilo9 Humidity_Theoretical \"5\": unknown node: ../set/parameters.ini holds no AggregateSilo9"}},
        {"unknown parameter", "kelda", ok_kelda + "AggregateSilo1;;Humidity_Practical;;5;;;\r\n",
         {"3: AggregateSilo1 Humidity_Practical \"5\": unknown parameter: AggregateSilo1 in ../set/parameters.ini has "
          "no Humidity_Practical"}},
        {"neither UTF-8 nor Windows-1250", "kelda", ok_kelda + "AggregateSilo1;\x81;Humidity_Theoretical;;5;;;\r\n",
         {"3: neither UTF-8 nor Windows-1250 text"}},
        {"every bad row at once", "kelda",
         "AggregateSilo1;;Humidity_Theoretical;;99;;;\r\n" + ok_kelda + "Mixer1;;Volume;;x;;;\r\nMixer1;;Volume\r\n",
         {"2: AggregateSilo1 Humidity_Theoretical \"99\": mimo rozsah (0.0 - 15.0)",
          "4: Mixer1 Volume \"x\": není číslo", "5: Mixer1 Volume \"\": missing column: 3 fields, the header has 8"}},
        {"morva: no whole number", "morva", "Lift1;;start_delay;;1,5;;;\r\n",
         {"2: Lift1 start_delay \"1,5\": unable to convert to int: not a whole number"}},
        {"morva: above the schema's maximum", "morva", "AggregateSilo1;;humidity_theoretical;;25,5;;;\r\n",
         {"2: AggregateSilo1 humidity_theoretical \"25,5\": above the maximum 25"}},
        {"morva: a list with a word", "morva", "Mixer1;;water_dosing_phases;;60 x 10;;;\r\n",
         {"2: Mixer1 water_dosing_phases \"60 x 10\": unable to convert to list: item 2: not a whole number"}},
        {"morva: unknown parameter", "morva", "Mixer1;;speed;;5;;;\r\n",
         {"2: Mixer1 speed \"5\": unknown parameter: Mixer1 in ../set/parameters.hjson has no speed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DemoPlant plant(c.plant);
        fs::path fn = plant.write("sheet.csv", BOM + HEADER + "\r\n" + c.rows);
        RunResult r = plant.plantctl({"import", fn.string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        std::vector<std::string> refusals;
        std::string prefix = fn.string() + ":";
        std::size_t at = 0;
        while ((at = r.err.find("\n" + prefix, at)) != std::string::npos) {
            std::size_t end = r.err.find('\n', at + 1);
            refusals.push_back(r.err.substr(at + 1 + prefix.size(), end - at - 1 - prefix.size()));
            at = end;
        }
        EXPECT_EQ(refusals, c.refusals) << r.err;
        EXPECT_THAT(r.err, HasSubstr("plantctl: " + fn.string() + ": " + std::to_string(c.refusals.size()) +
                                     " bad row"));
        EXPECT_EQ(plant.files(), plant.before());
    }
}

TEST(PlantctlSnapshot, Utf16AndHeaderlessFilesAreRefusedWhole) {
    if (skip_without_private_kelda()) GTEST_SKIP() << "needs root and unshare for a private /kelda";
    DemoPlant plant("kelda");
    for (const std::string& bytes : {std::string("\xFF\xFEn\0o\0d\0e\0", 10), std::string("AggregateSilo1;5\r\n")}) {
        RunResult r = plant.plantctl({"import", plant.write("sheet.csv", bytes).string()});
        EXPECT_EQ(r.status, 1);
        EXPECT_THAT(r.err, HasSubstr("sheet.csv:1: "));
        EXPECT_EQ(plant.files(), plant.before());
    }
}

TEST(PlantctlDiff, ListsExactlyTheChangedValuesWithDiffsExitStatus) {
    TempPlant dir;
    fs::path a = dir.write("a.hjson", "{ Mixer1: { volume: 3.0, horn: 5, phases: [60, 30, 10] }, Lift1: { delay: 1 } }");
    fs::path b = dir.write("b.hjson",
                           "# edited\n{ Mixer1: { volume: 3, horn: 6, phases: [60, 30, 11], extra: null }, Conveyer1: { x: 1 } }");
    RunResult r = testing_support::run_program(PLANTCTL_BINARY, {"diff", a.string(), b.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(json(r.out), json(R"({
        "added": [{"node":"Mixer1","parameter":"extra","value":null},{"node":"Conveyer1","parameter":"x","value":1}],
        "removed": [{"node":"Lift1","parameter":"delay","value":1}],
        "changed": [{"node":"Mixer1","parameter":"horn","old":5,"new":6},
                    {"node":"Mixer1","parameter":"phases","old":[60,30,10],"new":[60,30,11]}]})"));

    fs::path ini = dir.write("parameters.ini", "[General]\r\nChanges=3\r\n[Mixer]\r\nVolume=3.0\r\n[Mixer1]\r\nVolume=3.0\r\n");
    fs::path csv = dir.write("snap.csv", BOM + HEADER + "\r\nMixer1;Míchačka;Volume;Objem;3,0;;0,5;6\r\n");
    EXPECT_EQ(testing_support::run_program(PLANTCTL_BINARY, {"diff", ini.string(), csv.string()}).status, 0);
    EXPECT_EQ(testing_support::run_program(PLANTCTL_BINARY, {"diff", a.string(), a.string(), "--table"}).out, "");
    // A node's rows apart, as a spreadsheet sorted by parameter leaves them.
    fs::path apart = dir.write("apart.csv", "node;parameter;value\r\nA;p;1\r\nB;p;1\r\nA;q;1\r\n");
    fs::path together = dir.write("together.csv", "node;parameter;value\r\nA;p;1\r\nA;q;1\r\nB;p;1\r\n");
    RunResult same = testing_support::run_program(PLANTCTL_BINARY, {"diff", apart.string(), together.string()});
    EXPECT_EQ(same.status, 0) << same.out << same.err;

    for (const std::vector<std::string>& trouble :
         {std::vector<std::string>{"diff", a.string(), dir.path("missing.ini").string()},
          std::vector<std::string>{"diff", a.string(), dir.write("broken.hjson", "{ a: [ }").string()},
          std::vector<std::string>{"diff", a.string(), dir.write("notes.txt2", "x").string()},
          std::vector<std::string>{"diff", a.string()}}) {
        RunResult t = testing_support::run_program(PLANTCTL_BINARY, trouble);
        EXPECT_EQ(t.status, 2) << trouble.back() << t.err;
    }
}

}  // namespace

namespace {

TEST(PlantctlSnapshot, FindsThePlantsFilesAsTevoDoesOrRefusesAsTevoDoes) {
    if (skip_without_private_kelda()) GTEST_SKIP() << "needs root and unshare for a private /kelda";
    DemoPlant kelda("kelda");
    struct Case {
        std::vector<std::string> args;
        std::string critical;
    };
    const std::vector<Case> cases = {
        {{"export", "--morva"}, "CRITICAL: parameters.hjson not detected but --morva was specified - refusing to continue"},
        {{"import", kelda.write("x.csv", HEADER + "\n").string(), "--placement-ini"}, ""},  // a usage error
        {{"export", "--base-ini", "../set/base.ini", "--parameters-ini", "../set/missing.ini"},
         "plantctl: cannot read the parameter file ../set/missing.ini"},
    };
    for (const Case& c : cases) {
        RunResult r = kelda.plantctl(c.args);
        EXPECT_EQ(r.status, c.critical.empty() ? 2 : 1) << r.err;
        EXPECT_THAT(r.err, HasSubstr(c.critical));
    }
    // The same options as tevo's, shortened as tevo takes them.
    RunResult given = kelda.plantctl({"export", "--plac", "../comm/placemnt.ini", "--format=json"});
    EXPECT_EQ(given.status, 0) << given.err;
    EXPECT_THAT(given.err, HasSubstr("INFO: using placement.ini in ../comm/placemnt.ini"));
    EXPECT_EQ(kelda.files(), kelda.before());
}

}  // namespace

namespace {

// The plant-file subcommands without a file name take what tevo would from the working folder;
// a file that is not there is named with where it was looked for and the option that gives it.
TEST(PlantctlDiscovery, FindsThePlantsFilesAsTevoDoesAndNamesTheOneMissing) {
    if (skip_without_private_kelda()) GTEST_SKIP() << "needs a private /kelda (root, unshare)";
    DemoPlant plant("kelda");
    struct Case {
        std::vector<std::string> found, named;
    };
    const std::string set = plant.path("plant/set").string();
    const Case cases[] = {
        {{"inventory"}, {"inventory", "--base-ini", set + "/base.ini"}},
        {{"params"}, {"params", set + "/parameters.ini", "--base-ini", set + "/base.ini"}},
        {{"placements"}, {"placements", plant.path("plant/comm/placemnt.ini").string(), "--base-ini", set + "/base.ini"}},
        {{"limits"}, {"limits", plant.path("plant/tevo/data/tevo.cfg").string()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.found[0]);
        RunResult found = plant.plantctl(c.found);
        EXPECT_EQ(found.status, 0) << found.err;
        EXPECT_THAT(found.err, HasSubstr("INFO: using "));
        EXPECT_EQ(found.out, plant.plantctl(c.named).out);
    }

    fs::remove(plant.path("plant/set/base.ini"));
    RunResult missing = plant.plantctl({"inventory"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_THAT(missing.err, HasSubstr("\nplantctl: no base.ini file: looked for ../set/base.ini, ../set/base/base.ini, "
                                       "/kelda/set/base.ini, /kelda/set/base/base.ini from the working folder "));
    EXPECT_THAT(missing.err, testing::EndsWith("; give its path with --base-ini\n"));
    RunResult refused = plant.plantctl({"export"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, HasSubstr("plantctl: no structure.hjson or base.ini file: looked for ../set/structure.hjson"));
    EXPECT_THAT(refused.err, testing::EndsWith("; give its path with --structure-hjson or --base-ini\n"));
}

}  // namespace
