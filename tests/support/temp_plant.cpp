#include "temp_plant.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

static std::string _shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

TempPlant::TempPlant() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    root_ = fs::temp_directory_path() /
            ("tevo-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(rd()));
    fs::create_directories(root_);
}

TempPlant::~TempPlant() {
    std::error_code ec;
    fs::remove_all(root_, ec);
}

fs::path TempPlant::write(std::string_view rel, std::string_view bytes) const {
    fs::path p = root_ / rel;
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + p.string());
    return p;
}

std::string TempPlant::read(std::string_view rel) const { return read_file(root_ / rel); }

fs::path TempPlant::mkdir(std::string_view rel) const {
    fs::path p = root_ / rel;
    fs::create_directories(p);
    return p;
}

std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) return {};
    std::ostringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                      const std::string& stdin_text) {
    TempPlant io;
    std::string cmd;
    if (!cwd.empty()) cmd += "cd " + _shell_quote(cwd.string()) + " && ";
    cmd += _shell_quote(program);
    for (const std::string& a : args) cmd += " " + _shell_quote(a);
    fs::path in = io.write("stdin", stdin_text);
    cmd += " <" + _shell_quote(in.string()) + " >" + _shell_quote(io.path("out").string()) + " 2>" +
           _shell_quote(io.path("err").string());
    int rc = std::system(cmd.c_str());
    RunResult r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = read_file(io.path("out"));
    r.err = read_file(io.path("err"));
    return r;
}

bool can_use_private_kelda() {
    static const bool ok = [] {
        return ::geteuid() == 0 && std::system("unshare -m true >/dev/null 2>&1") == 0 && fs::is_directory("/kelda");
    }();
    return ok;
}

bool enter_private_network() {
    static const bool ok = [] {
        if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) return false;
        return std::system("ip link set lo up >/dev/null 2>&1") == 0;
    }();
    return ok;
}

RunResult run_with_private_kelda(const std::string& program, const std::vector<std::string>& args,
                                 const RunOptions& opts) {
    if (!can_use_private_kelda()) throw std::runtime_error("private /kelda needs root, unshare and a /kelda folder");
    TempPlant io;
    for (const auto& [rel, bytes] : opts.kelda) io.write("kelda/" + rel, bytes);
    std::ostringstream script;
    script << "set -e\nmount -t tmpfs tevo-test /kelda\n";
    if (!opts.kelda.empty()) script << "cp -a " << _shell_quote(io.path("kelda").string()) << "/. /kelda/\n";
    if (!opts.kelda_tree.empty()) script << "cp -a " << _shell_quote(opts.kelda_tree.string()) << "/. /kelda/\n";
    if (!opts.cwd.empty()) script << "cd " << _shell_quote(opts.cwd.string()) << "\n";
    for (const auto& [k, v] : opts.env) script << "export " << k << "=" << _shell_quote(v) << "\n";
    script << "export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}\n";
    if (opts.quit_after_s > 0) script << "( sleep " << opts.quit_after_s << "; touch quit ) &\n";
    script << "set +e\n";
    std::string cmd = "timeout -k 5 " + std::to_string(opts.timeout_s) + " " + _shell_quote(program);
    for (const std::string& a : args) cmd += " " + _shell_quote(a);
    cmd += " <" + _shell_quote(io.write("stdin", opts.stdin_text).string());
    cmd += " >" + _shell_quote(io.path("out").string());
    cmd += opts.close_stderr ? " 2>&-" : " 2>" + _shell_quote(io.path("err").string());
    script << cmd << "\nrc=$?\n";
    script << "cp /kelda/log/tevo.log " << _shell_quote(io.path("log").string()) << " 2>/dev/null || true\n";
    if (!opts.kelda_out.empty())
        script << "mkdir -p " << _shell_quote(opts.kelda_out.string()) << " && cp -a /kelda/. "
               << _shell_quote(opts.kelda_out.string()) << "/ 2>/dev/null || true\n";
    script << "exit $rc\n";
    fs::path sh = io.write("run.sh", script.str());
    std::string outer = "unshare -m --propagation private sh " + _shell_quote(sh.string());
    int rc = std::system(outer.c_str());
    RunResult r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = read_file(io.path("out"));
    r.err = read_file(io.path("err"));
    r.log = read_file(io.path("log"));
    return r;
}

RunResult run_tevo(const std::vector<std::string>& args, const RunOptions& opts) {
    return run_with_private_kelda(TEVO_BINARY, args, opts);
}

std::vector<std::string> log_messages(std::string_view log) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < log.size()) {
        std::size_t end = log.find('\n', pos);
        if (end == std::string_view::npos) end = log.size();
        std::string_view line = log.substr(pos, end - pos);
        pos = end + 1;
        // "YYYY-MM-DD HH:MM:SS.ffffff: " is 28 characters; other lines belong to a description.
        if (line.size() > 28 && line[4] == '-' && line[26] == ':' && line[27] == ' ')
            out.emplace_back(line.substr(28));
    }
    return out;
}

}  // namespace testing_support
