// Throw-away plant folders and real runs of the binaries for the tests.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

// A temporary folder, removed with everything in it by the destructor.
class TempPlant {
public:
    TempPlant();
    ~TempPlant();
    TempPlant(const TempPlant&) = delete;
    TempPlant& operator=(const TempPlant&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path path(std::string_view rel) const { return root_ / rel; }
    // Writes bytes exactly as given (no line-end translation), creating the folders on the way.
    std::filesystem::path write(std::string_view rel, std::string_view bytes) const;
    std::string read(std::string_view rel) const;
    std::filesystem::path mkdir(std::string_view rel) const;

private:
    std::filesystem::path root_;
};

std::string read_file(const std::filesystem::path& p);

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
    std::string log;  // /kelda/log/tevo.log as the run left it
};

struct RunOptions {
    std::filesystem::path cwd;
    // Files placed under the private /kelda before the run: path below /kelda -> bytes.
    std::map<std::string, std::string> kelda;
    // Copied into the private /kelda before the run (a prepared tree), when not empty.
    std::filesystem::path kelda_tree;
    std::string stdin_text;
    bool close_stderr = false;
    std::map<std::string, std::string> env;
    int timeout_s = 60;
    // Creates a "quit" file in cwd this many seconds after the start (0: never), which ends a
    // running tevo in order.
    int quit_after_s = 0;
    // When not empty, the private /kelda is copied here after the run (the journal, the log).
    std::filesystem::path kelda_out;
};

// Runs a program with a private, empty /kelda (a tmpfs in its own mount namespace), so tests
// can place absolute candidates and never touch the host's plant root.
RunResult run_with_private_kelda(const std::string& program, const std::vector<std::string>& args,
                                 const RunOptions& opts);

RunResult run_tevo(const std::vector<std::string>& args, const RunOptions& opts);

// Runs a program plainly (no namespace), capturing its output.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::filesystem::path& cwd = {}, const std::string& stdin_text = {});

// Text with "\n" line ends as this system's programs write it: CR LF on Windows.
std::string host_lines(std::string_view lf_text);

// Makes a named pipe (FIFO) at p and returns true; false where the file system has none
// (Windows). Throws when making one fails.
bool make_fifo(const std::filesystem::path& p);

// Whether this system lets the tests make symbolic links (MinGW's runtime cannot).
bool can_make_links();

// Whether a file that a stream holds open cannot be removed (Windows), as tried on a file.
bool open_files_block_removal();

// Splits a log text into its records' "LEVEL: message" parts, dropping the time stamps.
std::vector<std::string> log_messages(std::string_view log);

// Whether the tests may make private mount namespaces (root with unshare; never on Windows).
bool can_make_mount_namespaces();

// Whether the tests may give tevo a private /kelda: mount namespaces and a /kelda folder.
bool can_use_private_kelda();

// Moves the calling thread, and every thread and process it starts afterwards, into a network
// namespace of its own with only loopback, so a server on a fixed port (the web mode's 7780)
// meets nothing else on the machine. Once per process; false when it cannot (not root).
bool enter_private_network();

}  // namespace testing_support
