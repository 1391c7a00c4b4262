// Builds a sample tree for luntop from its readable source: copies SRC to
// DST and turns every "iostat.txt" (lines "Field = value", '#' comments)
// into the 448-byte binary "iostat" the version-4 target core serves.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "common/Layout.h"
#include "tarniscsitop.h"

namespace {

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

void Convert(const std::string& src, const std::string& dst) {
    std::ifstream in(src);
    if (!in) Die("cannot read " + src);
    _tag_io_stat_report_t report;
    // Fields the text doesn't mention stay zero. A field given twice keeps its last value.
    std::memset(&report, 0, sizeof report);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        std::string where = src + ":" + std::to_string(n);
        // Without a '#', find returns npos and substr keeps the whole line. "word3 = 12 # x"
        // becomes "word3 = 12".
        line = Trim(line.substr(0, line.find('#')));
        if (line.empty()) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) Die(where + ": want Field = value");
        std::string value = Trim(line.substr(eq + 1));
        char* end = nullptr;
        // strtoull sets errno on overflow but never clears it, so an old error would reject a good
        // number.
        errno = 0;
        unsigned long long v = std::strtoull(value.c_str(), &end, 10);
        // The minus test is needed because strtoull accepts a sign and wraps: "-1" would become
        // 2^64 - 1.
        if (value.empty() || *end != '\0' || errno != 0 || value[0] == '-') Die(std::string(where).append(": bad number ").append(value));
        SetField(report, Trim(line.substr(0, eq)), v, where);
    }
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
    // An existing directory is accepted, so a run can go over an earlier tree; files there that
    // SRC lacks are not removed.
    if (mkdir(dst.c_str(), 0755) != 0 && errno != EEXIST) Die("cannot create " + dst);
    DIR* d = opendir(src.c_str());
    if (d == nullptr) Die("cannot list " + src);
    while (const dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string from = Child(src, name);
        struct stat st {};
        // lstat doesn't follow links, so a link to a directory is not descended into.
        if (lstat(from.c_str(), &st) != 0) Die(std::string("cannot stat ").append(from));
        // The directory test comes first, so a directory named "iostat.txt" is walked, not
        // converted. Other entries that are not regular files, such as links, are skipped
        // silently.
        if (S_ISDIR(st.st_mode)) Walk(from, Child(dst, name));
        else if (name == "iostat.txt") Convert(from, Child(dst, "iostat"));
        else if (S_ISREG(st.st_mode)) Copy(from, Child(dst, name));
    }
    closedir(d);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) Die("usage: sampletree SRC DST");
    Walk(argv[1], argv[2]);
    return 0;
}
