// The file-format halves of the comparison that scripts/bench prints: our INI reader and writer
// beside inih (its C callback parser and its INIReader) on the same file, and our Hjson reader and
// writer on a plant file, timed the way the peers in other languages are timed.
//
//   peer_compare ini FILE     {"tevo_read": s, "tevo_write": s, "inih_read": s, "inireader_read": s}
//   peer_compare hjson FILE   {"tevo_read": s, "tevo_write": s}
//
// Each figure is the seconds one operation takes: the best of five rounds, each of at least
// 0.2 s after a warm-up, so that a scheduler hiccup does not count.
#include "plantlib/text/hjson.h"
#include "plantlib/text/ini.h"

#include <INIReader.h>
#include <ini.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

namespace {

double seconds_per_op(const std::function<void()>& op) {
    using clock = std::chrono::steady_clock;
    auto round = [&](double at_least) {
        long n = 0;
        auto t0 = clock::now();
        double elapsed = 0;
        do {
            op();
            ++n;
            elapsed = std::chrono::duration<double>(clock::now() - t0).count();
        } while (elapsed < at_least);
        return elapsed / static_cast<double>(n);
    };
    round(0.1);
    double best = 1e30;
    for (int r = 0; r < 5; ++r) best = std::min(best, round(0.2));
    return best;
}

volatile std::size_t sink;  // keeps the measured work from being optimised away

int count_handler(void* user, const char*, const char*, const char*) {
    ++*static_cast<std::size_t*>(user);
    return 1;
}

std::string read_all(const char* fn) {
    std::ifstream f(fn, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

int ini(const char* fn) {
    double tevo_read = seconds_per_op([&] { sink = plantlib::NorvConfigParser(fn).sections().size(); });
    plantlib::NorvConfigParser doc(fn);
    double tevo_write = seconds_per_op([&] { sink = doc.to_bytes().size(); });
    double inih_read = seconds_per_op([&] {
        std::size_t n = 0;
        if (ini_parse(fn, count_handler, &n) != 0) throw std::runtime_error("inih cannot read the file");
        sink = n;
    });
    double inireader_read = seconds_per_op([&] {
        INIReader r{std::string(fn)};
        if (r.ParseError() != 0) throw std::runtime_error("INIReader cannot read the file");
        sink = r.HasSection("General");
    });
    std::printf("{\"tevo_read\": %.9g, \"tevo_write\": %.9g, \"inih_read\": %.9g, \"inireader_read\": %.9g}\n",
                tevo_read, tevo_write, inih_read, inireader_read);
    return 0;
}

int hjson(const char* fn) {
    const std::string text = read_all(fn);
    double tevo_read = seconds_per_op([&] { sink = plantlib::parse_hjson(text).size(); });
    const plantlib::Record doc = plantlib::parse_hjson(text);
    double tevo_write = seconds_per_op([&] { sink = plantlib::hjson_text(doc).size(); });
    std::printf("{\"tevo_read\": %.9g, \"tevo_write\": %.9g}\n", tevo_read, tevo_write);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: peer_compare ini|hjson FILE\n";
        return 2;
    }
    try {
        if (std::string(argv[1]) == "ini") return ini(argv[2]);
        if (std::string(argv[1]) == "hjson") return hjson(argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "peer_compare: " << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: peer_compare ini|hjson FILE\n";
    return 2;
}
