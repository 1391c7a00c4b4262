// SPDX-License-Identifier: Apache-2.0
// Builds a sample tree for luntop from its readable source: copies SRC to
// DST and turns every "iostat.txt" (lines "Field = value", '#' comments)
// into the 448-byte binary "iostat" the version-4 target core serves.
// With --series N SECONDS it builds a series DST/0001 ... DST/000N in the
// form of `luntop capture --count`: capture i is the tree SECONDS * (i - 1)
// later, each LUN having moved its byte and command counters on at the
// throughput the tree gives it, with the capture's time beside it.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "internal/Layout.h"
#include "internal/Owned.h"
#include "tarniscsitop.h"

namespace {

// Seconds the tree being built lies after the first one of its series.
double gLater = 0;
// The first capture's time: a fixed one, so that the series is the same
// on every build.
constexpr double kSeriesEpoch = 1798000000;

std::string Child(const std::string& dir, const std::string& name) {
    std::string path = dir;
    path.append("/").append(name);
    return path;
}

// Ends the whole run at the first error, so callers carry on without handling failure. Whatever
// was already written under DST stays there.
[[noreturn]] void Die(const std::string& what) {
    std::cerr << "sampletree: " << what << "\n";
    std::exit(1);
}

std::string Trim(const std::string& s) {
    // Counting \r as blank lets files with CRLF line ends parse the same. For an all-blank string
    // both searches give npos, so b is tested before substr, which would throw on that position.
    size_t b = s.find_first_not_of(" \t\r");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The catalogue's counters by name; the other words as "wordN" (N = word
// index).
void SetField(_tag_io_stat_report_t& r, const std::string& name, uint64_t value, const std::string& where) {
    unsigned char* base = reinterpret_cast<unsigned char*>(&r);
    // Catalogue names are tried first; the wordN form is only a fallback.
    for (const tarn::layout::Counter& c : tarn::layout::kCounters) {
        if (name == c.member) {
            tarn::layout::SetWord(r, c, value);
            return;
        }
    }
    if (name.compare(0, 4, "word") == 0) {
        char* end = nullptr;
        unsigned long w = std::strtoul(name.c_str() + 4, &end, 10);
        // The index must be all digits to the end and fall inside the report: 448 / 8 gives words
        // 0 to 55. For example, "word3" writes bytes 24 to 31.
        if (*end == '\0' && w < sizeof r / 8) {
            std::memcpy(base + w * 8, &value, sizeof value);
            return;
        }
    }
    Die(where + ": unknown field " + name);
}

// The counters of one LUN moved on by gLater seconds of its throughput:
// the bytes at ReadThroughput and WriteThroughput, the commands at those
// over the average command sizes.
void Advance(std::vector<std::pair<std::string, uint64_t>>& fields) {
    if (gLater <= 0) return;
    auto get = [&](const char* name) -> uint64_t* {
        for (auto& f : fields)
            if (f.first == name) return &f.second;
        return nullptr;
    };
    uint64_t added = 0;
    for (const char* side : {"Read", "Write"}) {
        std::string s = side;
        uint64_t* bytes = get((s + "Bytes").c_str());
        uint64_t* cmds = get((s + "CmdCount").c_str());
        uint64_t* rate = get((s + "Throughput").c_str());
        uint64_t* size = get((s + "AvgCmdSize").c_str());
        if (rate == nullptr) continue;
        auto moved = static_cast<uint64_t>(static_cast<double>(*rate) * gLater);
        if (bytes != nullptr) *bytes += moved;
        if (cmds != nullptr && size != nullptr && *size > 0) {
            *cmds += moved / *size;
            added += moved / *size;
        }
    }
    if (uint64_t* total = get("TotalCmdCount")) *total += added;
}

uint64_t Number(const std::string& value, const std::string& where) {
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0 || value[0] == '-')
        Die(std::string(where).append(": bad number ").append(value));
    return v;
}

// A text log moved on: its "Name: value" counter lines, the rest as it is.
void CopyLog(const std::string& src, const std::string& dst) {
    std::ifstream in(src);
    if (!in) Die("cannot read " + src);
    std::vector<std::string> lines;
    std::vector<std::pair<std::string, uint64_t>> fields;
    std::vector<size_t> at;  // line of each field
    for (std::string line; std::getline(in, line);) {
        size_t colon = line.find(": ");
        if (colon != std::string::npos && colon > 0 && line.find(' ') == colon + 1 &&
            line.find_first_not_of("0123456789", colon + 2) == std::string::npos && line.size() > colon + 2) {
            fields.emplace_back(line.substr(0, colon), Number(line.substr(colon + 2), src));
            at.push_back(lines.size());
        }
        lines.push_back(line);
    }
    Advance(fields);
    std::ofstream out(dst, std::ios::trunc);
    for (size_t i = 0, f = 0; i < lines.size(); ++i) {
        if (f < at.size() && at[f] == i) {
            out << fields[f].first << ": " << fields[f].second << "\n";
            ++f;
        } else {
            out << lines[i] << "\n";
        }
    }
    if (!out) Die("cannot write " + dst);
}

void Convert(const std::string& src, const std::string& dst) {
    std::ifstream in(src);
    if (!in) Die("cannot read " + src);
    _tag_io_stat_report_t report;
    std::memset(&report, 0, sizeof report);
    std::string line;
    std::vector<std::pair<std::string, uint64_t>> fields;
    std::vector<std::string> places;
    for (int n = 1; std::getline(in, line); ++n) {
        std::string where = src + ":" + std::to_string(n);
        line = Trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) Die(where + ": want Field = value");
        fields.emplace_back(Trim(line.substr(0, eq)), Number(Trim(line.substr(eq + 1)), where));
        places.push_back(where);
    }
    Advance(fields);
    for (size_t i = 0; i < fields.size(); ++i) SetField(report, fields[i].first, fields[i].second, places[i]);
    std::ofstream out(dst, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&report), sizeof report);
    if (!out) Die("cannot write " + dst);
}

void Copy(const std::string& src, const std::string& dst) {
    std::ifstream in(src, std::ios::binary);
    std::ofstream out(dst, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    if (!in || !out) Die("cannot copy " + src + " to " + dst);
}

void Walk(const std::string& src, const std::string& dst) {
    if (mkdir(dst.c_str(), 0755) != 0 && errno != EEXIST) Die("cannot create " + dst);
    tarn::OwnedDir d(opendir(src.c_str()));
    if (!d.valid()) Die("cannot list " + src);
    while (const dirent* e = readdir(d.get())) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string from = Child(src, name);
        struct stat st {};
        if (lstat(from.c_str(), &st) != 0) Die(std::string("cannot stat ").append(from));
        if (S_ISDIR(st.st_mode))
            Walk(from, Child(dst, name));
        else if (name == "iostat.txt")
            Convert(from, Child(dst, "iostat"));
        else if (name == "info_log" && gLater > 0)
            CopyLog(from, Child(dst, name));
        else if (S_ISREG(st.st_mode))
            Copy(from, Child(dst, name));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3) {
        Walk(argv[1], argv[2]);
        return 0;
    }
    if (argc != 6 || std::strcmp(argv[3], "--series") != 0) Die("usage: sampletree SRC DST [--series N SECONDS]");
    char* end = nullptr;
    long count = std::strtol(argv[4], &end, 10);
    bool countOk = *end == '\0';
    double seconds = std::strtod(argv[5], &end);
    if (!countOk || *end != '\0' || count < 2 || count > 9999 || !(seconds > 0) || seconds > 86400)
        Die("--series wants 2 to 9999 captures, up to a day apart");
    std::string dst = argv[2];
    if (mkdir(dst.c_str(), 0755) != 0 && errno != EEXIST) Die("cannot create " + dst);
    for (long i = 1; i <= count; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "%04ld", i);
        gLater = seconds * static_cast<double>(i - 1);
        std::string tree = Child(dst, name);
        Walk(argv[1], tree);
        std::ofstream info(Child(tree, "luntop-capture"), std::ios::trunc);
        char when[64];
        std::snprintf(when, sizeof when, "time %.6f\nversion sample\n", kSeriesEpoch + gLater);
        info << when;
        if (!info) Die("cannot write " + Child(tree, "luntop-capture"));
    }
    return 0;
}
