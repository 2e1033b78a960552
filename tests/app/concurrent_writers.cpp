// Every kind of writer of a plant's parameter files at once, in one private /kelda: tevo --morva
// with two web clients saving into parameters.hjson, plantctl import in a loop into both plant
// files, and two desktop save workers, each in a process of its own, saving into
// parameters.ini while each keeps the stale view a window keeps. Each writer notes every value
// it was told is saved; at the end the journal, written under the file's lock, gives the order
// in which the files took their values, and every value must be where that order puts it.
//
//   concurrent_writers drive <morva plant> <kelda plant> <seconds>
//
// prints "lost values: N" and the count of saves of every writer; exits 0 only when N is 0. The
// roles "web", "import" and "desktop" are the drive's own children.
#include "app/glo.h"
#include "app/journal.h"
#include "app/node_changes.h"
#include "app/save_worker.h"
#include "plantlib/plant/change_journal.h"
#include "plantlib/plant/inventory.h"
#include "plantlib/plant/parameters_ini.h"
#include "plantlib/text/hjson.h"
#include "plantlib/text/json_text.h"
#include "plantlib/text/number_text.h"

#include "http_client.h"
#include "temp_plant.h"

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using plantlib::Record;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int WRITERS = 6;  // two web clients, two import loops, two desktop workers

// The silos' moistures, which every writer changes: a few values, so writers meet often.
std::vector<std::string> silo_keys(const Record& params) {
    std::vector<std::string> keys;
    for (auto it = params.begin(); it != params.end(); ++it)
        if (it.key().rfind("AggregateSilo", 0) == 0) keys.push_back(it.key());
    return keys;
}

// A value no other save of the run sets: the writer and its count, within the limits (0 to 15).
double unique_value(int writer, long n) { return static_cast<double>((n * WRITERS + writer) % 1500000) / 100000.0; }

std::string text_of(double v) { return plantlib::number_text(v); }

// One line per value a writer was told is in the file: "<file> <node> <parameter> <value>".
struct Notes {
    std::ofstream out;
    explicit Notes(const fs::path& fn) : out(fn) {}
    void saved(const std::string& file, const std::string& k, const std::string& kk, double v) {
        out << file << ' ' << k << ' ' << kk << ' ' << text_of(v) << '\n';
    }
};

Clock::time_point deadline_after(const std::string& seconds) { return Clock::now() + std::chrono::seconds(std::stoi(seconds)); }

int run_web(int writer, const fs::path& hjson_fn, const fs::path& notes_fn, const std::string& seconds) {
    Notes notes(notes_fn);
    std::vector<std::string> keys = silo_keys(plantlib::read_hjson_file(hjson_fn));
    const std::string file = plantlib::journal_file_name(hjson_fn);
    std::mt19937 random(static_cast<unsigned>(writer));
    const auto end = deadline_after(seconds);
    for (long n = 0; Clock::now() < end; ++n) {
        const std::string& k = keys[random() % keys.size()];
        const double v = unique_value(writer, n);
        testing_support::RawHttpClient c(7780, testing_support::IpFamily::v4);
        c.send("POST /validate_and_save/" + k + "/humidity_theoretical/" + text_of(v) +
               " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
        testing_support::HttpReply r = c.read_reply();
        if (r.status != 200) continue;
        Record answer = plantlib::parse_json(r.body, "answer");
        if (answer.at("err") == false) notes.saved(file, k, "humidity_theoretical", v);
    }
    return 0;
}

int run_import(int writer, const fs::path& plant, bool morva, const fs::path& notes_fn, const std::string& seconds) {
    Notes notes(notes_fn);
    const fs::path fn = plant / (morva ? "set/parameters.hjson" : "set/parameters.ini");
    const std::string kk = morva ? "humidity_theoretical" : "Humidity_Theoretical";
    std::vector<std::string> keys = silo_keys(morva ? plantlib::read_hjson_file(fn) : plantlib::parameters_from_ini_f(fn.string()));
    const std::string file = plantlib::journal_file_name(fn);
    const fs::path csv = notes_fn.string() + ".csv";
    std::mt19937 random(static_cast<unsigned>(writer));
    const auto end = deadline_after(seconds);
    for (long n = 0; Clock::now() < end; ++n) {
        // Two rows: an import sets several values in one write.
        const std::string k1 = keys[random() % keys.size()];
        std::string k2 = keys[random() % keys.size()];
        const double v1 = unique_value(writer, 2 * n), v2 = unique_value(writer, 2 * n + 1);
        std::string rows = "node;parameter;value\r\n" + k1 + ";" + kk + ";" + text_of(v1) + "\r\n";
        if (k2 != k1) rows += k2 + ";" + kk + ";" + text_of(v2) + "\r\n";
        std::ofstream(csv, std::ios::binary) << rows;
        std::vector<std::string> args = {"import", csv.string()};
        if (morva) args.push_back("--morva");
        testing_support::RunResult r = testing_support::run_program(PLANTCTL_BINARY, args, plant / "work");
        if (r.status != 0) continue;
        Record out = plantlib::parse_json(r.out, "plantctl import");
        if (out.at("written") != true) continue;
        for (const Record& c : out.at("changed"))
            notes.saved(file, c.at("node").get<std::string>(), c.at("parameter").get<std::string>(),
                        c.at("new").get<double>());
    }
    return 0;
}

// A desktop save worker as the editor runs it: its view of the file is the one it read at the
// start and its own changes since, never another writer's.
int run_desktop(int writer, const fs::path& plant, const fs::path& notes_fn, const std::string& seconds) {
    using tevo::glo;
    Notes notes(notes_fn);
    const fs::path fn = plant / "set/parameters.ini";
    const std::string file = plantlib::journal_file_name(fn);
    glo.parameters_ini_fn = fn.string();
    glo.silo_to_bin = plantlib::load_silo_to_bin_mapping((plant / "set/base.ini").string());
    tevo::open_journal(std::string(plantlib::CHANGE_JOURNAL_FN), "editor", false, fn);
    Record params = plantlib::parameters_from_ini_f(fn.string(), *glo.silo_to_bin);
    tevo::tevo_set_written(params);
    std::vector<std::string> keys = silo_keys(params);
    std::mt19937 random(static_cast<unsigned>(writer));
    const auto end = deadline_after(seconds);
    for (long n = 0; Clock::now() < end; ++n) {
        const std::string& k = keys[random() % keys.size()];
        const double v = unique_value(writer, n);
        Record current = tevo::node_values(params, k);
        std::vector<tevo::Change> changes = {{"Humidity_Theoretical", current.value("Humidity_Theoretical", Record()), v}};
        params = tevo::with_changes(params, k, changes);
        Record edits = {{k, {{"Humidity_Theoretical", v}}}};
        const std::uint64_t failures = glo.save_status.report().failures;
        glo.msg_queue.put(tevo::save_values_message(params, edits));
        tevo::tevo_do_msgs();
        if (glo.save_status.report().failures == failures) notes.saved(file, k, "Humidity_Theoretical", v);
    }
    return 0;
}

struct Child {
    pid_t pid;
    std::string name;
};

Child spawn(const std::string& self, const std::vector<std::string>& args, const fs::path& cwd = {},
            bool quiet = false) {
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
        if (quiet) {
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(self.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(self.c_str(), argv.data());
        ::_exit(127);
    }
    return {pid, args.empty() ? self : args[0]};
}

int wait_for(const Child& c) {
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

bool port_answers() {
    try {
        testing_support::RawHttpClient c(7780, testing_support::IpFamily::v4);
        c.send("GET /captions HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
        return c.read_reply().status == 200;
    } catch (const std::exception&) {
        return false;
    }
}

using Key = std::string;  // file, node and parameter, separated by blanks

Key key_of(const std::string& file, const std::string& k, const std::string& kk) { return file + ' ' + k + ' ' + kk; }

void add_values(std::map<Key, Record>& out, const std::string& file, const Record& params) {
    for (auto node = params.begin(); node != params.end(); ++node)
        for (auto v = node->begin(); v != node->end(); ++v) out[key_of(file, node.key(), v.key())] = v.value();
}

int drive(const std::string& self, const fs::path& morva, const fs::path& kelda, const std::string& seconds) {
    const fs::path hjson_fn = morva / "set/parameters.hjson", ini_fn = kelda / "set/parameters.ini";
    const std::string hjson_file = plantlib::journal_file_name(hjson_fn), ini_file = plantlib::journal_file_name(ini_fn);
    const plantlib::SiloToBin silo_to_bin = plantlib::load_silo_to_bin_mapping((kelda / "set/base.ini").string());
    std::map<Key, Record> initial;
    add_values(initial, hjson_file, plantlib::read_hjson_file(hjson_fn));
    add_values(initial, ini_file, plantlib::parameters_from_ini_f(ini_fn.string(), silo_to_bin));

    Child tevo = spawn(TEVO_BINARY, {"--morva"}, morva / "work", true);
    for (int i = 0; i < 200 && !port_answers(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!port_answers()) {
        std::cout << "tevo --morva does not answer\n";
        ::kill(tevo.pid, SIGKILL);
        return 2;
    }
    const fs::path notes = fs::temp_directory_path() / ("tevo-writers-" + std::to_string(::getpid()));
    fs::create_directories(notes);
    auto note = [&](int w) { return (notes / std::to_string(w)).string(); };
    std::vector<Child> writers = {
        spawn(self, {"web", "0", hjson_fn.string(), note(0), seconds}),
        spawn(self, {"web", "1", hjson_fn.string(), note(1), seconds}),
        spawn(self, {"import", "2", morva.string(), "morva", note(2), seconds}),
        spawn(self, {"import", "3", kelda.string(), "kelda", note(3), seconds}),
        spawn(self, {"desktop", "4", kelda.string(), note(4), seconds}),
        spawn(self, {"desktop", "5", kelda.string(), note(5), seconds}),
    };
    int failed = 0;
    for (const Child& c : writers) failed += wait_for(c) != 0;
    std::ofstream(morva / "work/quit").put('\n');
    failed += wait_for(tevo) != 0;

    // The values every writer was told are saved.
    std::map<Key, std::vector<Record>> saved;
    std::map<std::string, long> saves_of;
    const char* const ROLES[WRITERS] = {"web", "web", "import", "import", "desktop", "desktop"};
    for (int w = 0; w < WRITERS; ++w) {
        std::ifstream in(note(w));
        std::string file, k, kk, v;
        while (in >> file >> k >> kk >> v) {
            saved[key_of(file, k, kk)].push_back(plantlib::parse_json(v, "value"));
            ++saves_of[ROLES[w]];
        }
    }
    fs::remove_all(notes);

    // The journal in lock order: each record's old value must be the value before it, and each
    // value saved must be among them.
    long lost = 0;
    std::map<Key, Record> now = initial;
    std::map<Key, std::vector<Record>> journaled;
    plantlib::RecordStream journal = plantlib::read_change_journal(std::string(plantlib::CHANGE_JOURNAL_FN));
    while (std::optional<Record> r = journal.next()) {
        const Key key = key_of(r->value("file", std::string()), r->at("node").get<std::string>(),
                               r->at("parameter").get<std::string>());
        if (!plantlib::same_value(r->at("old"), now[key])) {
            std::cout << "overwritten unseen by " << r->at("mode").get<std::string>() << ": " << key << " "
                      << plantlib::value_text(now[key]) << " taken for " << plantlib::value_text(r->at("old")) << "\n";
            ++lost;
        }
        now[key] = r->at("new");
        journaled[key].push_back(r->at("new"));
    }
    for (const auto& [key, values] : saved)
        for (const Record& v : values) {
            const std::vector<Record>& j = journaled[key];
            if (std::none_of(j.begin(), j.end(), [&](const Record& x) { return plantlib::same_value(x, v); })) {
                std::cout << "saved but never in the file: " << key << " " << plantlib::value_text(v) << "\n";
                ++lost;
            }
        }
    std::map<Key, Record> final_values;
    add_values(final_values, hjson_file, plantlib::read_hjson_file(hjson_fn));
    add_values(final_values, ini_file, plantlib::parameters_from_ini_f(ini_fn.string(), silo_to_bin));
    for (const auto& [key, v] : now)
        if (!plantlib::same_value(final_values[key], v)) {
            std::cout << "not the last saved value: " << key << " holds " << plantlib::value_text(final_values[key])
                      << ", the journal's last is " << plantlib::value_text(v) << "\n";
            ++lost;
        }
    std::cout << "saves: web " << saves_of["web"] << ", import " << saves_of["import"] << ", desktop "
              << saves_of["desktop"] << "\n";
    std::cout << "lost values: " << lost << "\n";
    if (failed) std::cout << failed << " writers failed\n";
    return lost == 0 && failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("quiet", std::make_shared<spdlog::sinks::null_sink_mt>()));
    std::vector<std::string> a(argv + 1, argv + argc);
    try {
        const std::string self = fs::canonical("/proc/self/exe").string();
        if (a.size() == 4 && a[0] == "drive") return drive(self, a[1], a[2], a[3]);
        if (a.size() == 5 && a[0] == "web") return run_web(std::stoi(a[1]), a[2], a[3], a[4]);
        if (a.size() == 6 && a[0] == "import") return run_import(std::stoi(a[1]), a[2], a[3] == "morva", a[4], a[5]);
        if (a.size() == 5 && a[0] == "desktop") return run_desktop(std::stoi(a[1]), a[2], a[3], a[4]);
    } catch (const std::exception& e) {
        std::cout << "failure: " << e.what() << "\n";
        return 3;
    }
    std::cerr << "usage: concurrent_writers drive MORVA_PLANT KELDA_PLANT SECONDS\n";
    return 2;
}
