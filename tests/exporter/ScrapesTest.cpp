// SPDX-License-Identifier: Apache-2.0
// The coalescing of scrapes into scans, with a report that returns only
// when the test lets it.
#include <gtest/gtest.h>
#include <json/value.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Scrapes.h"

namespace exporter {
namespace {

// The scrapes of a report function, as --plugin gives them.
exporter::ScrapeSource FromPlugin(int (*report)(Json::Value&)) {
    exporter::ScrapeSource source;
    source.plugin = report;
    return source;
}

using std::chrono::milliseconds;
using std::chrono::seconds;

// Reports started, and reports allowed to return; one for all the tests of
// this file, as the report is a plain function.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    int released = 0;
} gate;

int GatedReport(Json::Value& out) {
    std::unique_lock<std::mutex> lock(gate.mutex);
    int me = ++gate.entered;
    gate.changed.notify_all();
    gate.changed.wait(lock, [me] { return gate.released >= me; });
    out = Json::Value(Json::arrayValue);
    return 1;
}

int Entered() {
    std::lock_guard<std::mutex> lock(gate.mutex);
    return gate.entered;
}

// Whether `n` reports have started within a generous bound.
bool AwaitEntered(int n) {
    std::unique_lock<std::mutex> lock(gate.mutex);
    return gate.changed.wait_for(lock, seconds(10), [n] { return gate.entered >= n; });
}

void Release(int upTo) {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.released = upTo;
    gate.changed.notify_all();
}

// Declared after the Scrapes of a test, so that it goes first: no report
// is left waiting for a release when the scan thread is stopped. The
// scrapes of a test are declared before its Scrapes: a scan may still
// answer them until it is stopped.
struct OpenAtEnd {
    ~OpenAtEnd() { Release(1 << 30); }
};

struct Scrape : Scrapes::Waiter {
    void Ready(std::shared_ptr<const Exposition> r) override {
        std::lock_guard<std::mutex> lock(mutex);
        result = std::move(r);
        ready.notify_all();
    }
    std::shared_ptr<const Exposition> Await() {
        std::unique_lock<std::mutex> lock(mutex);
        ready.wait_for(lock, seconds(10), [this] { return result != nullptr; });
        return result;
    }
    bool Answered() {
        std::lock_guard<std::mutex> lock(mutex);
        return result != nullptr;
    }
    std::mutex mutex;
    std::condition_variable ready;
    std::shared_ptr<const Exposition> result;
};

Scrapes::Admit Enqueue(Scrapes& s, Scrape& w, unsigned limit = 0) {
    return s.Enqueue(&w, limit, [] {});
}

std::string ScansTotal(const Exposition& e) {
    const std::string key = "\ntarniscsitop_exporter_scans_total ";
    size_t at = e.text.find(key);
    if (at == std::string::npos) return "(none)";
    at += key.size();
    return e.text.substr(at, e.text.find('\n', at) - at);
}

class ScrapesTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.entered = gate.released = 0;
    }
    // The first scan, for `w`, running and held in the report.
    static void HoldAScan(Scrapes& s, Scrape& w) {
        ASSERT_EQ(Enqueue(s, w), Scrapes::Admit::Queued);
        ASSERT_TRUE(AwaitEntered(1));
    }
};

// cppcheck-suppress syntaxError
TEST_F(ScrapesTest, ABurstDuringAScanSharesItAndTheNextScrapeGetsExactlyOneMoreScan) {
    Scrape first, next;
    std::vector<Scrape> burst(20);
    Scrapes scrapes(FromPlugin(&GatedReport), "test");
    OpenAtEnd open;
    ASSERT_EQ(Enqueue(scrapes, first), Scrapes::Admit::Queued);
    ASSERT_TRUE(AwaitEntered(1));
    for (Scrape& w : burst) ASSERT_EQ(Enqueue(scrapes, w), Scrapes::Admit::Queued);
    EXPECT_FALSE(first.Answered()) << "answered before its report returned";
    Release(1);
    std::shared_ptr<const Exposition> shared = first.Await();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(ScansTotal(*shared), "1");
    for (Scrape& w : burst) ASSERT_EQ(w.Await(), shared) << "a scrape of the burst got a scan of its own";
    EXPECT_EQ(Entered(), 1);

    ASSERT_EQ(Enqueue(scrapes, next), Scrapes::Admit::Queued);
    ASSERT_TRUE(AwaitEntered(2));
    Release(2);
    ASSERT_NE(next.Await(), nullptr);
    EXPECT_NE(next.Await(), shared) << "a scrape after the burst was answered from its scan";
    EXPECT_EQ(ScansTotal(*next.Await()), "2");
    // Nobody waits: no scan runs on its own.
    EXPECT_TRUE(scrapes.Stop(seconds(10)));
    EXPECT_EQ(Entered(), 2);
}

TEST_F(ScrapesTest, DrainWaitsForEveryRequestInFlightUntilItsDeadlineAndAdmitsNoNewOne) {
    Scrape a, late;
    Scrapes scrapes(FromPlugin(&GatedReport), "test");
    OpenAtEnd open;
    ASSERT_NO_FATAL_FAILURE(HoldAScan(scrapes, a));
    EXPECT_FALSE(scrapes.Drain(milliseconds(50))) << "drained with a scan running";
    EXPECT_EQ(Enqueue(scrapes, late), Scrapes::Admit::Stopping);
    Release(1);
    ASSERT_NE(a.Await(), nullptr);
    scrapes.Delivered();
    // Answered and handed over, but its response still goes out.
    EXPECT_FALSE(scrapes.Drain(milliseconds(50))) << "drained before the response went out";
    scrapes.Finished(true);
    EXPECT_TRUE(scrapes.Drain(seconds(10)));
    EXPECT_TRUE(scrapes.Stop(seconds(10)));
    EXPECT_EQ(Entered(), 1) << "the refused scrape ran a scan";
}

TEST_F(ScrapesTest, StopFailsAtItsDeadlineWhileAReportHangsAndSucceedsOnceItReturns) {
    Scrape a, late;
    Scrapes scrapes(FromPlugin(&GatedReport), "test");
    OpenAtEnd open;
    ASSERT_NO_FATAL_FAILURE(HoldAScan(scrapes, a));
    EXPECT_FALSE(scrapes.Stop(milliseconds(50)));
    EXPECT_EQ(Enqueue(scrapes, late), Scrapes::Admit::Stopping);
    Release(1);
    EXPECT_TRUE(scrapes.Stop(seconds(10)));
    EXPECT_NE(a.Await(), nullptr) << "the scrape of the last scan got no answer";
}

TEST_F(ScrapesTest, TheLimitCountsScrapesNotYetHandedTheirAnswer) {
    Scrape a, b, c, d;
    Scrapes scrapes(FromPlugin(&GatedReport), "test");
    OpenAtEnd open;
    ASSERT_EQ(Enqueue(scrapes, a, 2), Scrapes::Admit::Queued);
    ASSERT_EQ(Enqueue(scrapes, b, 2), Scrapes::Admit::Queued);
    EXPECT_EQ(Enqueue(scrapes, c, 2), Scrapes::Admit::TooMany);
    Release(1);
    ASSERT_NE(a.Await(), nullptr);
    ASSERT_NE(b.Await(), nullptr);
    scrapes.Delivered();
    // One handed over, one not: room for one more.
    EXPECT_EQ(Enqueue(scrapes, c, 2), Scrapes::Admit::Queued);
    EXPECT_EQ(Enqueue(scrapes, d, 2), Scrapes::Admit::TooMany);
    // A connection that closed before its answer went out frees its place.
    scrapes.Finished(false);
    EXPECT_EQ(Enqueue(scrapes, d, 2), Scrapes::Admit::Queued);
}

}  // namespace
}  // namespace exporter
