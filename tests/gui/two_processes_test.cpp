// The editor and the quick dialog open on one kelda plant as two programs, as operators run
// them: a moisture saved in the quick dialog is neither put back by the editor's next save of
// another silo nor hidden from the editor, which shows it marked changed elsewhere. The quick
// dialog runs in a second process of this test binary (TwoProcesses.QuickDialogChild, which does
// nothing unless the parent starts it).
#include "app/disk_values.h"
#include "app/glo.h"
#include "app/gui/frame.h"
#include "app/gui/node_dialog.h"
#include "app/gui/quick_frame.h"
#include "app/journal.h"
#include "app/save_worker.h"
#include "plantlib/plant/change_journal.h"
#include "plantlib/plant/parameters_ini.h"
#include "plantlib/system/threads.h"
#include "small_plant.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

namespace fs = std::filesystem;
using gui_testing::type_into;
using gui_testing::wait_for;
using plantlib::Record;

constexpr const char* CHILD_PLANT = "TEVO_TEST_QUICK_CHILD_PLANT";

// One program's desktop side on the plant's parameters.ini: its set read from the file, its
// journal, its save worker.
class DesktopProgram : public gui_testing::SmallPlant {
protected:
    void start(const fs::path& root, const std::string& mode) {
        fn_ = (root / "set/parameters.ini").string();
        tevo::glo.parameters_ini_fn = fn_;
        tevo::glo.silo_to_bin = silo_to_bin;
        Record params = plantlib::parameters_from_ini_f(fn_, silo_to_bin);
        tevo::glo.params.replace(params);
        tevo::tevo_set_written(params);
        tevo::open_journal(root / "log/tevo-changes.jsons", mode, mode == "quick", fn_);
        tevo::glo._run = true;
        worker_ = plantlib::start_thread("save_worker", tevo::tevo_run);
    }
    void TearDown() override {
        if (worker_.joinable()) {
            tevo::glo._run = false;
            worker_.join();
        }
        tevo::close_journal();
        tevo::glo.parameters_ini_fn.reset();
        SmallPlant::TearDown();
    }
    double stored(const char* k) const {
        return plantlib::parameters_from_ini_f(fn_, silo_to_bin).at(k).at("Humidity_Theoretical").get<double>();
    }

    std::string fn_;
    std::thread worker_;
};

class TwoProcesses : public DesktopProgram {};

TEST_F(TwoProcesses, QuickDialogChild) {
    const char* root = std::getenv(CHILD_PLANT);
    if (!root) GTEST_SKIP() << "the quick dialog of TwoProcesses.QuickSaveStandsBesideTheEditor";
    start(root, "quick");
    tevo::QuickFrame q(node_counts, placements);
    q.show();
    type_into(q.findChild<QLineEdit*>("AggregateSilo1.Humidity_Theoretical"), "7,7");
    q.findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(wait_for([&] { return !q.isVisible(); }, 20000));
    EXPECT_EQ(q.result(), QDialog::Accepted);
}

TEST_F(TwoProcesses, QuickSaveStandsBesideTheEditor) {
    plant.mkdir("log");
    plant.write("set/parameters.ini", "[General]\r\nChanges=3\r\n");
    plantlib::_save_data(*tevo::glo.params.get(), plant.path("set/parameters.ini").string(), silo_to_bin);
    start(plant.root(), "editor");
    tevo::Frame f(node_counts, cfg_fn, silo_to_bin);
    f.show();

    // The quick dialog, another program, saves silo 1's moisture while the editor runs.
    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string run = std::string(CHILD_PLANT) + "='" + plant.root().string() + "' '" + self +
                            "' --gtest_filter=TwoProcesses.QuickDialogChild >'" + plant.path("child.out").string() +
                            "' 2>&1";
    ASSERT_EQ(std::system(run.c_str()), 0) << testing_support::read_file(plant.path("child.out"));
    ASSERT_EQ(stored("AggregateSilo1"), 7.7);

    // The editor saves silo 2 from its set, which still holds the 3.5 it read at its start.
    const std::uint64_t saves = tevo::glo.save_status.report().saves;
    gui_testing::with_modal<tevo::Dialog>([&] { f.findChild<tevo::PushButton*>("AggregateSilo2")->click(); },
                                          [](tevo::Dialog* d) {
                                              type_into(d->findChild<QLineEdit*>("Humidity_Theoretical"), "6");
                                              d->findChild<QDialogButtonBox*>("buttons")
                                                  ->button(QDialogButtonBox::Ok)
                                                  ->click();
                                          });
    // Reported once the file holds it and the journal has its record.
    ASSERT_TRUE(wait_for([&] { return tevo::glo.save_status.report().saves > saves; }));
    EXPECT_TRUE(tevo::glo.save_status.report().last_ok);
    EXPECT_EQ(stored("AggregateSilo2"), 6.0);
    EXPECT_EQ(stored("AggregateSilo1"), 7.7) << "the editor put back the value it read at its start";

    // Opening silo 1 shows the quick dialog's value, marked.
    gui_testing::with_modal<tevo::Dialog>([&] { f.findChild<tevo::PushButton*>("AggregateSilo1")->click(); },
                                          [](tevo::Dialog* d) {
                                              EXPECT_EQ(d->findChild<QLineEdit*>("Humidity_Theoretical")->text(), "7.7");
                                              EXPECT_EQ(d->findChild<QLabel*>("note_Humidity_Theoretical")->text(),
                                                        "changed elsewhere");
                                              d->reject();
                                          });

    // The journal, in the order the file took the values, names the plant's file.
    std::vector<std::string> journal;
    plantlib::RecordStream records = plantlib::read_change_journal(plant.path("log/tevo-changes.jsons"));
    while (std::optional<Record> r = records.next()) {
        journal.push_back(r->at("mode").get<std::string>() + " " + r->at("node").get<std::string>() + " " +
                          plantlib::value_text(r->at("old")) + " -> " + plantlib::value_text(r->at("new")));
        EXPECT_EQ(r->at("file"), plantlib::journal_file_name(fn_));
    }
    EXPECT_THAT(journal, testing::ElementsAre("quick AggregateSilo1 3.5 -> 7.7", "editor AggregateSilo2 5 -> 6.0"));
}

// An open quick dialog takes over, within a few seconds, what another writer saved: a field the
// operator has not touched shows the new value, one being typed into keeps the operator's text,
// and both are marked changed elsewhere. OK then writes only the operator's value.
TEST_F(TwoProcesses, AnOpenDialogTakesOverWhatAnotherWriterSaved) {
    plant.mkdir("log");
    plant.write("set/parameters.ini", "[General]\r\nChanges=3\r\n");
    plantlib::_save_data(*tevo::glo.params.get(), plant.path("set/parameters.ini").string(), silo_to_bin);
    start(plant.root(), "quick");
    tevo::QuickFrame q(node_counts, placements);
    q.show();
    type_into(q.findChild<QLineEdit*>("AggregateSilo2.Humidity_Theoretical"), "8");

    Record other = plantlib::parameters_from_ini_f(fn_, silo_to_bin);  // another program's save
    other["AggregateSilo1"]["Humidity_Theoretical"] = 9.5;
    other["AggregateSilo2"]["Humidity_Theoretical"] = 4.0;
    plantlib::_save_data(other, fn_, silo_to_bin);

    auto* untouched = q.findChild<QLineEdit*>("AggregateSilo1.Humidity_Theoretical");
    ASSERT_TRUE(wait_for([&] { return untouched->text() == "9.5"; }, 10000));
    EXPECT_EQ(q.findChild<QLabel*>("note_AggregateSilo1.Humidity_Theoretical")->text(), "changed elsewhere");
    EXPECT_EQ(q.findChild<QLineEdit*>("AggregateSilo2.Humidity_Theoretical")->text(), "8");
    EXPECT_EQ(q.findChild<QLabel*>("note_AggregateSilo2.Humidity_Theoretical")->text(), "changed elsewhere");

    q.findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok)->click();
    ASSERT_TRUE(wait_for([&] { return !q.isVisible(); }, 10000));
    EXPECT_EQ(stored("AggregateSilo1"), 9.5);
    EXPECT_EQ(stored("AggregateSilo2"), 8.0);
}

}  // namespace
