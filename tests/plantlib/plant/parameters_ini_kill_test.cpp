// Saves killed in the middle, in child processes (fork), so this file is Linux-only.
#include "plantlib/plant/parameters_ini.h"

#include "temp_plant.h"

#include <spdlog/spdlog.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

using plantlib::Record;
using plantlib::SiloToBin;
using testing::HasSubstr;
using testing_support::TempPlant;

namespace {

// A save killed at any moment leaves parameters.ini whole: the old file or the new one.
TEST(ParametersSave, AKilledSaveLeavesTheOldOrTheNewFile) {
    TempPlant plant;
    const std::string old_text = "[General]\nChanges=7\n\n[Mixer1]\nT=1\n\n";
    std::string fn = plant.path("parameters.ini").string();
    Record params = Record::object();
    for (int i = 1; i <= 200; ++i) params["AggregateSilo" + std::to_string(i)] = {{"H", i + 0.5}, {"C", i}};
    auto save_in_child = [&](std::chrono::microseconds kill_after) {
        pid_t pid = ::fork();
        if (pid == 0) {
            spdlog::default_logger()->set_level(spdlog::level::off);
            try {
                plantlib::_save_data(params, fn, SiloToBin{});
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        if (kill_after.count() >= 0) {
            std::this_thread::sleep_for(kill_after);
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
    };
    plant.write("parameters.ini", old_text);
    auto t0 = std::chrono::steady_clock::now();
    save_in_child(std::chrono::microseconds(-1));
    auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
    const std::string new_text = plant.read("parameters.ini");
    ASSERT_THAT(new_text, HasSubstr("Changes=8"));

    std::mt19937 random(12345);
    std::uniform_int_distribution<long long> when(0, whole.count() * 3 / 2);
    for (int round = 0; round < 100; ++round) {
        plant.write("parameters.ini", old_text);
        save_in_child(std::chrono::microseconds(when(random)));
        std::string left = plant.read("parameters.ini");
        ASSERT_TRUE(left == old_text || left == new_text) << "round " << round << ":\n" << left.substr(0, 200);
    }
}

}  // namespace
