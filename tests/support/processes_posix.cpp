// Runs of the programs on Linux: through the shell, in private mount and network namespaces.
#include "temp_plant.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

bool make_fifo(const fs::path& p) {
    if (::mkfifo(p.c_str(), 0600) != 0) throw fs::filesystem_error("cannot make a named pipe", p, std::error_code(errno, std::generic_category()));
    return true;
}

bool can_make_mount_namespaces() {
    static const bool ok = ::geteuid() == 0 && std::system("unshare -m true >/dev/null 2>&1") == 0;
    return ok;
}

bool can_use_private_kelda() { return can_make_mount_namespaces() && fs::is_directory("/kelda"); }

bool enter_private_kelda() {
    static const bool ok = [] {
        if (::geteuid() != 0 || !fs::is_directory("/kelda") || ::unshare(CLONE_NEWNS) != 0) return false;
        return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("tmpfs", "/kelda", "tmpfs", 0, "size=16m") == 0;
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

}  // namespace testing_support
