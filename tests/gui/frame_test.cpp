#include "app/glo.h"
#include "app/gui/frame.h"
#include "app/gui/node_dialog.h"
#include "app/gui/run_gui.h"
#include "small_plant.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

using namespace gui_testing;
using plantlib::Record;

namespace {

class MainWindow : public SmallPlant {
protected:
    std::unique_ptr<tevo::Frame> frame() { return std::make_unique<tevo::Frame>(node_counts, cfg_fn, silo_to_bin); }

    // Clicks the node's button and lets act drive the dialog that comes up.
    static void click(tevo::Frame* f, const char* k, const std::function<void(tevo::Dialog*)>& act) {
        auto* button = f->findChild<tevo::PushButton*>(k);
        ASSERT_NE(button, nullptr) << k;
        with_modal<tevo::Dialog>([&] { button->click(); }, act);
    }
    static std::function<void(tevo::Dialog*)> type_and_press(std::vector<std::pair<const char*, const char*>> typed,
                                                             QDialogButtonBox::StandardButton which) {
        return [typed, which](tevo::Dialog* d) {
            for (const auto& [kk, text] : typed) {
                type_into(d->findChild<QLineEdit*>(kk), text);
            }
            d->findChild<QDialogButtonBox*>("buttons")->button(which)->click();
        };
    }
};

// The node keys of a group box's rows, row by row; "|" ends a row.
std::string rows_of(QGroupBox* box) {
    std::string out;
    auto* rows = qobject_cast<QVBoxLayout*>(box->layout());
    for (int r = 0; r < rows->count(); ++r) {
        auto* row = qobject_cast<QHBoxLayout*>(rows->itemAt(r)->layout());
        for (int i = 0; i < row->count(); ++i)
            if (auto* b = qobject_cast<tevo::PushButton*>(row->itemAt(i)->widget()))
                out += b->k() + "=" + b->text().toStdString() + " ";
        // The stretch after the buttons packs them to the left.
        if (row->count() == 0 || !row->itemAt(row->count() - 1)->spacerItem()) out += "(no stretch)";
        out += "|";
    }
    return out;
}

TEST_F(MainWindow, ShowsAGroupPerSwitchedOnMaterialAndTheMiscellaneousGroup) {
    auto f = frame();
    EXPECT_EQ(f->windowTitle(), "tevo 7.2");
    EXPECT_EQ(f->minimumSize(), f->maximumSize());
    std::vector<std::string> seen;
    for (int g = 0;; ++g) {
        auto* box = f->findChild<QGroupBox*>(QString("group_%1").arg(g));
        if (!box) break;
        seen.push_back(box->title().toStdString() + ": " + rows_of(box));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "Aggregate: AggregateSilo1=Silo 1 AggregateSilo2=Silo 2 |AggregateBin1=Bin 1 ||",
                        "Water: WaterSilo1=Silo 1 WaterSilo2=Silo 2 ||WaterScale1=Scale 1 |",
                        "Miscellaneous: Mixer1=Mixer |"}));
}

TEST_F(MainWindow, OkWithAChangeReplacesTheSetAndQueuesItsOwnSnapshot) {
    auto f = frame();
    std::shared_ptr<const Record> before = tevo::glo.params.get();
    const Record before_copy = *before;
    click(f.get(), "AggregateSilo1", type_and_press({{"Humidity_Theoretical", "4,5"}}, QDialogButtonBox::Ok));

    std::shared_ptr<const Record> after = tevo::glo.params.get();
    EXPECT_NE(after, before);
    EXPECT_EQ(*before, before_copy);  // the old set is never changed in place
    Record expected = before_copy;
    expected["AggregateSilo1"]["Humidity_Theoretical"] = 4.5;
    EXPECT_EQ(after->dump(), expected.dump());

    std::vector<tevo::Message> messages = taken_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].name, "save_values");
    ASSERT_EQ(messages[0].args.size(), 2u);
    EXPECT_EQ(messages[0].args[0].dump(), expected.dump());
    // The operator's change alone, which is all the worker writes onto the file as it is then.
    EXPECT_EQ(messages[0].args[1].dump(), R"({"AggregateSilo1":{"Humidity_Theoretical":4.5}})");
    EXPECT_TRUE(messages[0].args[0]["AggregateSilo1"]["Humidity_Theoretical"].is_number_float());

    // A second change does not reach the first message's set.
    click(f.get(), "AggregateSilo1", type_and_press({{"Humidity_Theoretical", "6"}}, QDialogButtonBox::Ok));
    EXPECT_EQ(messages[0].args[0]["AggregateSilo1"]["Humidity_Theoretical"], 4.5);
    EXPECT_EQ((*tevo::glo.params.get())["AggregateSilo1"]["Humidity_Theoretical"], 6.0);
    EXPECT_EQ(taken_messages().size(), 1u);

    EXPECT_EQ(lines_among(log.messages(), {"INFO: "}),
              (std::vector<std::string>{
                  "INFO: opening dialog for AggregateSilo1", "INFO: accept", "INFO: accepting",
                  "INFO: user has accepted the dialog, processing changes",
                  "INFO: changed Humidity_Theoretical from 3.5 to 4.5", "INFO: opening dialog for AggregateSilo1",
                  "INFO: accept", "INFO: accepting", "INFO: user has accepted the dialog, processing changes",
                  "INFO: changed Humidity_Theoretical from 4.5 to 6.0"}));
}

TEST_F(MainWindow, OkWithoutARealChangeAndCancelLeaveEverythingAlone) {
    struct Case {
        const char* name;
        const char* k;
        std::vector<std::pair<const char*, const char*>> typed;
        QDialogButtonBox::StandardButton button;
        const char* last_line;
    };
    const Case cases[] = {
        {"values left as they are", "Mixer1", {}, QDialogButtonBox::Ok, "INFO: nothing really changed, doing nothing"},
        {"5 retyped as 5.0 in a real field", "AggregateSilo2", {{"Humidity_Theoretical", "5,0"}}, QDialogButtonBox::Ok,
         "INFO: nothing really changed, doing nothing"},
        {"cancel after typing", "Mixer1", {{"Volume", "3"}}, QDialogButtonBox::Cancel,
         "INFO: user has cancelled the dialog, doing nothing"},
    };
    auto f = frame();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<const Record> before = tevo::glo.params.get();
        click(f.get(), c.k, type_and_press(c.typed, c.button));
        EXPECT_EQ(tevo::glo.params.get(), before);
        EXPECT_TRUE(taken_messages().empty());
        EXPECT_EQ(log.messages().back(), c.last_line);
    }
    EXPECT_EQ(log.count("INFO: rejecting, ignoring all changes"), 1u);
    EXPECT_EQ(log.count("INFO: changed"), 0u);
}

TEST_F(MainWindow, ClearingANullableFieldAndFillingANewNodeAreChanges) {
    tevo::glo.params.replace(Record::parse(R"({"Mixer1": {"Volume": 2.5, "Horn_Duration": 5, "Idle_Duration": 30}})"));
    auto f = frame();
    click(f.get(), "Mixer1", type_and_press({{"Horn_Duration", ""}}, QDialogButtonBox::Ok));
    click(f.get(), "WaterSilo2", type_and_press({{"Temperature", "20"}, {"Density_Current", "1"}}, QDialogButtonBox::Ok));
    EXPECT_EQ(tevo::glo.params.get()->dump(),
              R"({"Mixer1":{"Volume":2.5,"Horn_Duration":null,"Idle_Duration":30},)"
              R"("WaterSilo2":{"Temperature":20.0,"Density_Current":1.0}})");
    EXPECT_EQ(taken_messages().size(), 2u);
    EXPECT_EQ(log.count("INFO: changed Horn_Duration from 5 to empty"), 1u);
    EXPECT_EQ(log.count("INFO: changed Temperature from empty to 20.0"), 1u);
    EXPECT_EQ(log.count("INFO: changed Density_Current from empty to 1.0"), 1u);
}

TEST_F(MainWindow, AFailedClickIsLoggedAndTheWindowStaysUsable) {
    tevo::Frame f(node_counts, cfg_fn, silo_to_bin);
    tevo::PushButton broken("?", "NoSuchNode", silo_to_bin, &f);  // the title rule knows no such node
    broken.click();
    EXPECT_EQ(log.count("CRITICAL: unhandled exception"), 1u);
    click(&f, "Mixer1", type_and_press({{"Volume", "3"}}, QDialogButtonBox::Ok));
    EXPECT_EQ(taken_messages().size(), 1u);
}

TEST_F(MainWindow, ClosesWithinATickOnceTheFlagIsLowered) {
    auto f = frame();
    f->show();
    QTest::qWait(150);
    EXPECT_TRUE(f->isVisible());
    tevo::glo._gui_run = false;
    EXPECT_TRUE(wait_for([&] { return !f->isVisible(); }, 1000));
    EXPECT_EQ(log.count("DEBUG: Frame: closeEvent"), 1u);
}

TEST_F(MainWindow, AnOpenNodeDialogEndsCancelledBeforeTheWindowCloses) {
    auto f = frame();
    f->show();
    click(f.get(), "Mixer1", [&](tevo::Dialog* d) {
        d->findChild<QLineEdit*>("Volume")->setText("3");
        tevo::glo._gui_run = false;  // as the quit file's watcher does; the timer does the rest
    });
    EXPECT_TRUE(wait_for([&] { return !f->isVisible(); }, 1000));
    EXPECT_TRUE(taken_messages().empty());
    EXPECT_EQ(lines_among(log.messages(), {"INFO: rejecting", "INFO: user has", "DEBUG: Frame"}),
              (std::vector<std::string>{"INFO: rejecting, ignoring all changes",
                                        "INFO: user has cancelled the dialog, doing nothing",
                                        "DEBUG: Frame: closeEvent"}));
}

TEST_F(MainWindow, TheStatusLineTellsOfAFailedSaveUntilOneSucceeds) {
    auto f = frame();
    f->show();
    auto* status = f->findChild<QLabel*>("save_status");
    ASSERT_NE(status, nullptr);
    QTest::qWait(150);
    EXPECT_EQ(status->text(), "");
    const QSize size_before = f->size();
    const int width_before = size_before.width();
    tevo::glo.save_status.record_failure("std::filesystem::filesystem_error: cannot rename parameters.ini_\nmore");
    EXPECT_TRUE(wait_for([&] { return !status->text().isEmpty(); }, 1000));
    EXPECT_EQ(status->text(), "saving failed: cannot rename parameters.ini_");
    EXPECT_EQ(f->size(), f->minimumSize());  // still not resizable
    EXPECT_EQ(f->width(), width_before);
    tevo::glo.save_status.record_success();
    EXPECT_TRUE(wait_for([&] { return status->text().isEmpty(); }, 1000));
    EXPECT_EQ(f->size(), size_before);
}

TEST_F(MainWindow, RunGuiReturnsWhenItsWindowHasClosed) {
    QTimer::singleShot(300, [] { tevo::glo._gui_run = false; });
    tevo::run_gui(false, node_counts, placements, cfg_fn, std::nullopt, silo_to_bin);
    EXPECT_EQ(lines_among(log.messages(), {"DEBUG: starting gui", "DEBUG: Frame", "DEBUG: gui has exited"}),
              (std::vector<std::string>{"DEBUG: starting gui", "DEBUG: Frame: closeEvent", "DEBUG: gui has exited"}));
}

}  // namespace
