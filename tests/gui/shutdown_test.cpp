// The windows' side of the desktop modes' end: a quit file seen by the real watcher, and OK in
// the quick dialog answered by the real save worker.
#include "app/glo.h"
#include "app/gui/frame.h"
#include "app/gui/quick_frame.h"
#include "app/gui/run_gui.h"
#include "app/save_worker.h"
#include "plantlib/plant/parameters_ini.h"
#include "plantlib/plant/quit_file.h"
#include "plantlib/system/threads.h"
#include "small_plant.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

#include <filesystem>
#include <thread>

using namespace gui_testing;
using plantlib::Record;

namespace {

class Shutdown : public SmallPlant {
protected:
    void SetUp() override {
        SmallPlant::SetUp();
        quit_fn = plant.path("work/quit").string();
        plant.mkdir("work");
        watcher = std::make_unique<plantlib::QuitFile>(quit_fn);
        watcher->start_checking([] { tevo::quit_callback_gui(); }, std::chrono::milliseconds(100));
    }
    void TearDown() override {
        watcher->stop_checking();
        SmallPlant::TearDown();
    }
    // Creates the quit file once the window is up, as another plant program does.
    void quit_soon() {
        QTimer::singleShot(300, [this] { plant.write("work/quit", ""); });
    }
    std::vector<std::string> shutdown_lines() {
        return lines_among(log.messages(), {"INFO: quit file", "DEBUG: Frame", "DEBUG: QuickFrame", "INFO: rejected",
                                            "INFO: rejecting", "INFO: user has", "DEBUG: gui has exited"});
    }

    std::string quit_fn;
    std::unique_ptr<plantlib::QuitFile> watcher;
};

TEST_F(Shutdown, AQuitFileClosesTheEditor) {
    quit_soon();
    tevo::run_gui(false, node_counts, placements, cfg_fn, std::nullopt, silo_to_bin);
    EXPECT_EQ(shutdown_lines(), (std::vector<std::string>{"INFO: quit file callback (gui)", "DEBUG: Frame: closeEvent",
                                                          "DEBUG: gui has exited"}));
    EXPECT_FALSE(std::filesystem::exists(quit_fn));
}

TEST_F(Shutdown, AQuitFileCancelsAnOpenNodeDialogFirst) {
    QTimer::singleShot(200, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = w->findChild<tevo::PushButton*>("Mixer1")) {
                // Opened from the event loop, as an operator's click is; the dialog then runs
                // its own loop until the quit file ends it.
                QTimer::singleShot(0, b, &tevo::PushButton::on_click);
                return;
            }
    });
    QTimer::singleShot(400, [this] { plant.write("work/quit", ""); });
    tevo::run_gui(false, node_counts, placements, cfg_fn, std::nullopt, silo_to_bin);
    EXPECT_EQ(shutdown_lines(),
              (std::vector<std::string>{"INFO: quit file callback (gui)", "INFO: rejecting, ignoring all changes",
                                        "INFO: user has cancelled the dialog, doing nothing",
                                        "DEBUG: Frame: closeEvent", "DEBUG: gui has exited"}));
    EXPECT_TRUE(taken_messages().empty());
}

TEST_F(Shutdown, AQuitFileClosesTheQuickDialogAsCancelled) {
    quit_soon();
    tevo::run_gui(true, node_counts, placements, cfg_fn, std::nullopt, silo_to_bin);
    EXPECT_EQ(shutdown_lines(),
              (std::vector<std::string>{"INFO: quit file callback (gui)", "DEBUG: QuickFrame: closeEvent",
                                        "INFO: rejected, ignoring everything", "DEBUG: gui has exited"}));
    EXPECT_TRUE(taken_messages().empty());
}

// The quick dialog with the save worker on its own thread, writing parameters.ini.
class QuickWithWorker : public SmallPlant {
protected:
    void SetUp() override {
        SmallPlant::SetUp();
        // The file holds the set the windows show, as after start-up.
        parameters_ini_fn = plant.write("set/parameters.ini", "[General]\r\nChanges=3\r\n").string();
        plantlib::_save_data(*tevo::glo.params.get(), parameters_ini_fn, silo_to_bin);
        tevo::tevo_set_written(*tevo::glo.params.get());
        tevo::glo.parameters_ini_fn = parameters_ini_fn;
        tevo::glo.silo_to_bin = silo_to_bin;
        tevo::glo._run = true;
        worker = plantlib::start_thread("save_worker", tevo::tevo_run);
    }
    void TearDown() override {
        tevo::glo._run = false;
        worker.join();
        tevo::glo.parameters_ini_fn.reset();
        SmallPlant::TearDown();
    }
    static void press_ok(QWidget* q) { q->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok)->click(); }

    std::string parameters_ini_fn;
    std::thread worker;
};

TEST_F(QuickWithWorker, OkEndsTheDialogOnceParametersIniHoldsTheValues) {
    tevo::QuickFrame q(node_counts, placements);
    q.show();
    type_into(q.findChild<QLineEdit*>("AggregateSilo1.Humidity_Theoretical"), "6,5");
    press_ok(&q);
    EXPECT_TRUE(wait_for([&] { return !q.isVisible(); }));
    EXPECT_EQ(q.result(), QDialog::Accepted);
    Record saved = plantlib::parameters_from_ini_f(parameters_ini_fn, silo_to_bin);
    EXPECT_EQ(saved.at("AggregateSilo1").at("Humidity_Theoretical"), 6.5);
    EXPECT_EQ(saved.at("WaterSilo2").at("Density_Current"), 1.01);
}

// A failed save names the values it left unwritten, beside their fields and in the status line,
// until OK writes them.
TEST_F(QuickWithWorker, AFailedSaveIsShownWithItsValuesAndOkTriesAgain) {
    const std::string before = testing_support::read_file(parameters_ini_fn);
    std::filesystem::remove(parameters_ini_fn);  // the save needs the file it replaces
    tevo::QuickFrame q(node_counts, placements);
    q.show();
    type_into(q.findChild<QLineEdit*>("AggregateSilo1.Humidity_Theoretical"), "6,5");
    press_ok(&q);
    auto* status = q.findChild<QLabel*>("save_status");
    EXPECT_TRUE(wait_for([&] { return status->text().startsWith("saving failed: "); }));
    EXPECT_TRUE(status->text().endsWith("; not saved: AggregateSilo1.Humidity_Theoretical")) << status->text().toStdString();
    auto* note = q.findChild<QLabel*>("note_AggregateSilo1.Humidity_Theoretical");
    EXPECT_TRUE(wait_for([&] { return note->text() == "not saved"; }));
    EXPECT_EQ(q.findChild<QLabel*>("note_AggregateSilo2.Humidity_Theoretical")->text(), "");
    EXPECT_TRUE(q.isVisible());
    EXPECT_EQ(log.count("ERROR: unhandled exception"), 1u);

    plant.write("set/parameters.ini", before);
    press_ok(&q);
    EXPECT_TRUE(wait_for([&] { return !q.isVisible(); }));
    EXPECT_EQ(q.result(), QDialog::Accepted);
    Record saved = plantlib::parameters_from_ini_f(parameters_ini_fn, silo_to_bin);
    EXPECT_EQ(saved.at("AggregateSilo1").at("Humidity_Theoretical"), 6.5);
    EXPECT_EQ(saved.at("WaterSilo1").at("Temperature"), 15.0);
    EXPECT_EQ(log.count("INFO: saved also the values an earlier save left unwritten: AggregateSilo1.Humidity_Theoretical"),
              1u);
}

}  // namespace
