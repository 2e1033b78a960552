// A small kelda plant for the window tests: two aggregate silos feeding one bin, two water
// silos, a mixer, its limits file on disk and its records in the shared state, which every test
// starts from afresh.
#pragma once

#include "app/glo.h"
#include "app/limits.h"
#include "log_capture.h"
#include "temp_plant.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace gui_testing {

using plantlib::Record;

inline const char* const SMALL_CFG =
    "[Main]\r\nAggregate=1\r\nWater=\r\nMixer=0\r\n"
    "[Aggregate_Silo]\r\nHumidity_Theoretical=0;20.0\r\nSilo_Minor=0;1\r\n"
    "[Water_Silo]\r\nTemperature=0;90.0\r\nDensity_Current=0.9;1.1\r\n"
    "[Mixer]\r\nVolume=0.5;6\r\nHorn_Duration=0;60;_\r\nIdle_Duration=0;600\r\n";

class SmallPlant : public testing::Test {
protected:
    void SetUp() override {
        cfg_fn = plant.write("tevo/data/tevo.cfg", SMALL_CFG).string();
        tevo::LimitsTable limits = tevo::_load_all_limits_and_orders(cfg_fn);
        tevo::glo.limits_by_sec = limits.limits_by_sec;
        tevo::glo.order_by_sec = limits.order_by_sec;
        tevo::glo.params.replace(Record::parse(R"({
            "AggregateSilo1": {"Humidity_Theoretical": 3.5, "Silo_Minor": 0},
            "AggregateSilo2": {"Humidity_Theoretical": 5, "Silo_Minor": 1},
            "WaterSilo1": {"Temperature": 15.0, "Density_Current": 1.0},
            "WaterSilo2": {"Temperature": 12.5, "Density_Current": 1.01},
            "Mixer1": {"Volume": 2.5, "Horn_Duration": 5, "Idle_Duration": 30, "Speed": 7}})"));
        while (tevo::glo.msg_queue.take(std::chrono::milliseconds(0))) {}
        tevo::glo._gui_run = true;
        tevo::glo.save_status.reset();
    }

    void TearDown() override { tevo::glo._gui_run = true; }

    // The messages put on the queue since SetUp, oldest first.
    std::vector<tevo::Message> taken_messages() {
        std::vector<tevo::Message> out;
        while (auto m = tevo::glo.msg_queue.take(std::chrono::milliseconds(0))) out.push_back(std::move(*m));
        return out;
    }

    testing_support::TempPlant plant;
    std::string cfg_fn;
    testing_support::LogCapture log;
    const Record node_counts = Record::parse(
        R"({"silos": {"Aggregate": 2, "Water": 2}, "bins": {"Aggregate": 1}, "scales": {"Water": 1}, "mixers": 1})");
    const Record placements = Record::parse(R"({
        "AggregateSilo1": {"type": "Aggregate", "subtype": null, "name": "0-4 Písek", "name_long": null,
                           "silo_minor": null, "substitution": null},
        "WaterSilo1": {"type": "Water", "subtype": null, "name": null, "name_long": null,
                       "silo_minor": null, "substitution": null}})");
    const plantlib::SiloToBin silo_to_bin{{{"Aggregate", 1}, 1}, {{"Aggregate", 2}, 1}};
};

// Runs act on the modal dialog that start() opens, once its event loop runs; start returns
// when the dialog has ended. Fails the test when no modal dialog came up.
template <class DialogType>
void with_modal(const std::function<void()>& start, const std::function<void(DialogType*)>& act) {
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<DialogType*>(QApplication::activeModalWidget());
        seen = dialog != nullptr;
        if (dialog) act(dialog);
    });
    start();
    EXPECT_TRUE(seen) << "no modal dialog came up";
}

// Replaces the field's text by typing, as an operator does (select all, delete, type).
// QTest types ASCII only.
inline void type_into(QLineEdit* e, const char* text) {
    ASSERT_NE(e, nullptr);
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
}

// Processes events until done() holds, at most timeout_ms; returns done().
inline bool wait_for(const std::function<bool()>& done, int timeout_ms = 3000) {
    QDeadlineTimer deadline(timeout_ms);
    while (!done() && !deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done();
}

// The "LEVEL: message" records of interest, in order: those that start with one of the prefixes.
inline std::vector<std::string> lines_among(const std::vector<std::string>& messages,
                                            const std::vector<std::string>& prefixes) {
    std::vector<std::string> out;
    for (const std::string& m : messages)
        for (const std::string& p : prefixes)
            if (m.compare(0, p.size(), p) == 0) {
                out.push_back(m);
                break;
            }
    return out;
}

}  // namespace gui_testing
