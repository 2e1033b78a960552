// Runs of the programs on Windows (and under Wine): CreateProcessW with the standard streams
// redirected to files. There are no mount or network namespaces, so a private /kelda is never
// offered and the tests that need one skip.
#include "temp_plant.h"

#include <windows.h>

#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace testing_support {

namespace {

std::wstring widened(const std::string& utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// One argument as CommandLineToArgvW and the C runtime split it again.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    for (std::size_t i = 0;; ++i) {
        std::size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++backslashes;
            ++i;
        }
        if (i == arg.size()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        line += arg[i];
    }
    line += L'"';
}

HANDLE inheritable(const fs::path& p, bool write) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE h = CreateFileW(p.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                           write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + p.string());
    return h;
}

constexpr DWORD RUN_TIMEOUT_MS = 120000;

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
                      const std::string& stdin_text) {
    TempPlant io;
    // A program named by a path is found from here, whatever folder it runs in.
    const fs::path exe = fs::path(program).has_parent_path() ? fs::absolute(program) : fs::path(program);
    std::wstring line;
    append_quoted(line, exe.wstring());
    for (const std::string& a : args) append_quoted(line, widened(a));

    HANDLE in = inheritable(io.write("stdin", stdin_text), false);
    HANDLE out = inheritable(io.path("out"), true);
    HANDLE err = inheritable(io.path("err"), true);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    const std::wstring dir = cwd.empty() ? std::wstring() : fs::absolute(cwd).wstring();
    BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                  dir.empty() ? nullptr : dir.c_str(), &si, &pi);
    const DWORD start_error = GetLastError();
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    RunResult r;
    if (!started) {
        r.status = -1;
        r.err = "cannot start " + program + ": error " + std::to_string(start_error);
        return r;
    }
    if (WaitForSingleObject(pi.hProcess, RUN_TIMEOUT_MS) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 124);
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    r.status = static_cast<int>(code);
    r.out = read_file(io.path("out"));
    r.err = read_file(io.path("err"));
    return r;
}

bool make_fifo(const fs::path&) { return false; }

bool can_make_mount_namespaces() { return false; }

bool can_use_private_kelda() { return false; }

bool enter_private_network() { return false; }

bool enter_private_kelda() { return false; }

RunResult run_with_private_kelda(const std::string&, const std::vector<std::string>&, const RunOptions&) {
    throw std::runtime_error("a private /kelda needs Linux mount namespaces");
}

RunResult run_tevo(const std::vector<std::string>& args, const RunOptions& opts) {
    return run_with_private_kelda(TEVO_BINARY, args, opts);
}

}  // namespace testing_support
