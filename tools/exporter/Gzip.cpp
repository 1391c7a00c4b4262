// SPDX-License-Identifier: Apache-2.0
#include "Gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "SideBySide.h"
#include "internal/Owned.h"

namespace exporter {

bool AcceptsGzip(const char* header) {
    if (header == nullptr) return false;
    std::string value(header);
    bool star = false;
    size_t at = 0;
    while (at <= value.size()) {
        size_t comma = value.find(',', at);
        std::string item = value.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        at = comma == std::string::npos ? value.size() + 1 : comma + 1;
        size_t semi = item.find(';');
        std::string coding = item.substr(0, semi);
        std::string params = semi == std::string::npos ? "" : item.substr(semi + 1);
        auto trim = [](std::string& s) {
            size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
            s = b == std::string::npos ? "" : s.substr(b, e - b + 1);
        };
        trim(coding);
        trim(params);
        for (char& c : coding) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (coding != "gzip" && coding != "*") continue;
        // q=0 (0.0, 0.000) refuses it.
        bool refused = false;
        if ((params.rfind("q=", 0) == 0 || params.rfind("Q=", 0) == 0)) {
            std::string q = params.substr(2);
            trim(q);
            refused = !q.empty() && q.find_first_not_of("0.") == std::string::npos;
        }
        if (coding == "gzip") return !refused;
        star = !refused;
    }
    return star;
}

namespace {

// What deflateInit2 allocates, freed by deflateEnd once initialised.
using DeflateState = tarn::Owned<tarn::FreedBy<z_stream*, deflateEnd>>;

// Raw deflate of one piece; all but the last end on a byte boundary with an
// empty stored block (Z_SYNC_FLUSH), so that the pieces concatenate into
// one deflate stream.
bool DeflatePiece(const char* data, size_t size, bool last, std::string& out) {
    z_stream zs{};
    if (deflateInit2(&zs, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    const DeflateState state(&zs);
    out.assign(deflateBound(&zs, size) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
    bool ok = last ? rc == Z_STREAM_END : rc == Z_OK && zs.avail_in == 0;
    out.resize(out.size() - zs.avail_out);
    return ok;
}

void PutLe32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

std::string Gzip(const std::string& data) {
    // Megabytes of text are compressed in pieces side by side, as one gzip
    // member: each piece loses only the matches into the one before it.
    constexpr size_t kPiece = size_t{128} << 10;
    size_t pieces = std::max<size_t>(1, std::min(tarntools::SideBySideThreads(), data.size() / kPiece));
    size_t step = data.size() / pieces;
    std::vector<std::string> out(pieces);
    std::vector<uint32_t> crcs(pieces);
    std::vector<char> ok(pieces, 0);
    auto work = [&](size_t i) {
        size_t begin = i * step, end = i + 1 == pieces ? data.size() : begin + step;
        ok[i] = DeflatePiece(data.data() + begin, end - begin, i + 1 == pieces, out[i]) ? 1 : 0;
        crcs[i] = static_cast<uint32_t>(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data() + begin),
                                              static_cast<uInt>(end - begin)));
    };
    tarntools::SideBySide(pieces, [&](size_t i, size_t) { work(i); });
    // RFC 1952: magic, deflate, no flags, no time, no extra flags, Unix.
    std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    uLong crc = crcs[0];
    size_t total = 10 + 8;
    for (size_t i = 0; i < pieces; ++i) {
        if (!ok[i]) return "";
        total += out[i].size();
    }
    for (size_t i = 1; i < pieces; ++i) {
        size_t begin = i * step, end = i + 1 == pieces ? data.size() : begin + step;
        crc = crc32_combine(crc, crcs[i], static_cast<z_off_t>(end - begin));
    }
    gz.reserve(total);
    for (const std::string& piece : out) gz += piece;
    PutLe32(gz, static_cast<uint32_t>(crc));
    PutLe32(gz, static_cast<uint32_t>(data.size() & 0xFFFFFFFFu));
    return gz;
}

}  // namespace exporter
