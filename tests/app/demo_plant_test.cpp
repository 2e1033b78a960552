// The demo kelda plant in examples/ is a plant tevo must run on: every file reads, the bytes are
// those of a plant computer (Windows-1250, CR LF), the limits cover every node and every value
// the plant holds now passes them.
#include "app/limits.h"
#include "plantlib/plant/node_sections.h"

#include "log_capture.h"
#include "plantlib/plant/captions.h"
#include "plantlib/plant/inventory.h"
#include "plantlib/plant/parameters_ini.h"
#include "plantlib/plant/placements.h"
#include "plantlib/text/ini.h"
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

using plantlib::Record;
using testing_support::LogCapture;

namespace fs = std::filesystem;

namespace {

const fs::path DEMO = fs::path(TEVO_SOURCE_DIR) / "examples/kelda";

const char* const DEMO_FILES[] = {"set/base.ini",          "set/parameters.ini", "set/settings.ini",
                                  "comm/placemnt.ini",     "lingual/data/tevo.ini", "tevo/data/tevo.cfg"};

std::string _demo(const char* rel) { return (DEMO / rel).string(); }

TEST(DemoPlant, EveryFileIsAPlantFile) {
    for (const char* rel : DEMO_FILES) {
        SCOPED_TRACE(rel);
        EXPECT_NO_THROW(plantlib::NorvConfigParser ini(DEMO / rel));
        EXPECT_FALSE(plantlib::NorvConfigParser(DEMO / rel).sections().empty());
        std::string bytes = testing_support::read_file(DEMO / rel);
        ASSERT_FALSE(bytes.empty());
        for (std::size_t i = bytes.find('\n'); i != std::string::npos; i = bytes.find('\n', i + 1))
            ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "a line end without CR at byte " << i;
        EXPECT_EQ(bytes.back(), '\n');
    }
    EXPECT_TRUE(fs::is_directory(DEMO / "work"));
    // Czech captions really are Windows-1250: "Přísady" holds ř (0xF8) and í (0xED).
    EXPECT_NE(testing_support::read_file(DEMO / "lingual/data/tevo.ini").find("P\xF8\xEDsady"), std::string::npos);
}

class DemoPlantData : public testing::Test {
protected:
    void SetUp() override {
        plantlib::captions::init(_demo("lingual/data/tevo.ini"));
        LogCapture log;
        limits_ = tevo::_load_all_limits_and_orders(_demo("tevo/data/tevo.cfg"));
        EXPECT_EQ(log.messages(), std::vector<std::string>()) << "the limits file has a malformed entry";
        silo_to_bin_ = plantlib::load_silo_to_bin_mapping(_demo("set/base.ini"));
        node_counts_ = plantlib::get_node_counts_legacy(_demo("set/base.ini"));
        params_ = plantlib::parameters_from_ini_f(_demo("set/parameters.ini"), silo_to_bin_);
    }
    void TearDown() override { plantlib::captions::init(DEMO / "no-captions.ini"); }

    // Every node the counts name: the keys the main window builds buttons for.
    std::set<std::string> counted_nodes() const {
        std::set<std::string> keys;
        for (const char* kind : {"silos", "bins", "scales"})
            for (const auto& [material, n] : node_counts_.at(kind).items())
                for (long long i = 1; i <= n.get<long long>(); ++i)
                    keys.insert(material + (kind == std::string("silos")  ? "Silo"
                                            : kind == std::string("bins") ? "Bin"
                                                                          : "Scale") +
                                std::to_string(i));
        for (long long i = 1; i <= node_counts_.at("mixers").get<long long>(); ++i) keys.insert("Mixer" + std::to_string(i));
        for (long long i = 1; i <= node_counts_.at("lifts").get<long long>(); ++i) keys.insert("Lift" + std::to_string(i));
        keys.insert("Miscellaneous");
        return keys;
    }

    tevo::LimitsTable limits_;
    plantlib::SiloToBin silo_to_bin_;
    Record node_counts_;
    Record params_;
};

TEST_F(DemoPlantData, LimitsCoverEveryNodeAndEveryValuePassesThem) {
    std::set<std::string> in_params;
    Record typed = Record::object();
    for (const auto& [k, node] : params_.items()) {
        SCOPED_TRACE(k);
        in_params.insert(k);
        std::optional<std::string> sec = plantlib::_k_to_sec(k);
        ASSERT_TRUE(sec && limits_.limits_by_sec.contains(*sec)) << "no limits section for the node";
        std::vector<std::string> names;
        for (const auto& [kk, v] : node.items()) {
            names.push_back(kk);
            typed[k][kk] = plantlib::value_text(v);
        }
        EXPECT_EQ(Record(names), limits_.order_by_sec.at(*sec)) << "every parameter shown, in the file's order";
    }
    EXPECT_EQ(in_params, counted_nodes());
    LogCapture log;
    tevo::Validation v = tevo::validate_params(typed, limits_.limits_by_sec);
    EXPECT_EQ(v.invalid, Record::object());
    EXPECT_EQ(log.messages(), std::vector<std::string>());
    EXPECT_EQ(v.valid, params_) << "values come back with their own types";
}

TEST_F(DemoPlantData, EverySiloHasItsMaterial) {
    Record placements = plantlib::placements_from_ini_f(_demo("comm/placemnt.ini"), silo_to_bin_);
    for (const std::string& k : counted_nodes()) {
        if (k.find("Silo") == std::string::npos) continue;
        SCOPED_TRACE(k);
        ASSERT_TRUE(placements.contains(k));
        EXPECT_TRUE(placements.at(k).at("name").is_string());
        EXPECT_TRUE(placements.at(k).at("subtype").is_string());
    }
    EXPECT_EQ(silo_to_bin_.size(), 10u);
    EXPECT_EQ(silo_to_bin_.at({"Aggregate", 3}), 2);
}

}  // namespace
