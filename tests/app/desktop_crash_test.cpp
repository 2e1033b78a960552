// Desktop saves killed at random moments: the save worker's own call, in a child process that
// saves one parameter set after another until it is killed (SIGKILL). parameters.ini is then
// the old file or a new one, never torn or short, and no save that returned is lost. The naive
// writer beside it (truncate and write) shows that the check sees tears.
#include "app/glo.h"
#include "app/save_worker.h"
#include "crash_check.h"
#include "plantlib/plant/parameters_ini.h"
#include "plantlib/text/ini.h"
#include "temp_plant.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <optional>
#include <random>
#include <thread>

using plantlib::Record;
using testing_support::TempPlant;

namespace {

const plantlib::SiloToBin SILOS = {{{"Aggregate", 1}, 1}, {{"Aggregate", 2}, 1}};

// The set the operator saves: a counter beside the plant's other values.
Record _set(long long counter) {
    Record params = Record::object();
    params["AggregateSilo1"] = {{"Humidity_Theoretical", 4.5}, {"Fine_Dosing", 150}};
    params["AggregateSilo2"] = {{"Humidity_Theoretical", 3.25}};
    params["Mixer1"] = {{"Mixing_Time", 90}, {"Save_Counter", counter}};
    for (int i = 1; i <= 40; ++i) params["CementScale" + std::to_string(i)] = {{"Tolerance", i + 0.5}};
    return params;
}

// Why parameters.ini is not whole with a counter in [at_least, at_most]; nullopt when it is.
std::optional<std::string> _torn(const std::string& fn, long long at_least, long long at_most) {
    Record read;
    try {
        read = plantlib::parameters_from_ini_f(fn, SILOS);
    } catch (const std::exception& e) {
        return std::string("unreadable: ") + e.what();
    }
    if (!read.contains("Mixer1") || !read["Mixer1"].contains("Save_Counter")) return "short: no counter";
    long long counter = read["Mixer1"]["Save_Counter"].get<long long>();
    if (read != _set(counter)) return "values differ from every set saved";
    if (counter < at_least) return "a returned save is lost: " + std::to_string(counter) + " < " + std::to_string(at_least);
    if (counter > at_most) return "a set never saved: " + std::to_string(counter);
    return std::nullopt;
}

TEST(DesktopCrash, KillsDuringSavesLeaveAWholeFileAndLoseNoReturnedSave) {
    TempPlant plant;
    const std::string fn = plant.path("set/parameters.ini").string();
    tevo::glo.parameters_ini_fn = fn;
    tevo::glo.silo_to_bin = SILOS;
    const int rounds = testing_support::stress_rounds(40, 1000);
    auto* progress = static_cast<std::atomic<long long>*>(
        ::mmap(nullptr, 2 * sizeof(std::atomic<long long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(progress, MAP_FAILED);
    std::mt19937 random(1250);
    std::uniform_int_distribution<int> kill_after_us(0, 30000);
    long long saves = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        plantlib::_save_data(_set(0), plant.write("set/parameters.ini", "[General]\nChanges=1\n").string(), SILOS);
        new (&progress[0]) std::atomic<long long>(0);  // started
        new (&progress[1]) std::atomic<long long>(0);  // returned
        pid_t pid = ::fork();
        if (pid == 0) {
            spdlog::set_level(spdlog::level::off);
            for (long long n = 1;; ++n) {
                progress[0] = n;
                tevo::tevo_save_values(_set(n));
                progress[1] = n;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(kill_after_us(random)));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        saves += progress[1];
        std::optional<std::string> why = _torn(fn, progress[1], progress[0]);
        ASSERT_FALSE(why) << *why;
    }
    ::munmap(progress, 2 * sizeof(std::atomic<long long>));
    EXPECT_GT(saves, rounds / 2);  // the kills met saves

    int tears = 0;
    for (int round = 0; round < rounds; ++round) {
        auto text = [](long long n) {
            plantlib::NorvConfigParser doc;
            doc.add_section("General");
            doc.set("General", "Changes", n);
            const Record set = _set(n);
            for (const auto& [k, node] : set.items()) {
                doc.add_section(k);
                for (const auto& [key, v] : node.items()) doc.set(k, key, v);
            }
            return doc.to_bytes();
        };
        testing_support::naive_rewrites_killed_after(fn, text, std::chrono::microseconds(300 + 53 * round));
        tears += _torn(fn, 0, 64).has_value();
    }
    std::cout << "[ crashes  ] " << rounds << " kills during desktop saves (" << saves
              << " saves returned), none torn; the naive writer tore " << tears << " of " << rounds << "\n";
    EXPECT_GT(tears, 0) << "the check does not see the naive writer's tears";
}

}  // namespace
