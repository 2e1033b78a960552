#include "plantlib/system/platform.h"

#include "temp_plant.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
namespace platform = plantlib::platform;

namespace {

std::error_code code_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const fs::filesystem_error& e) {
        return e.code();
    }
    return {};
}

// The failures of file calls carry the real reason, comparable with the standard codes on every
// system (on Windows the GetLastError code, which once all became EIO).
TEST(Platform, FileFailuresCarryTheirRealReason) {
    testing_support::TempPlant plant;
    const fs::path existing = plant.write("set/parameters.ini", "old");
    struct Case {
        const char* name;
        std::function<void()> call;
        std::errc expected;
    };
    const Case cases[] = {
        {"replace from a missing file", [&] { platform::replace_file(plant.path("none"), existing); },
         std::errc::no_such_file_or_directory},
        {"write into a missing folder",
         [&] { platform::write_file(plant.path("no/such/file"), "x", platform::CreateMode::truncate); },
         std::errc::no_such_file_or_directory},
        {"exclusive over an existing file", [&] { platform::write_file(existing, "x", platform::CreateMode::exclusive); },
         std::errc::file_exists},
        {"flush a missing file", [&] { platform::fsync_file(plant.path("none")); }, std::errc::no_such_file_or_directory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec = code_of(c.call);
        EXPECT_EQ(ec, c.expected) << ec.category().name() << " " << ec.value() << ": " << ec.message();
        EXPECT_FALSE(ec.message().empty());
    }
    EXPECT_EQ(plant.read("set/parameters.ini"), "old");
}

TEST(Platform, WindowsCodesMeanTheirStandardCounterparts) {
    if (!platform::WINDOWS) GTEST_SKIP() << "Windows error codes exist only there";
    const std::pair<unsigned long, std::errc> cases[] = {
        {2, std::errc::no_such_file_or_directory},  // ERROR_FILE_NOT_FOUND
        {3, std::errc::no_such_file_or_directory},  // ERROR_PATH_NOT_FOUND
        {5, std::errc::permission_denied},          // ERROR_ACCESS_DENIED
        {32, std::errc::device_or_resource_busy},   // ERROR_SHARING_VIOLATION
        {80, std::errc::file_exists},               // ERROR_FILE_EXISTS
        {112, std::errc::no_space_on_device},       // ERROR_DISK_FULL
        {10054, std::errc::connection_reset},       // WSAECONNRESET
    };
    for (const auto& [code, expected] : cases) {
        std::error_code ec = platform::system_error_code(code);
        EXPECT_EQ(ec, expected) << code << ": " << ec.message();
        EXPECT_EQ(ec.value(), static_cast<int>(code));  // the real number stays
    }
}

// A reader that holds the file open (on Windows: without delete sharing, as the C runtime opens
// files) delays the replacement; it does not make it fail.
TEST(Platform, AReplacementWaitsForAReaderThatHoldsTheFileOpen) {
    testing_support::TempPlant plant;
    const fs::path target = plant.write("set/parameters.ini", "old");
    const fs::path sibling = plant.write("set/parameters.ini_", "new");
    auto reader = std::make_unique<std::ifstream>(target, std::ios::binary);
    ASSERT_TRUE(*reader);
    std::thread closer([&reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        reader.reset();
    });
    EXPECT_NO_THROW(platform::replace_file(sibling, target));
    closer.join();
    EXPECT_EQ(plant.read("set/parameters.ini"), "new");
    EXPECT_FALSE(fs::exists(sibling));
}

TEST(Platform, ANewFileTakesTheAccessRightsOfTheOldOne) {
    testing_support::TempPlant plant;
    const fs::path old_file = plant.write("comm/placemnt.ini", "old");
    fs::permissions(old_file, fs::perms::owner_read, fs::perm_options::replace);
    const fs::path fresh = plant.path("comm/placemnt.ini_");
    {
        platform::NewFile f(fresh, platform::CreateMode::exclusive);
        f.copy_access_from(old_file);
        f.write("new");  // still writable through the handle
        f.sync_and_close();
    }
    EXPECT_EQ(plant.read("comm/placemnt.ini_"), "new");
    EXPECT_EQ(fs::status(fresh).permissions() & fs::perms::owner_write, fs::perms::none);
    fs::permissions(old_file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    fs::permissions(fresh, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

TEST(Platform, AnInterruptRaisesTheFlagWhileTheGuardLives) {
    if (platform::WINDOWS) GTEST_SKIP() << "a console interrupt on Windows needs a console to send it";
    std::atomic<bool> flag{false};
    {
        platform::ConsoleInterrupt guard(flag);
        std::raise(SIGINT);
        EXPECT_TRUE(flag);
    }
}

TEST(Platform, NamesAndPlaces) {
    EXPECT_TRUE(fs::equivalent(platform::executable_dir(), TEVO_BUILD_DIR));
    EXPECT_EQ(platform::demangle(typeid(int).name()), "int");
    EXPECT_EQ(platform::demangle(typeid(std::string).name()).substr(0, 17), "std::__cxx11::bas");
    platform::set_current_thread_name("a name longer than fifteen characters");
    const std::tm t = platform::utc_time(86400 * 365);
    EXPECT_EQ(t.tm_year, 71);
    EXPECT_EQ(t.tm_yday, 0);
}

// Replacements of one folder's files take turns; other folders stay free.
TEST(Platform, AFolderLockKeepsTheNextHolderOfThatFolderWaiting) {
    testing_support::TempPlant dir;
    dir.mkdir("a");
    dir.mkdir("b");
    std::atomic<bool> second_holds{false};
    std::thread second;
    {
        platform::FolderLock first(dir.path("a"));
        {
            platform::FolderLock other(dir.path("b"));  // would wait for ever if it were the same lock
        }
        second = std::thread([&] {
            platform::FolderLock again(dir.path("a") / ".");
            second_holds = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(second_holds) << "a second holder got the folder while the first held it";
    }
    second.join();
    EXPECT_TRUE(second_holds);
}

// Every writer of a plant file takes its lock before it reads the file: a second holder waits
// at most its wait and then fails naming the file; a link to the file locks the same lock.
TEST(Platform, AFileLockKeepsOtherWritersOutForTheirWaitAndNoLonger) {
    testing_support::TempPlant dir;
    const fs::path fn = dir.write("set/parameters.ini", "[General]\n");
    const fs::path other = dir.write("set/parameters.hjson", "{}\n");
    auto try_lock = [](const fs::path& p) {
        try {
            platform::FileLock second(p, std::chrono::milliseconds(50));
            return std::string("held");
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.code(), std::errc::timed_out);
            EXPECT_EQ(e.path1(), p);
            return std::string("timed out");
        }
    };
    {
        platform::FileLock first(fn, std::chrono::milliseconds(50));
        // Another thread holds it as another program would: the lock is per holder.
        std::string seen;
        std::thread([&] { seen = try_lock(fn); }).join();
        EXPECT_EQ(seen, "timed out");
        EXPECT_EQ(try_lock(other), "held");
        if (testing_support::can_make_links()) {
            fs::create_symlink(fn, dir.path("link.ini"));
            EXPECT_EQ(try_lock(dir.path("link.ini")), "timed out");
        }
    }
    EXPECT_EQ(try_lock(fn), "held");
    EXPECT_TRUE(fs::is_regular_file(platform::file_lock_name(fn)));
    EXPECT_EQ(platform::file_lock_name(fn).filename(), "parameters.ini.lock");
}

#ifndef _WIN32
// A writer killed while it holds the lock leaves the file free for the next one.
TEST(Platform, AFileLockOfAKilledHolderIsFree) {
    testing_support::TempPlant dir;
    const fs::path fn = dir.write("parameters.ini", "[General]\n");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        platform::FileLock held(fn, std::chrono::milliseconds(1000));
        (void)!::write(ready[1], "x", 1);
        for (;;) ::pause();
    }
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_THROW(platform::FileLock(fn, std::chrono::milliseconds(20)), fs::filesystem_error);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_NO_THROW(platform::FileLock(fn, std::chrono::milliseconds(1000)));
    ::close(ready[0]);
    ::close(ready[1]);
}
#endif

}  // namespace
