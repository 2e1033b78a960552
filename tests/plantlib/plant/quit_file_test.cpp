#include "plantlib/plant/quit_file.h"

#include "eventually.h"
#include "log_capture.h"
#include "temp_plant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using plantlib::QuitFile;
using plantlib::QuitFileError;
using plantlib::Record;
using testing_support::LogCapture;
using testing_support::TempPlant;

using testing_support::eventually;

namespace {

constexpr auto FAST = std::chrono::milliseconds(10);
// Far longer than any test may take: a stop that waited out the pause would hang the test.
constexpr auto NEVER = std::chrono::hours(1);

}  // namespace

TEST(QuitFileCheck, RemovesOnlyARegularFile) {
    TempPlant plant;
    QuitFile absent(plant.path("quit").string());
    EXPECT_FALSE(absent.check_and_delete());

    plant.write("quit", "");
    EXPECT_TRUE(absent.check_and_delete());
    EXPECT_FALSE(fs::exists(plant.path("quit")));
    EXPECT_FALSE(absent.check_and_delete());

    plant.mkdir("dir/quit");
    QuitFile dir(plant.path("dir/quit").string());
    EXPECT_FALSE(dir.check_and_delete());
    EXPECT_TRUE(fs::is_directory(plant.path("dir/quit")));

    if (!testing_support::can_make_links()) GTEST_SKIP() << "the link case needs symbolic links, which this runtime cannot make";
    plant.write("target", "");
    fs::create_symlink(plant.path("target"), plant.path("link"));
    QuitFile link(plant.path("link").string());
    EXPECT_TRUE(link.check_and_delete());
    EXPECT_FALSE(fs::exists(fs::symlink_status(plant.path("link"))));
}

TEST(QuitFileWatch, LooksAtOnceAndRemovesTheFileBeforeTheCallback) {
    TempPlant plant;
    plant.write("quit", "");
    QuitFile qf(plant.path("quit").string());
    std::atomic<int> calls{0};
    std::atomic<bool> gone_before_call{false};
    Record seen_args;
    qf.start_checking(
        [&](const Record& args) {
            gone_before_call = !fs::exists(plant.path("quit"));
            seen_args = args;
            ++calls;
        },
        Record::array({"a", 2}), NEVER);
    ASSERT_TRUE(eventually([&] { return calls == 1; }));
    qf.stop_checking();  // wakes the watcher out of its hour-long pause
    EXPECT_TRUE(gone_before_call);
    EXPECT_EQ(seen_args, Record::array({"a", 2}));
    EXPECT_FALSE(qf.is_checking());
}

TEST(QuitFileWatch, EachAppearanceCallsOnceAndADirectoryIsIgnored) {
    TempPlant plant;
    plant.mkdir("other/quit");
    QuitFile ignored(plant.path("other/quit").string());
    QuitFile qf(plant.path("quit").string());
    std::atomic<int> calls{0}, dir_calls{0};
    ignored.start_checking([&] { ++dir_calls; }, FAST);
    qf.start_checking([&] { ++calls; }, FAST);

    plant.write("quit", "");
    ASSERT_TRUE(eventually([&] { return calls == 1 && !fs::exists(plant.path("quit")); }));
    plant.write("quit", "");
    ASSERT_TRUE(eventually([&] { return calls == 2 && !fs::exists(plant.path("quit")); }));
    std::this_thread::sleep_for(FAST * 5);  // several more looks at no file
    EXPECT_EQ(calls, 2);
    qf.stop_checking();
    ignored.stop_checking();
    EXPECT_EQ(dir_calls, 0);
    EXPECT_TRUE(fs::is_directory(plant.path("other/quit")));
}

// The control system may write the quit file and keep it open a while: on Windows it cannot be
// removed then, which is no failure. The watcher looks again and takes it once it is closed.
TEST(QuitFileWatch, AQuitFileHeldOpenByItsWriterIsTakenOnceItIsClosed) {
    TempPlant plant;
    QuitFile qf(plant.path("quit").string());
    std::atomic<int> calls{0};
    auto writer = std::make_unique<std::ofstream>(plant.path("quit"));
    *writer << "quit" << std::flush;
    if (testing_support::open_files_block_removal()) {
        EXPECT_FALSE(qf.check_and_delete());
        EXPECT_TRUE(fs::exists(plant.path("quit")));
    }
    qf.start_checking([&] { ++calls; }, FAST);
    if (testing_support::open_files_block_removal()) {
        std::this_thread::sleep_for(FAST * 5);  // several looks at a file still held
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(qf.is_checking());
    }
    writer.reset();
    ASSERT_TRUE(eventually([&] { return calls == 1 && !fs::exists(plant.path("quit")); }));
    qf.stop_checking();
}

TEST(QuitFileWatch, MisuseFailsAndAStoppedWatcherStartsAgain) {
    TempPlant plant;
    QuitFile qf(plant.path("quit").string());
    try {
        qf.stop_checking();
        ADD_FAILURE() << "stop without a thread succeeded";
    } catch (const QuitFileError& e) {
        EXPECT_STREQ(e.what(), "no quit file checking thread running");
    }
    std::atomic<int> first{0}, second{0};
    qf.start_checking([&] { ++first; }, NEVER);
    try {
        qf.start_checking([&] { ++first; }, NEVER);
        ADD_FAILURE() << "second start succeeded";
    } catch (const QuitFileError& e) {
        EXPECT_STREQ(e.what(), "quit file checking thread already running");
    }
    qf.stop_checking();

    plant.write("quit", "");
    qf.start_checking([&] { ++second; }, NEVER);
    ASSERT_TRUE(eventually([&] { return second == 1; }));
    EXPECT_EQ(first, 0);
    // Destruction stops the running watcher without waiting out its pause.
}

TEST(QuitFileWatch, AFailingCallbackEndsTheThreadButStopStillCompletes) {
    TempPlant plant;
    LogCapture log;
    plant.write("quit", "");
    QuitFile qf(plant.path("quit").string());
    qf.start_checking([] { throw std::runtime_error("callback broke"); }, FAST);
    ASSERT_TRUE(eventually([&] { return log.count("CRITICAL: unhandled exception in thread quit_file") == 1; }));
    EXPECT_THAT(log.messages().back(), testing::HasSubstr("callback broke"));
    plant.write("quit", "");
    std::this_thread::sleep_for(FAST * 5);
    EXPECT_TRUE(fs::exists(plant.path("quit")));  // nobody watches any more
    EXPECT_TRUE(qf.is_checking());
    qf.stop_checking();
    EXPECT_FALSE(qf.is_checking());
}
