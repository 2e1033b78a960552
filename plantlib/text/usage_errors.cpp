#include "plantlib/text/usage_errors.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace plantlib {

namespace {

struct OptionSpec {
    bool takes_value = false;
};

// Every "--name" the text mentions, taking a value when a blank and "<x>" or a capital word, or
// "=", follows it anywhere.
std::map<std::string, OptionSpec, std::less<>> options_of(std::string_view usage) {
    std::map<std::string, OptionSpec, std::less<>> all;
    for (std::size_t i = usage.find("--"); i != std::string_view::npos; i = usage.find("--", i + 2)) {
        if (i > 0 && !std::isspace(static_cast<unsigned char>(usage[i - 1])) && usage[i - 1] != '[' && usage[i - 1] != '(' &&
            usage[i - 1] != '|')
            continue;
        std::size_t j = i + 2;
        while (j < usage.size() && (std::isalnum(static_cast<unsigned char>(usage[j])) || usage[j] == '-')) ++j;
        if (j == i + 2) continue;
        OptionSpec& spec = all[std::string(usage.substr(i, j - i))];
        if (j < usage.size() && usage[j] == '=') spec.takes_value = true;
        if (j + 1 < usage.size() && usage[j] == ' ' &&
            (usage[j + 1] == '<' || (std::isupper(static_cast<unsigned char>(usage[j + 1])) &&
                                     (j + 2 >= usage.size() || !std::islower(static_cast<unsigned char>(usage[j + 2]))))))
            spec.takes_value = true;
    }
    return all;
}

std::size_t distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

bool takes_positionals(std::string_view usage) {
    const std::string section = usage_section(usage);
    for (std::size_t i = 0; i < section.size(); ++i) {
        const char c = section[i];
        const bool word_start = i == 0 || section[i - 1] == ' ' || section[i - 1] == '[' || section[i - 1] == '(';
        if (!word_start) continue;
        if (c == '<') return true;
        // A capital word that follows no option is a positional argument (FILE, KIND).
        if (std::isupper(static_cast<unsigned char>(c)) && section.compare(i, 6, "Usage:") != 0) {
            std::size_t back = i;
            while (back > 0 && section[back - 1] == ' ') --back;
            std::size_t word = back;
            while (word > 0 && section[word - 1] != ' ' && section[word - 1] != '[') --word;
            if (section.compare(word, 2, "--") != 0) return true;
        }
    }
    return false;
}

}  // namespace

std::string usage_section(std::string_view usage) {
    const std::size_t at = usage.find("Usage:");
    if (at == std::string_view::npos) return std::string(usage);
    std::string out = "Usage:\n";
    std::size_t i = usage.find('\n', at);
    while (i != std::string_view::npos && i + 1 < usage.size() && usage[i + 1] == ' ') {
        const std::size_t end = usage.find('\n', i + 1);
        out += usage.substr(i + 1, end == std::string_view::npos ? std::string_view::npos : end - i);
        i = end;
    }
    if (out.back() != '\n') out += '\n';
    return out;
}

std::optional<std::string> usage_fault(std::string_view usage, const std::vector<std::string>& args) {
    const auto options = options_of(usage);
    std::map<std::string, int> seen;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--") break;
        if (a.size() < 3 || a.compare(0, 2, "--") != 0) {
            if (a.size() > 1 && a[0] == '-' && a != "-h") return "unknown option " + a;
            if (!takes_positionals(usage)) return "unexpected argument " + a;
            continue;
        }
        const std::size_t eq = a.find('=');
        const std::string name = a.substr(0, eq);
        std::string full;
        if (options.count(name)) {
            full = name;
        } else {
            std::vector<std::string> fits;
            for (const auto& [o, spec] : options)
                if (o.compare(0, name.size(), name) == 0) fits.push_back(o);
            if (fits.size() > 1) {
                std::string list;
                for (const std::string& f : fits) list += (list.empty() ? "" : ", ") + f;
                return name + " is ambiguous: " + list;
            }
            if (fits.empty()) {
                std::string best;
                std::size_t best_distance = std::max<std::size_t>(2, name.size() / 4) + 1;
                for (const auto& [o, spec] : options) {
                    const std::size_t d = distance(name, o);
                    if (d < best_distance) {
                        best_distance = d;
                        best = o;
                    }
                }
                return "unknown option " + name + (best.empty() ? "" : "; did you mean " + best + "?");
            }
            full = fits[0];
        }
        if (++seen[full] > 1) return full + " given twice";
        const bool takes_value = options.find(full)->second.takes_value;
        if (!takes_value && eq != std::string::npos) return full + " takes no value";
        if (takes_value && eq == std::string::npos) {
            if (i + 1 >= args.size()) return full + " needs a value";
            ++i;
        }
    }
    return std::nullopt;
}

}  // namespace plantlib
