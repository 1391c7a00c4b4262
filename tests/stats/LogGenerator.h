// SPDX-License-Identifier: Apache-2.0
// Random info_log texts from a fixed vocabulary, for comparing readings.
#ifndef TARN_TESTS_STATS_LOGGENERATOR_H
#define TARN_TESTS_STATS_LOGGENERATOR_H

#include <iterator>
#include <random>
#include <string>

namespace logs {

// Pieces the generator joins into lines: the recognised prefixes, unit
// words, queue values of every shape, colons, and sizes around the limits.
inline std::string Piece(std::mt19937& rng) {
    static const char* const keys[] = {"ReadBytes",     "Queued/Executing/Writeback",
                                       "Queued/",       "Queued",
                                       "TCM EPIO File", "TCM EPIO",
                                       "File",          "Fil",
                                       "Filename",      "UDEV PATH",
                                       "UDEV",          "Path",
                                       "cmds  File",    "QueueQUE",
                                       " TotalIOPS "};
    static const char* const values[] = {"123", "7/2/1",    "1/2/3/4",  "1//3", "/1/2", "1/2/",
                                         "1/2", "12:30:45", "/dev/sdb", "-5",   "12.5", "x"};
    static const char* const blanks[] = {" ", "  ", "\t", "\r\n", "\n", "\v", "\f", ": ", ":", "/"};
    std::uniform_int_distribution<int> pick(0, 99);
    const int r = pick(rng);
    if (r < 30) return keys[pick(rng) % std::size(keys)];
    if (r < 55) return values[pick(rng) % std::size(values)];
    if (r < 85) return blanks[pick(rng) % std::size(blanks)];
    if (r < 88) return std::string(1, '\0');
    if (r < 92) {
        const std::size_t sizes[] = {50, 51, 52, 53};
        return std::string(sizes[pick(rng) % 4], '9') + (pick(rng) % 2 ? "/" : "");
    }
    const std::size_t sizes[] = {510, 511, 512, 513};
    return std::string(sizes[pick(rng) % 4], pick(rng) % 2 ? 'k' : 'v');
}

inline std::string Generated(std::mt19937& rng) {
    std::uniform_int_distribution<int> count(0, 12);
    std::string log;
    const int lines = count(rng) % 6;
    for (int i = 0; i < lines; ++i) {
        // Most lines start as a pair so that the interesting branches run.
        const char* const starts[] = {"ReadBytes: ", "Queued/E/W: ", "File: ", "x: 1 ", ""};
        log += starts[count(rng) % 5];
        const int pieces = count(rng);
        for (int j = 0; j < pieces; ++j) log += Piece(rng);
        if (count(rng) != 0) log += '\n';  // sometimes no final newline
    }
    return log;
}

}  // namespace logs

#endif
