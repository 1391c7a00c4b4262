// SPDX-License-Identifier: Apache-2.0
#include "History.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace luntop {

// Gives each LUN of a sample a key of its own, remembers its rates and latencies under that key,
// and draws series of numbers as text. LunKeys returns keys parallel to the rows; the number at
// the end tells rows of the same identity apart (0, then 1). History::Add takes the samples one by
// one in order of time, and Of reads a series back by key. CarryRates fills missing rates from the
// sample before, so it has to run before Add if the history is to hold them. Graph and Sparkline
// keep no state.
std::vector<std::string> LunKeys(const std::vector<Row>& rows) {
    std::map<std::string, unsigned> seen;
    std::vector<std::string> keys;
    for (const Row& r : rows) {
        const Lun& l = r.lun;
        // A NUL cannot be in a name read from a file's text: a safe separator.
        std::string k = !l.backstore.empty() || !l.lunDir.empty()
                            ? std::string("P") + '\0' + l.backstore + '\0' + l.lunDir
                            : std::string("N") + '\0' + l.kind + '\0' + l.device + '\0' + l.uuid;
        unsigned n = seen[k]++;
        keys.push_back(k + '\0' + std::to_string(n));
    }
    return keys;
}

void CarryRates(const std::vector<Row>& before, std::vector<Row>& now) {
    std::map<std::string, const Row*> earlier;
    std::vector<std::string> keys = LunKeys(before);
    for (size_t i = 0; i < before.size(); ++i) earlier.emplace(keys[i], &before[i]);
    keys = LunKeys(now);
    for (size_t i = 0; i < now.size(); ++i) {
        Row& r = now[i];
        auto it = earlier.find(keys[i]);
        // A row is left alone when it has rates of its own, could not be read, or has no earlier
        // row with rates. Otherwise the four rates are copied and nothing else: counters and
        // latencies stay those of the new sample.
        if (r.hasRates || r.lun.failed || it == earlier.end() || !it->second->hasRates) continue;
        r.hasRates = true;
        r.readBytesPerSec = it->second->readBytesPerSec;
        r.writeBytesPerSec = it->second->writeBytesPerSec;
        r.readIops = it->second->readIops;
        r.writeIops = it->second->writeIops;
    }
}

void History::Add(const std::vector<Row>& rows) {
    std::vector<std::string> keys = LunKeys(rows);
    // Counted first, so that samples_ - 1 below is the number of samples before this one and
    // cannot wrap below 0.
    ++samples_;
    std::map<std::string, Point> now;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        Point p;
        p.known = r.hasRates;
        p.readBytes = r.readBytesPerSec;
        p.writeBytes = r.writeBytesPerSec;
        p.readIops = r.readIops;
        p.writeIops = r.writeIops;
        p.readLatMs = LatencyMs(r.lun[counter::kReadLatency]);
        p.writeLatMs = LatencyMs(r.lun[counter::kWriteLatency]);
        now.emplace(keys[i], p);
    }
    // Each series grows by one point a sample, so all of them hold min(samples_, kKept) points and
    // the same index means the same sample. What is matched leaves `now`; what stays there is new.
    for (auto& [key, series] : series_) {
        auto it = now.find(key);
        series.push_back(it != now.end() ? it->second : Point());
        if (it != now.end()) now.erase(it);
        if (series.size() > kKept) series.pop_front();
    }
    // A LUN seen for the first time: unknown before it.
    for (auto& [key, p] : now) {
        std::deque<Point>& series = series_[key];
        // At the third sample a new LUN gets two unknown points and then its own, three like the
        // others.
        series.assign(std::min(samples_ - 1, kKept - 1), Point());
        series.push_back(p);
    }
    // LUNs gone for a whole window are forgotten.
    for (auto it = series_.begin(); it != series_.end();) {
        // Only a LUN missing now can have gone; most are there.
        bool any = it->second.back().known ||
                   std::any_of(it->second.begin(), it->second.end(), [](const Point& p) { return p.known; });
        if (!any && it->second.size() >= kKept)
            it = series_.erase(it);
        else
            ++it;
    }
}

// The reference points into series_, so it is good until the next Add, which changes or erases
// series.
const std::deque<Point>& History::Of(const std::string& key) const {
    static const std::deque<Point> kNone;
    auto it = series_.find(key);
    return it != series_.end() ? it->second : kNone;
}

namespace {

// The Braille dot of column `x` (0 left, 1 right) and row `y` (0 top, 3
// bottom) of a cell.
unsigned Dot(size_t x, size_t y) {
    static const unsigned kLeft[] = {0x01, 0x02, 0x04, 0x40};
    static const unsigned kRight[] = {0x08, 0x10, 0x20, 0x80};
    return x == 0 ? kLeft[y] : kRight[y];
}

// Does for code points up to U+FFFF, three bytes at most: U+2581 becomes e2 96 81.
std::string Utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
    return out;
}

}  // namespace

std::vector<std::string> Graph(const std::vector<double>& values, size_t width, size_t height, double top, bool utf8) {
    std::vector<std::string> rows(height);
    if (width == 0 || height == 0) return rows;
    const size_t perCell = utf8 ? 2 : 1;
    // In Braille a height of 2 gives 8 levels: half of `top` fills 4, the whole lower row and
    // nothing of the upper.
    const size_t levels = height * (utf8 ? 4 : 1);
    if (top <= 0)
        for (double v : values) top = std::max(top, v);
    // The last values, right-aligned: a cell of blanks for what is not known.
    size_t n = std::min(values.size(), width * perCell);
    std::vector<double> shown(values.end() - static_cast<std::ptrdiff_t>(n), values.end());
    size_t pad = width * perCell - n;
    // Filled levels of each column: a value above 0 shows at least one.
    auto filled = [&](size_t col) -> size_t {
        if (col < pad) return 0;
        double v = shown[col - pad];
        if (top <= 0 || v <= 0) return 0;
        // Values above a given `top` are cut to the full height.
        size_t f = static_cast<size_t>(std::lround(std::min(1.0, v / top) * static_cast<double>(levels)));
        return std::max<size_t>(f, 1);
    };
    for (size_t row = 0; row < height; ++row) {
        // Levels from the bottom that this row covers: [low, low + per row).
        size_t perRow = levels / height;
        size_t low = (height - 1 - row) * perRow;
        for (size_t cell = 0; cell < width; ++cell) {
            if (utf8) {
                unsigned bits = 0;
                for (size_t x = 0; x < 2; ++x) {
                    size_t f = filled(cell * 2 + x);
                    // Dot y stands for level low + (3 - y), so the bottom dot lights first.
                    for (size_t y = 0; y < 4; ++y)
                        if (f > low + (3 - y)) bits |= Dot(x, y);
                }
                rows[row] += Utf8(static_cast<char32_t>(0x2800 + bits));
            } else {
                size_t f = filled(cell);
                // The bottom row draws a '.' baseline where nothing is filled, padding included.
                rows[row] += f > low ? '#' : (row + 1 == height ? '.' : ' ');
            }
        }
    }
    return rows;
}

std::string Sparkline(const std::vector<double>& values, size_t width, bool utf8) {
    static const char32_t kBlocks[] = {U' ',      U'\u2581', U'\u2582', U'\u2583', U'\u2584',
                                       U'\u2585', U'\u2586', U'\u2587', U'\u2588'};
    static const char kAscii[] = " .:-=+*#";
    double top = 0;
    size_t n = std::min(values.size(), width);
    std::vector<double> shown(values.end() - static_cast<std::ptrdiff_t>(n), values.end());
    // Scaled to the values in sight: a peak that has moved out on the left no longer flattens the
    // rest.
    for (double v : shown) top = std::max(top, v);
    std::string out(width - n, ' ');
    for (double v : shown) {
        if (utf8) {
            // At least level 1 for anything above 0, so that a little differs from nothing: with a
            // peak of 8, 0.1 gives level 1 and 4 gives level 4.
            size_t level = top > 0 && v > 0 ? std::max<size_t>(1, static_cast<size_t>(std::lround(v / top * 8))) : 0;
            out += Utf8(kBlocks[std::min<size_t>(level, 8)]);
        } else {
            size_t level = top > 0 && v > 0 ? std::max<size_t>(1, static_cast<size_t>(std::lround(v / top * 7))) : 0;
            out += kAscii[std::min<size_t>(level, 7)];
        }
    }
    return out;
}

}  // namespace luntop
