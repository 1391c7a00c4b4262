// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "Gzip.h"

namespace exporter {
namespace {

// cppcheck-suppress syntaxError
TEST(AcceptEncodingTest, GzipOnlyWhenTheClientAcceptsIt) {
    const std::pair<const char*, bool> cases[] = {
        {nullptr, false},
        {"", false},
        {"gzip", true},
        {"GZIP", true},
        {"deflate, gzip;q=0.5", true},
        {"identity", false},
        {"gzip;q=0", false},
        {"gzip; q=0.000", false},
        {"*", true},
        {"*;q=0", false},
        {"*;q=0, gzip", true},
        {"gzip;q=0, *", false},
        {"x-gzip", false},
        {"deflate,br", false},
    };
    for (const auto& c : cases) EXPECT_EQ(AcceptsGzip(c.first), c.second) << (c.first ? c.first : "(none)");
}

void ExpectRoundTrip(const std::string& text) {
    SCOPED_TRACE(text.size());
    std::string gz = Gzip(text);
    ASSERT_GE(gz.size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>(gz[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(gz[1]), 0x8b);
    z_stream zs{};
    ASSERT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
    std::string back(text.size() + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(&gz[0]);
    zs.avail_in = static_cast<uInt>(gz.size());
    zs.next_out = reinterpret_cast<Bytef*>(&back[0]);
    zs.avail_out = static_cast<uInt>(back.size());
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    back.resize(back.size() - zs.avail_out);
    inflateEnd(&zs);
    EXPECT_EQ(back, text);
}

// Small texts are one piece; megabytes are compressed in pieces side by side
// and must still make one stream that any gzip reader takes.
TEST(GzipTest, RoundTripsThroughZlib) {
    for (int lines : {0, 1, 20000, 100000}) {
        std::string text;
        for (int i = 0; i < lines; ++i)
            text += "tarniscsitop_lun_read_bytes_total{device=\"d" + std::to_string(i) + "\"} 1\n";
        ExpectRoundTrip(text);
    }
}

}  // namespace
}  // namespace exporter
