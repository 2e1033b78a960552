#include "app/desktop_texts.h"
#include "app/glo.h"
#include "app/gui/quick_frame.h"
#include "app/gui/run_gui.h"
#include "app/journal.h"
#include "app/node_changes.h"
#include "plantlib/plant/captions.h"
#include "small_plant.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace gui_testing;
using plantlib::Record;

namespace {

class QuickDialog : public SmallPlant {
protected:
    std::unique_ptr<tevo::QuickFrame> quick() {
        auto q = std::make_unique<tevo::QuickFrame>(node_counts, placements);
        q->show();
        return q;
    }
    static QLineEdit* edit(QWidget* q, const char* name) { return q->findChild<QLineEdit*>(name); }
    static QPushButton* button(QWidget* q, QDialogButtonBox::StandardButton which) {
        return q->findChild<QDialogButtonBox*>("buttons")->button(which);
    }
};

// A box's grid, row by row from grid row 1: "silo|material|value|unit".
std::vector<std::string> grid_rows(QGroupBox* box) {
    std::vector<std::string> out;
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    for (int r = 0; r < grid->rowCount(); ++r) {
        if (!grid->itemAtPosition(r, 0)) continue;
        auto text = [&](int c) {
            QWidget* w = grid->itemAtPosition(r, c)->widget();
            if (auto* l = qobject_cast<QLabel*>(w)) return l->text().toStdString();
            return qobject_cast<QLineEdit*>(w)->text().toStdString();
        };
        out.push_back(std::to_string(r) + ":" + text(0) + "|" + text(1) + "|" + text(2) + "|" + text(3));
    }
    return out;
}

TEST_F(QuickDialog, ShowsMoisturesTemperaturesAndDensitiesOfEverySilo) {
    auto q = quick();
    EXPECT_EQ(q->windowTitle(), "Moistures 7.2");
    EXPECT_FALSE(q->windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_TRUE(q->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(q->minimumSize(), q->maximumSize());
    // Silo 2 has no placement; water silo 1's placement has no name.
    const std::pair<const char*, std::vector<std::string>> boxes[] = {
        {"Vlhkosti", {"1:1|0-4 Písek|3.5|[%]", "2:2|---|5|[%]"}},
        {"Teploty", {"1:1||15.0|[°C]", "2:2|---|12.5|[°C]"}},
        {"Hustoty", {"1:1||1.0|[kg/l]", "2:2|---|1.01|[kg/l]"}},
    };
    for (const auto& [title, rows] : boxes) {
        SCOPED_TRACE(title);
        auto* box = q->findChild<QGroupBox*>(title);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->title(), title);
        EXPECT_EQ(grid_rows(box), rows);
    }
    QLineEdit* e = edit(q.get(), "WaterSilo2.Density_Current");
    EXPECT_TRUE(e->alignment() & Qt::AlignRight);
    EXPECT_EQ(e->minimumWidth(), 60);
    EXPECT_EQ(e->maximumWidth(), 60);
}

TEST_F(QuickDialog, ShowsEachRowsRangeAsTheNodeDialogDoes) {
    auto q = quick();
    const std::pair<const char*, const char*> ranges[] = {
        {"AggregateSilo1.Humidity_Theoretical", "(0 - 20.0)"}, {"AggregateSilo2.Humidity_Theoretical", "(0 - 20.0)"},
        {"WaterSilo1.Temperature", "(0 - 90.0)"}, {"WaterSilo2.Density_Current", "(0.9 - 1.1)"}};
    for (const auto& [name, range] : ranges) {
        SCOPED_TRACE(name);
        auto* label = q->findChild<QLabel*>(QString("limits_") + name);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), range);
        EXPECT_TRUE(label->isVisible());
        EXPECT_FALSE(q->findChild<QLabel*>(QString("reason_") + name)->isVisible());
    }
}

// The file already holds a value out of range; the operator changes another one and presses
// OK: the dialog says which value stops it, and why, before and after OK.
TEST_F(QuickDialog, AStoredValueOutOfRangeIsMarkedAndNamedWhenOkIsRefused) {
    Record params = *tevo::glo.params.get();
    params["WaterSilo2"]["Temperature"] = 95.0;
    tevo::glo.params.replace(params);
    auto q = quick();
    q->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(q.get()));
    auto* reason = q->findChild<QLabel*>("reason_WaterSilo2.Temperature");
    EXPECT_TRUE(reason->isVisible());
    EXPECT_EQ(reason->text(), "out of range (0 - 90.0)");

    type_into(edit(q.get(), "AggregateSilo1.Humidity_Theoretical"), "4");
    button(q.get(), QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(q->isVisible());
    EXPECT_TRUE(taken_messages().empty());
    EXPECT_TRUE(edit(q.get(), "WaterSilo2.Temperature")->hasFocus());
    EXPECT_EQ(reason->text(), "out of range (0 - 90.0)");
    EXPECT_TRUE(reason->isVisible());
    EXPECT_FALSE(q->findChild<QLabel*>("reason_AggregateSilo1.Humidity_Theoretical")->isVisible());

    type_into(edit(q.get(), "WaterSilo2.Temperature"), "60");
    button(q.get(), QDialogButtonBox::Ok)->click();
    EXPECT_FALSE(reason->isVisibleTo(q.get()));
    EXPECT_EQ(taken_messages().size(), 1u);
}

// A decimal comma typed into tevo.cfg must not switch the moisture limit off.
TEST_F(QuickDialog, ATypoInALimitRefusesEveryMoistureAndNamesTheEntry) {
    std::string typo_fn = plant.write("tevo/data/typo.cfg", "[Aggregate_Silo]\r\nHumidity_Theoretical=0.0;15,0\r\n"
                                                            "[Water_Silo]\r\nTemperature=0;90.0\r\n"
                                                            "Density_Current=0.9;1.1\r\n")
                              .string();
    tevo::LimitsTable limits = tevo::_load_all_limits_and_orders(typo_fn);
    tevo::glo.limits_by_sec = limits.limits_by_sec;
    tevo::glo.order_by_sec = limits.order_by_sec;
    const std::string why = "limits of Aggregate_Silo Humidity_Theoretical in " + typo_fn + " cannot be read";
    auto q = quick();
    q->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(q.get()));
    EXPECT_EQ(q->findChild<QLabel*>("limits_AggregateSilo1.Humidity_Theoretical")->text(), "(0.0 - 15,0)");
    type_into(edit(q.get(), "AggregateSilo1.Humidity_Theoretical"), "99");
    button(q.get(), QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(q->isVisible());
    EXPECT_TRUE(taken_messages().empty());
    EXPECT_TRUE(edit(q.get(), "AggregateSilo1.Humidity_Theoretical")->hasFocus());
    for (const char* name : {"reason_AggregateSilo1.Humidity_Theoretical", "reason_AggregateSilo2.Humidity_Theoretical"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(q->findChild<QLabel*>(name)->text().toStdString(), why);
    }
    EXPECT_EQ(log.count("ERROR: " + why), 1u);
    EXPECT_EQ(log.count("WARNING: AggregateSilo1: Humidity_Theoretical: \"99\" refused, " + why), 1u);
    EXPECT_EQ(tevo::glo.params.get()->at("AggregateSilo1").at("Humidity_Theoretical"), 3.5);
}

TEST_F(QuickDialog, OkSavesEveryValueAndEndsOnceTheSaveIsDone) {
    auto q = quick();
    std::shared_ptr<const Record> before = tevo::glo.params.get();
    type_into(edit(q.get(), "AggregateSilo2.Humidity_Theoretical"), "6,5");
    button(q.get(), QDialogButtonBox::Ok)->click();

    std::vector<tevo::Message> messages = taken_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].name, "save_values");
    Record expected = *before;
    expected["AggregateSilo1"]["Humidity_Theoretical"] = 3.5;
    expected["AggregateSilo2"]["Humidity_Theoretical"] = 6.5;
    EXPECT_EQ(messages[0].args.at(0).dump(), expected.dump());
    EXPECT_EQ(tevo::glo.params.get()->dump(), expected.dump());
    EXPECT_NE(tevo::glo.params.get(), before);

    // Until the worker answers, the dialog stays, and neither OK nor Cancel does anything.
    QTest::qWait(250);
    EXPECT_TRUE(q->isVisible());
    EXPECT_FALSE(button(q.get(), QDialogButtonBox::Ok)->isEnabled());
    q->reject();
    EXPECT_TRUE(q->isVisible());
    tevo::glo.save_status.record_success();
    EXPECT_TRUE(wait_for([&] { return !q->isVisible(); }, 1000));
    EXPECT_EQ(q->result(), QDialog::Accepted);
    EXPECT_EQ(lines_among(log.messages(), {"INFO: ", "DEBUG: QuickFrame"}),
              (std::vector<std::string>{"INFO: accept", "INFO: accepting"}));
}

TEST_F(QuickDialog, OkWithNothingChangedStillSaves) {
    auto q = quick();
    button(q.get(), QDialogButtonBox::Ok)->click();
    EXPECT_EQ(taken_messages().size(), 1u);
}

TEST_F(QuickDialog, AFailedSaveKeepsTheDialogOpenAndSaysSo) {
    auto q = quick();
    button(q.get(), QDialogButtonBox::Ok)->click();
    tevo::glo.save_status.record_failure("plantlib::ParametersError: parameters.ini: read-only");
    auto* status = q->findChild<QLabel*>("save_status");
    EXPECT_TRUE(wait_for([&] { return status->text().startsWith("saving failed"); }, 1000));
    EXPECT_EQ(status->text(), "saving failed: parameters.ini: read-only");
    EXPECT_TRUE(q->isVisible());
    EXPECT_TRUE(button(q.get(), QDialogButtonBox::Ok)->isEnabled());

    button(q.get(), QDialogButtonBox::Ok)->click();  // a second try
    EXPECT_EQ(taken_messages().size(), 2u);
    tevo::glo.save_status.record_success();
    EXPECT_TRUE(wait_for([&] { return !q->isVisible(); }, 1000));
    EXPECT_EQ(q->result(), QDialog::Accepted);
}

TEST_F(QuickDialog, TheFirstRefusedNodeWinsOverTheBoxOrder) {
    auto q = quick();
    q->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(q.get()));
    type_into(edit(q.get(), "WaterSilo2.Temperature"), "95");        // second box, out of range
    type_into(edit(q.get(), "WaterSilo1.Density_Current"), "1,0,5");  // third box, no number
    button(q.get(), QDialogButtonBox::Ok)->click();
    EXPECT_TRUE(q->isVisible());
    EXPECT_TRUE(taken_messages().empty());
    QLineEdit* first = edit(q.get(), "WaterSilo1.Density_Current");
    EXPECT_TRUE(first->hasFocus());
    EXPECT_EQ(first->selectedText(), "1,0,5");
    EXPECT_FALSE(edit(q.get(), "WaterSilo2.Temperature")->hasSelectedText());
}

TEST_F(QuickDialog, CancelTheCloseButtonAndTheFlagEndItWithoutSaving) {
    struct Case {
        const char* name;
        std::function<void(tevo::QuickFrame*)> end;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"cancel", [](tevo::QuickFrame* q) { button(q, QDialogButtonBox::Cancel)->click(); },
         {"INFO: rejected, ignoring everything"}},
        {"close button", [](tevo::QuickFrame* q) { q->close(); },
         {"DEBUG: QuickFrame: closeEvent", "INFO: rejected, ignoring everything"}},
        {"quit file", [](tevo::QuickFrame*) { tevo::glo._gui_run = false; },
         {"DEBUG: QuickFrame: closeEvent", "INFO: rejected, ignoring everything"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::LogCapture case_log;
        tevo::glo._gui_run = true;
        auto q = quick();
        type_into(edit(q.get(), "AggregateSilo1.Humidity_Theoretical"), "9");
        c.end(q.get());
        EXPECT_TRUE(wait_for([&] { return !q->isVisible(); }, 1000));
        EXPECT_EQ(q->result(), QDialog::Rejected);
        EXPECT_TRUE(taken_messages().empty());
        EXPECT_EQ(lines_among(case_log.messages(), {"INFO: ", "DEBUG: QuickFrame"}), c.lines);
    }
}

TEST_F(QuickDialog, AQuitWhileTheSaveIsOnItsWayEndsItAsAccepted) {
    auto q = quick();
    button(q.get(), QDialogButtonBox::Ok)->click();
    tevo::glo._gui_run = false;
    EXPECT_TRUE(wait_for([&] { return !q->isVisible(); }, 1000));
    EXPECT_EQ(q->result(), QDialog::Accepted);
    EXPECT_EQ(taken_messages().size(), 1u);
    EXPECT_EQ(log.count("INFO: rejected"), 0u);
}

TEST_F(QuickDialog, ShowsBesideEachValueWhenItWasLastChanged) {
    const auto journal = plant.write(
        "log/tevo-changes.jsons",
        "{\"t\": 1766554800.5, \"mode\": \"quick\", \"station\": \"plant-pc\", \"node\": \"AggregateSilo1\", "
        "\"parameter\": \"Humidity_Theoretical\", \"old\": 3.0, \"new\": 3.5}\n"
        "{\"t\": 1782887400, \"mode\": \"editor\", \"station\": \"office\", \"node\": \"WaterSilo2\", "
        "\"parameter\": \"Density_Current\", \"old\": 1.0, \"new\": 1.01}\n"
        // Another plant file's name for the moisture: not this dialog's value.
        "{\"t\": 1782887500, \"mode\": \"web\", \"station\": \"10.0.0.5:5000\", \"node\": \"AggregateSilo2\", "
        "\"parameter\": \"humidity_theoretical\", \"old\": 1, \"new\": 2}\n");
    tevo::open_journal(journal, "quick", true);
    auto q = quick();
    auto changed = [&](const char* name) { return q->findChild<QLabel*>(QString("changed_") + name); };
    ASSERT_NE(changed("AggregateSilo1.Humidity_Theoretical"), nullptr);
    EXPECT_EQ(changed("AggregateSilo1.Humidity_Theoretical")->text(), "changed 24.12. 06:40");
    EXPECT_EQ(changed("AggregateSilo1.Humidity_Theoretical")->toolTip(), "plant-pc: 3.0 \u2192 3.5");
    EXPECT_EQ(changed("WaterSilo2.Density_Current")->text(), "changed 01.07. 08:30");
    EXPECT_EQ(changed("AggregateSilo2.Humidity_Theoretical")->text(), "");
    EXPECT_EQ(changed("WaterSilo1.Temperature")->text(), "");
    // Beside the value, before the reason of a refusal.
    auto* box = q->findChild<QGroupBox*>("Vlhkosti");
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    EXPECT_EQ(grid->itemAtPosition(1, 5)->widget(), changed("AggregateSilo1.Humidity_Theoretical"));
    EXPECT_EQ(grid->itemAtPosition(1, 6)->widget()->objectName(), "reason_AggregateSilo1.Humidity_Theoretical");
    q->reject();

    // Without a readable journal the dialog shows no times and works as before.
    tevo::open_journal(plant.root(), "quick", true);
    auto without = quick();
    EXPECT_EQ(without->findChild<QLabel*>("changed_AggregateSilo1.Humidity_Theoretical")->text(), "");
    without->reject();
    tevo::close_journal();
}

TEST_F(QuickDialog, RunGuiShowsItWithTheQuickFlag) {
    QTimer::singleShot(300, [] {
        auto* q = qobject_cast<tevo::QuickFrame*>(QApplication::activeWindow());
        if (!q)
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* found = qobject_cast<tevo::QuickFrame*>(w); found && found->isVisible()) q = found;
        if (q) button(q, QDialogButtonBox::Cancel)->click();
    });
    tevo::run_gui(true, node_counts, placements, cfg_fn, std::nullopt, silo_to_bin);
    EXPECT_EQ(lines_among(log.messages(), {"DEBUG: starting gui", "INFO: rejected", "DEBUG: gui has exited"}),
              (std::vector<std::string>{"DEBUG: starting gui", "INFO: rejected, ignoring everything",
                                        "DEBUG: gui has exited"}));
}

}  // namespace

namespace {

// On a Czech plant the windows' own texts come from its captions: the demo plant's file.
TEST_F(QuickDialog, ItsTitleStatusLineAndANullableRangeReadInThePlantsLanguage) {
    plantlib::captions::init(std::filesystem::path(TEVO_SOURCE_DIR) / "examples/kelda/lingual/data/tevo.ini");
    struct Reset {
        ~Reset() { plantlib::captions::init("no-captions-here.ini"); }
    } reset;
    auto q = quick();
    EXPECT_EQ(q->windowTitle(), "Vlhkosti 7.2");
    EXPECT_EQ(tevo::saving_text(), "ukládám…");
    EXPECT_EQ(tevo::save_status_text(false, "disk full: no space left"), "uložení selhalo: disk full: no space left");
    EXPECT_EQ(tevo::limits_shown("(0 - 60, _)"), "(0 - 60, smí být prázdné)");
    EXPECT_EQ(tevo::limits_shown("(0.5 - 6)"), "(0.5 - 6)");
}

}  // namespace
