// SPDX-License-Identifier: Apache-2.0
#include "Scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "Detached.h"
#include "internal/Layout.h"
#include "internal/Owned.h"
#include "scan/TreeScan.h"

namespace tarntools {
namespace {

namespace layout = tarn::layout;
using Clock = std::chrono::steady_clock;

// sizeof counts the terminator too, so this is 7.
constexpr size_t kConfigLength = sizeof layout::kConfigDir - 1;  // "/config"

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A path under /config as the operator sees it.
std::string Shown(const std::string& shown, const std::string& path) {
    // With shown "/tmp/t", "/config/target/core" becomes "/tmp/t/target/core"; a path that does
    // not begin with "/config" is returned as it is.
    return path.compare(0, kConfigLength, layout::kConfigDir) == 0 ? shown + path.substr(kConfigLength) : path;
}

// `file` is nullptr when a backstore, not a LUN, failed, and so must be tested before it is
// compared with a file name.
std::string CauseText(const tarn::ReadFailure& why, const char* file) {
    switch (why.cause) {
        case tarn::Cause::Open:
            return std::string("cannot be opened: ") + std::strerror(why.err);
        case tarn::Cause::Read:
            return std::string("cannot be read: ") + std::strerror(why.err);
        case tarn::Cause::Short:
            return file != nullptr && layout::kIostatFile == file
                       ? "is short: the file ended before a whole statistics report"
                       : "is short: the file ended before what the scan reads";
        case tarn::Cause::TooBig:
            return "is too big: the scan reads at most 511 bytes of it";
        case tarn::Cause::Parse:
            return "has a queue value that does not split into its three parts";
        case tarn::Cause::PathTooLong:
            return "has a path too long to open";
        case tarn::Cause::None:
            break;
    }
    return "cannot be read";
}

// Counters go into the report as text because CounterNumber takes strings only and would read a
// JSON number as 0. The largest value, 18446744073709551615, has exactly 20 digits, so the
// conversion cannot run out of room.
Json::Value Decimal(uint64_t value) {
    char digits[20];
    const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    return Json::Value(digits, end.ptr);
}

// Where the scan is, for the caller that gave up waiting for it.
class Progress final : public tarn::ScanProgress {
public:
    // The scanning thread writes the path while a caller in Scanner::Scan may read it. Both sides
    // copy under the lock, so the scan's own buffer is never read from the other thread.
    void At(const char* path) override {
        std::lock_guard<std::mutex> lock(mutex_);
        path_.assign(path);
    }
    std::string Path() {
        std::lock_guard<std::mutex> lock(mutex_);
        return path_;
    }

private:
    std::mutex mutex_;
    std::string path_;
};

// Turns the scan's callbacks into report entries and faults. It keeps references to the shown name
// and the result, so both must outlive it, as they do in RunScan.
class Collector final : public tarn::LunVisitor {
public:
    Collector(int root, const std::string& shown, ScanResult& out) : root_(root), shown_(shown), out_(out) {}

    void Read(const layout::Backstore& backstore, const char* entry, const _tag_io_stat_report_t& report,
              const char* name, const char* uuid) override {
        Json::Value lun = Entry(backstore, entry);
        for (const layout::Counter& c : layout::kCounters)
            lun[std::string(c.member)] = Decimal(layout::WordOf(report, c));
        lun["device"] = name;
        lun["uuid"] = uuid;
        out_.report.append(std::move(lun));
    }

    // A backstore that failed has no LUN to show: it sets `problem` and adds a fault, but no
    // entry. A LUN that failed adds a fault and an entry marked "failed", counts in failedLuns and
    // leaves `problem` alone.
    void Failed(const tarn::LunFailure& f) override {
        LunFault fault;
        fault.backstore = f.backstore.folder;
        if (f.lunDir == nullptr) {
            fault.path = Shown(shown_, f.backstore.dir);
            fault.cause = CauseText(f.why, nullptr);
            out_.problem = fault.Text();
            out_.faults.push_back(std::move(fault));
            return;
        }
        // A LUN removed while the scan passed it is gone, not failed.
        struct stat st {};
        // ENOENT on the file alone is not enough, since the LUN's directory may still be there
        // without it. The offset skips "/config/", so "/config/target/x" is looked up as
        // "target/x" under root_. NOFOLLOW asks about the entry itself, so a dangling link still
        // counts as present.
        if (f.why.cause == tarn::Cause::Open && f.why.err == ENOENT &&
            fstatat(root_, f.lunDir + kConfigLength + 1, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return;
        fault.lun = f.entry;
        fault.path = Shown(shown_, std::string(f.lunDir) + "/" + f.file);
        fault.cause = CauseText(f.why, f.file);
        std::string uuid;
        char buf[512];
        // Name and uuid are read for the report if they can be; the file that just failed is not
        // tried again. What cannot be read stays empty and the LUN is reported all the same.
        if (layout::kNameFile != f.file &&
            tarn::ReadLunAttribute(root_, f.lunDir, layout::kNameFile.data(), buf, sizeof buf))
            fault.name = buf;
        if (layout::kUuidFile != f.file &&
            tarn::ReadLunAttribute(root_, f.lunDir, layout::kUuidFile.data(), buf, sizeof buf))
            uuid = buf;
        Json::Value lun = Entry(f.backstore, f.entry);
        lun["device"] = fault.name;
        lun["uuid"] = uuid;
        // AppendLunFamilies goes by the presence of this member: it counts the LUN as failed and
        // leaves out its counters, which are not set here.
        lun["failed"] = fault.Text();
        out_.report.append(std::move(lun));
        ++out_.failedLuns;
        out_.faults.push_back(std::move(fault));
    }

private:
    // The members that read and failed LUNs share. "backstore" and "lun" are what makes
    // AppendLunFamilies add the directory labels.
    static Json::Value Entry(const layout::Backstore& backstore, const char* entry) {
        Json::Value lun(Json::objectValue);
        lun["Path"] = "";  // as the library's report has it
        lun["backstore"] = backstore.folder;
        lun["lun"] = entry;
        lun["type"] = backstore.typeName;
        return lun;
    }

    int root_;
    const std::string& shown_;
    ScanResult& out_;
};

ScanResult RunScan(const ScanRoot& root, Progress* progress) {
    ScanResult out;
    Clock::time_point start = Clock::now();
    // Set before the open, so that a scan stuck right there names this root and not the last path
    // of the scan before.
    if (progress != nullptr) progress->At(root.dir.c_str());
    tarn::OwnedFd fd(open(root.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    // Flags of 0 follow links, so a "target" that links to a directory, as ReplayStage makes it,
    // is accepted.
    if (!fd.valid() || fstatat(fd.get(), "target", &st, 0) != 0 || !S_ISDIR(st.st_mode)) {
        out.targetCore = false;
        out.problem = NoTargetCore(root.shown);
        out.seconds = Since(start);
        return out;
    }
    Collector collector(fd.get(), root.shown, out);
    // A backstore that cannot be listed is said by the collector already;
    // a failure it did not hear of must not pass for a complete scan.
    if (!tarn::ScanEveryLun(fd.get(), collector, progress) && out.problem.empty())
        out.problem = "a backstore of " + root.shown + " could not be listed";
    out.seconds = Since(start);
    return out;
}

}  // namespace

std::string LunFault::Text() const {
    std::string at = lun.empty() ? "backstore " + backstore : "LUN " + lun + " of backstore " + backstore;
    if (!name.empty()) at += " (name \"" + name + "\")";
    return at + ": \"" + path + "\" " + cause;
}

// Shared by the callers and the worker. Scan moves the phase from Idle to Running, the worker from
// Running to Finished, and the caller that takes the result back to Idle, so at most one scan runs
// at a time. `mutex` guards everything but `progress`, which has a lock of its own because it is
// written while a scan runs unlocked.
struct Scanner::State {
    enum class Phase { Idle, Running, Finished };
    std::mutex mutex;
    std::condition_variable wake;  // the worker: a request, or stop
    std::condition_variable done;  // the caller: the result is in
    Phase phase = Phase::Idle;
    bool overran = false;  // the running scan outlived the deadline of a caller
    bool stopping = false;
    ScanRoot root;
    ScanResult result;
    Clock::time_point started;
    Progress progress;

    void Loop() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // The condition is tested before waiting, so a request made before the worker got here
            // is not lost.
            wake.wait(lock, [this] { return stopping || phase == Phase::Running; });
            if (stopping) return;
            // The root is copied and the lock released for the scan: a caller can then reach its
            // deadline, and the destructor can ask for a stop, while a read hangs.
            ScanRoot r = root;
            lock.unlock();
            ScanResult scanned;
            try {
                scanned = RunScan(r, &progress);
            } catch (const std::exception& e) {
                // An exception leaving the thread would end the process. As a result with a
                // problem it still leads to Finished, so a waiting caller wakes.
                scanned = ScanResult();
                scanned.problem = std::string("the scan failed: ") + e.what();
            }
            lock.lock();
            result = std::move(scanned);
            phase = Phase::Finished;
            done.notify_all();
        }
    }
};

// The thread captures the shared state and not `this`, so it may outlive the Scanner.
Scanner::Scanner() : state_(std::make_shared<State>()) {
    std::shared_ptr<State> state = state_;
    worker_ = StartDetached([state] { state->Loop(); });
}

Scanner::~Scanner() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // The worker sees this only when it waits again; a scan under way runs to its end and its
    // result is dropped.
    state_->stopping = true;
    state_->wake.notify_one();
    // The worker holds its own reference: a scan stuck in a read ends with
    // the process.
}

// Takes a finished result, or starts a scan, or joins the one still running, then waits up to
// `deadline`. On a timeout the scan goes on and the caller gets a result marked stuck.
ScanResult Scanner::Scan(const ScanRoot& root, std::chrono::milliseconds deadline) {
    // Without a worker (no thread could be started) the scan runs here,
    // without its deadline.
    if (!worker_) return RunScan(root, nullptr);
    using Phase = State::Phase;
    State& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    // Call with the lock held and the phase Finished: it empties the result and makes room for the
    // next request.
    auto claim = [&] {
        s.phase = Phase::Idle;
        s.overran = false;
        return std::move(s.result);
    };
    // A scan that ended after its caller stopped waiting is the freshest
    // there is: the next caller gets it.
    if (s.phase == Phase::Finished) return claim();
    if (s.phase == Phase::Idle) {
        s.root = root;
        s.phase = Phase::Running;
        s.started = Clock::now();
        s.wake.notify_one();
    }
    // Only the first caller to meet a stuck scan waits out the deadline. With 500 ms, that call
    // takes 500 ms and later ones return at once until the scan has finished.
    if (!s.overran && s.done.wait_for(lock, deadline, [&] { return s.phase == Phase::Finished; })) return claim();
    s.overran = true;
    ScanResult out;
    out.stuck = true;
    // The root is that of the running scan, which may have been started by an earlier call.
    out.stuckAt = Shown(s.root.shown, s.progress.Path());
    // Counted from the start of the scan, not of this call, so it grows from call to call. The
    // message cuts it to whole seconds: 12.9 reads as 12.
    out.stuckSeconds = Since(s.started);
    out.problem = "the scan is stuck for " + std::to_string(static_cast<long>(out.stuckSeconds)) + " s at \"" +
                  out.stuckAt + "\"";
    out.seconds = out.stuckSeconds;
    return out;
}

// Runs on the caller's thread and has no deadline, so it blocks for as long as a read does.
ScanResult ScanNow(const ScanRoot& root) { return RunScan(root, nullptr); }

// A root that cannot be opened gives nullptr and a count of -1, which differs from a count of
// zero.
_tag_LunIostatInfo* TreeRecords(const ScanRoot& root, int* count) {
    *count = -1;
    tarn::OwnedFd fd(open(root.dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    return fd.valid() ? tarn::TreeRecords(fd.get(), count) : nullptr;
}

// The hint about mounting is added for the live tree only; for a replayed one it would mislead.
std::string NoTargetCore(const std::string& shown) {
    std::string line = "no target core: " + shown + "/target does not exist";
    if (shown == layout::kConfigDir) line += " (is configfs mounted on /config, with the target core loaded?)";
    return line;
}

// A "target" that is not a directory counts as absent, as in RunScan.
bool TargetCorePresent(const std::string& dir) {
    struct stat st {};
    return stat((dir + "/target").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tarntools
