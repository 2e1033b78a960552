#include "app/glo.h"
#include "app/gui/node_dialog.h"
#include "app/layout.h"
#include "small_plant.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace gui_testing;
using plantlib::Record;

namespace {

class NodeDialog : public SmallPlant {
protected:
    std::unique_ptr<tevo::Dialog> dialog_for(const std::string& k) {
        Record values = tevo::glo.params.get()->value(k, Record::object());
        return std::make_unique<tevo::Dialog>(
            k, tevo::_get_dialog_data(k, values, silo_to_bin, tevo::glo.limits_by_sec, tevo::glo.order_by_sec),
            nullptr);
    }
    static QLineEdit* edit(QWidget* dialog, const char* kk) { return dialog->findChild<QLineEdit*>(kk); }
    static void press_ok(QWidget* dialog) {
        dialog->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok)->click();
    }
};

TEST_F(NodeDialog, ShowsOneRowPerLimitsEntryWithValueCaptionAndLimits) {
    auto dialog = dialog_for("Mixer1");
    EXPECT_FALSE(dialog->windowTitle().isEmpty());
    EXPECT_FALSE(dialog->windowFlags() & Qt::WindowContextHelpButtonHint);
    EXPECT_TRUE(dialog->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());

    auto* grid = dialog->findChild<QGridLayout*>();
    ASSERT_NE(grid, nullptr);
    struct Row { const char* kk; const char* v; const char* limits; };
    // Rows in the order of the limits file; Speed has no limits entry and no row.
    const Row rows[] = {{"Volume", "2.5", "(0.5 - 6)"}, {"Horn_Duration", "5", "(0 - 60, may be empty)"},
                        {"Idle_Duration", "30", "(0 - 600)"}};
    ASSERT_EQ(grid->rowCount(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].kk);
        auto* title = qobject_cast<QLabel*>(grid->itemAtPosition(i, 0)->widget());
        auto* e = qobject_cast<QLineEdit*>(grid->itemAtPosition(i, 1)->widget());
        auto* limits = qobject_cast<QLabel*>(grid->itemAtPosition(i, 2)->widget());
        ASSERT_TRUE(title && e && limits);
        EXPECT_EQ(title->toolTip(), rows[i].kk);
        EXPECT_TRUE(grid->itemAtPosition(i, 0)->alignment() & Qt::AlignRight);
        EXPECT_EQ(e->objectName(), rows[i].kk);
        EXPECT_EQ(e->text(), rows[i].v);
        EXPECT_TRUE(e->alignment() & Qt::AlignRight);
        EXPECT_EQ(e->minimumWidth(), 60);
        EXPECT_EQ(e->maximumWidth(), 60);
        EXPECT_EQ(limits->text(), rows[i].limits);
    }
    EXPECT_EQ(dialog->findChild<QLineEdit*>("Speed"), nullptr);
}

TEST_F(NodeDialog, OkConvertsEveryFieldAndTakesTheDecimalComma) {
    auto dialog = dialog_for("Mixer1");
    type_into(edit(dialog.get(), "Volume"), "2,5");
    type_into(edit(dialog.get(), "Horn_Duration"), "");
    press_ok(dialog.get());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->out_values().dump(), R"({"Volume":2.5,"Horn_Duration":null,"Idle_Duration":30})");
    EXPECT_EQ(lines_among(log.messages(), {"INFO: accept"}),
              (std::vector<std::string>{"INFO: accept", "INFO: accepting"}));
}

TEST_F(NodeDialog, RefusedFieldsAreSelectedAndFocusedTopFirst) {
    auto dialog = dialog_for("Mixer1");
    dialog->show();
    dialog->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    type_into(edit(dialog.get(), "Volume"), "7,5");        // above its range
    type_into(edit(dialog.get(), "Idle_Duration"), "2.5");  // no whole number
    press_ok(dialog.get());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(edit(dialog.get(), "Volume")->selectedText(), "7,5");
    EXPECT_TRUE(edit(dialog.get(), "Volume")->hasFocus());
    EXPECT_EQ(dialog->out_values().dump(), "{}");

    type_into(edit(dialog.get(), "Volume"), "6");
    press_ok(dialog.get());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(edit(dialog.get(), "Idle_Duration")->selectedText(), "2.5");
    EXPECT_TRUE(edit(dialog.get(), "Idle_Duration")->hasFocus());

    type_into(edit(dialog.get(), "Idle_Duration"), "25");
    press_ok(dialog.get());
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->out_values().dump(), R"({"Volume":6.0,"Horn_Duration":5,"Idle_Duration":25})");
    EXPECT_EQ(log.count("INFO: accepting"), 1u);
    EXPECT_EQ(log.count("WARNING: Mixer1: Volume"), 1u);
}

// The operator reads why OK did nothing beside the field itself, not in the log.
TEST_F(NodeDialog, ARefusedValueShowsItsReasonBesideTheFieldWhichKeepsTheFocus) {
    struct Case {
        const char* kk;
        const char* typed;
        const char* reason;
    };
    const Case cases[] = {
        {"Volume", "7,5", "out of range (0.5 - 6)"},
        {"Volume", "abc", "not a number"},
        {"Volume", "", "may not be empty"},
        {"Idle_Duration", "1,5", "not a whole number"},
        {"Idle_Duration", "601", "out of range (0 - 600)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kk) + " " + c.typed);
        auto dialog = dialog_for("Mixer1");
        dialog->show();
        dialog->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
        auto* reason = dialog->findChild<QLabel*>(QString("reason_") + c.kk);
        ASSERT_NE(reason, nullptr);
        EXPECT_FALSE(reason->isVisible());
        type_into(edit(dialog.get(), c.kk), c.typed);
        press_ok(dialog.get());
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(reason->text(), c.reason);
        EXPECT_TRUE(reason->isVisible());
        EXPECT_TRUE(edit(dialog.get(), c.kk)->hasFocus());
        // Beside its own field, and the whole reason fits in the (still fixed) dialog.
        auto* grid = dialog->findChild<QGridLayout*>();
        int row = -1, column = -1, span = 0;
        grid->getItemPosition(grid->indexOf(reason), &row, &column, &span, &span);
        EXPECT_EQ(grid->itemAtPosition(row, 1)->widget(), edit(dialog.get(), c.kk));
        EXPECT_GE(reason->width(), reason->sizeHint().width());
        EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());

        type_into(edit(dialog.get(), c.kk), "5");
        press_ok(dialog.get());
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_FALSE(reason->isVisibleTo(dialog.get()));
    }
}

TEST_F(NodeDialog, AStoredValueOutOfRangeIsMarkedWhenTheDialogOpens) {
    Record params = *tevo::glo.params.get();
    params["Mixer1"]["Idle_Duration"] = 900;
    tevo::glo.params.replace(params);
    auto dialog = dialog_for("Mixer1");
    dialog->show();
    EXPECT_EQ(dialog->findChild<QLabel*>("reason_Idle_Duration")->text(), "out of range (0 - 600)");
    EXPECT_TRUE(dialog->findChild<QLabel*>("reason_Idle_Duration")->isVisible());
    EXPECT_FALSE(dialog->findChild<QLabel*>("reason_Volume")->isVisible());
    EXPECT_TRUE(log.messages().empty()) << "opening a dialog logs no refusals";
}

TEST_F(NodeDialog, CancelEscapeAndCloseEndWithoutValues) {
    const std::function<void(tevo::Dialog*)> ways[] = {
        [](tevo::Dialog* d) { d->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Cancel)->click(); },
        [](tevo::Dialog* d) { QTest::keyClick(d, Qt::Key_Escape); },
        [](tevo::Dialog* d) { d->close(); },
    };
    for (const auto& way : ways) {
        auto dialog = dialog_for("Mixer1");
        dialog->show();
        type_into(edit(dialog.get(), "Volume"), "3");
        way(dialog.get());
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(dialog->result(), QDialog::Rejected);
        EXPECT_EQ(dialog->out_values().dump(), "{}");
    }
    EXPECT_EQ(log.count("INFO: rejecting, ignoring all changes"), 3u);
    EXPECT_EQ(log.count("INFO: accept"), 0u);
}

TEST_F(NodeDialog, ANodeClassWithoutLimitsHasNoRowsAndAcceptsNothing) {
    auto dialog = dialog_for("AggregateBin1");
    EXPECT_TRUE(dialog->findChildren<QLineEdit*>().empty());
    press_ok(dialog.get());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->out_values().dump(), "{}");
}

}  // namespace
