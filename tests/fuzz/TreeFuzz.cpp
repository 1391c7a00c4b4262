// SPDX-License-Identifier: Apache-2.0
// Both entry points on a small tree built from the input: entry names and
// kinds, which attribute files exist, their sizes and contents. Checks the
// shape of each report and that the two reports agree.
#include <json/value.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "tarniscsitop.h"

namespace {

// The core directory is emptied, then up to ten entries are decoded from the input and created
// under it, so nothing carries over from an earlier input. Both entry points then run on the same
// unchanged tree, with the log capture emptied before each. Each report is first checked by
// itself, for shape and for agreement between result and log. Only if both succeed are the records
// compared with the JSON entries, index by index.
const char* const kBackstores[] = {"epio_0", "fileio_0", "multifile_0", "iblock_0", "pscsi_0"};

// The top bit of the first byte adds the prefix and the low three bits ask for 0 to 7 further
// bytes, fewer if the input ends. The byte 0x83 followed by "a/b" gives "LUN_a_b". The result can
// be empty, "." or "..", which the caller must reject.
std::string EntryName(fuzz::Input& in) {
    const uint8_t head = in.Byte();
    std::string name = (head & 0x80) != 0 ? "LUN_" : "";
    for (char c : in.Take(head % 8)) {
        // Any byte but the two that a file name cannot hold.
        name += (c == '/' || c == '\0') ? '_' : c;
    }
    return name;
}

// Stricter than a plain digit test: "0" passes but "00" and "07" do not, so a number must be in
// its shortest form.
bool IsDecimal(const std::string& s) {
    if (s.empty() || s.size() > 20) return false;
    if (s.size() > 1 && s[0] == '0') return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// std::stoull throws on text that is no number, so this is for entries that CheckEntry has already
// passed.
uint64_t Number(const Json::Value& lun, const char* key) { return std::stoull(lun[key].asString()); }

// No return is needed after Finding, which is declared noreturn.
int TypeCode(const std::string& typeName) {
    if (typeName == "Advanced LUN") return 15;
    if (typeName == "File LUN") return 3;
    if (typeName == "Block LUN") return 1;
    fuzz::Finding("unknown type name", typeName);
}

// The order matters: CheckEntry takes indices 1 to 19 as the decimal members, with "Path" before
// them and the three text members after. A new counter must go inside that range, and both the
// bound 20 and the size 23 must follow.
const char* const kMembers[] = {"Path",
                                "ReadBytes",
                                "WriteBytes",
                                "TotalThroughput",
                                "ReadCmdCount",
                                "WriteCmdCount",
                                "TotalCmdCount",
                                "TotalIOPS",
                                "TotalIOLatency",
                                "RxAvgLatency",
                                "TxAvgLatency",
                                "ReadAvgLatency",
                                "WriteAvgLatency",
                                "ReadAvgCmdSize",
                                "WriteAvgCmdSize",
                                "QueueQUE",
                                "QueueEXE",
                                "QueueWBK",
                                "ReadThroughput",
                                "WriteThroughput",
                                "device",
                                "uuid",
                                "type"};

// A size of 23 together with the presence of all 23 names rules out any additional member.
void CheckEntry(const Json::Value& lun) {
    FUZZ_CHECK(lun.isObject() && lun.size() == 23);
    for (const char* m : kMembers) {
        FUZZ_CHECK(lun.isMember(m) && lun[m].isString(), m);
    }
    FUZZ_CHECK(lun["Path"].asString().empty());
    for (int i = 1; i < 20; ++i) FUZZ_CHECK(IsDecimal(lun[kMembers[i]].asString()), kMembers[i]);
    TypeCode(lun["type"].asString());
}

// Lines may come from the shared code or from the module of the entry point just called; a line of
// the other report's module is a finding.
void CheckLog(const std::vector<testbed::LogLine>& lines, const char* reportModule) {
    for (const testbed::LogLine& l : lines) {
        FUZZ_CHECK(l.priority == LOG_ERR, l.text);
        const bool known = l.text.compare(0, 19, "CommonFunction.cpp:") == 0 ||
                           l.text.compare(0, std::strlen(reportModule), reportModule) == 0;
        FUZZ_CHECK(known, l.text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    testbed::ConfigTree& tree = fuzz::Tree();
    std::filesystem::remove_all(tree.Real("/config/target/core"));
    fuzz::Input in(data, size);
    const uint8_t head = in.Byte();
    tree.SetVersion((head & 1) != 0 ? 4 : 3);
    // A host may pass a value that already holds entries; they stay as they are.
    const bool prefilled = (head & 2) != 0;

    // Keyed by backstore and name, so one name can appear under several backstores but only once
    // in each. The insert comes last in the condition below, so rejected names are not recorded. A
    // skipped entry still uses up one of the ten turns.
    std::set<std::string> made;
    for (int entries = 0; entries < 10 && !in.Empty(); ++entries) {
        const char* backstore = kBackstores[in.Byte() % 5];
        const uint8_t flags = in.Byte();
        const std::string name = EntryName(in);
        if (name.empty() || name == "." || name == ".." || !made.insert(std::string(backstore) + "/" + name).second)
            continue;
        const std::string path = tree.Backstore(backstore) + "/" + name;
        // The low two bits choose the kind of entry, and higher bits choose its details. For a
        // LUN, flags 0x2c calls Skip, Name and IostatBytes but not Uuid or InfoLog. For a symlink,
        // bit 0x04 chooses between a link to its own directory and a dangling one.
        switch (flags % 4) {
            case 0: {
                testbed::LunDir lun = tree.Lun(backstore, name);
                if ((flags & 0x04) != 0) lun.Skip(in.Blob());
                if ((flags & 0x08) != 0) lun.Name(in.Blob());
                if ((flags & 0x10) != 0) lun.Uuid(in.Blob());
                if ((flags & 0x20) != 0) lun.IostatBytes(in.Blob());
                if ((flags & 0x40) != 0) lun.InfoLog(in.Blob());
                break;
            }
            case 1:
                tree.WriteFile(path, in.Blob());
                break;
            case 2:
                tree.Symlink((flags & 0x04) != 0 ? "." : "missing", path);
                break;
            default:
                tree.MakeDir(path);
                break;
        }
    }
    testbed::TakeLogs();

    Json::Value luns;
    Json::Value earlier;
    earlier["device"] = "kept";
    if (prefilled) luns.append(earlier);
    const int jsonResult = TARNiSCSITOP::GetTarniscsitopInfo(luns);
    const std::vector<testbed::LogLine> jsonLines = testbed::TakeLogs();
    FUZZ_CHECK(jsonResult == 0 || jsonResult == 1);
    // A report without entries may leave the value null; its size is then 0 and the loop over it
    // does nothing.
    FUZZ_CHECK(luns.isNull() || luns.isArray());
    if (prefilled) {
        FUZZ_CHECK(luns.size() >= 1 && luns[0] == earlier, "the caller's entry changed");
        // With the caller's entry gone, luns[i] and block[i] refer to the same LUN in the
        // comparison below.
        luns.removeIndex(0, nullptr);
    }
    for (const Json::Value& lun : luns) CheckEntry(lun);
    CheckLog(jsonLines, "tarniscsitop.cpp:");
    FUZZ_CHECK((jsonResult == 1) == jsonLines.empty(), "a failure logs, a success does not");

    // A start value outside the accepted range: if the call left count unwritten, the check for -1
    // or more would fail.
    int count = -2;
    _tag_LunIostatInfo* block = GetTarniscsitopInfoStructs(&count);
    const std::vector<testbed::LogLine> structLines = testbed::TakeLogs();
    FUZZ_CHECK(count >= -1);
    FUZZ_CHECK((count == -1) == (block == nullptr));
    CheckLog(structLines, "tarniscsitopc.cpp:");
    FUZZ_CHECK((count >= 0) == structLines.empty(), "a failure logs, a success does not");
    if (count == -1) {
        // back() needs a line to exist, which the check just above ensures for a negative count.
        const std::string& last = structLines.back().text;
        FUZZ_CHECK(last.size() > 17 && last.compare(last.size() - 17, 17, " LUN info failed.") == 0, last);
    }

    // The record array reads names and UUIDs into smaller fields; otherwise
    // the two reports take the same LUNs from the same sources.
    if (jsonResult == 0) FUZZ_CHECK(count == -1, "record array succeeded where the JSON report failed");
    // This is the one accepted disagreement: a name or UUID that fits the JSON report's buffer but
    // not the record's field. A single "too big" line anywhere in the log is enough to explain it.
    if (jsonResult == 1 && count == -1) {
        bool tooBig = false;
        for (const testbed::LogLine& l : structLines)
            tooBig |= l.text.find("\" is too big to read.") != std::string::npos;
        FUZZ_CHECK(tooBig, "record array failed where the JSON report succeeded");
    }
    if (jsonResult == 1 && count >= 0) {
        FUZZ_CHECK(static_cast<Json::ArrayIndex>(count) == luns.size());
        for (int i = 0; i < count; ++i) {
            const _tag_LunIostatInfo& r = block[i];
            const Json::Value& lun = luns[i];
            // Must come before the comparisons below, which read both arrays as C strings and
            // would run past a field without a terminator.
            FUZZ_CHECK(r.Uuid[sizeof r.Uuid - 1] == '\0' && r.LunName[sizeof r.LunName - 1] == '\0');
            FUZZ_CHECK(lun["device"].asString() == r.LunName, "name differs");
            FUZZ_CHECK(lun["uuid"].asString() == r.Uuid, "uuid differs");
            FUZZ_CHECK(r.LunType == TypeCode(lun["type"].asString()));
            static const unsigned char zeros[6] = {0};
            FUZZ_CHECK(std::memcmp(r.Reserved298, zeros, 6) == 0 && std::memcmp(r.Reserved396, zeros, 4) == 0);
            FUZZ_CHECK(r.ReadAvgLatency == Number(lun, "ReadAvgLatency"));
            FUZZ_CHECK(r.WriteAvgLatency == Number(lun, "WriteAvgLatency"));
            FUZZ_CHECK(r.TxAvgLatency == Number(lun, "TxAvgLatency"));
            FUZZ_CHECK(r.RxAvgLatency == Number(lun, "RxAvgLatency"));
            FUZZ_CHECK(r.ReadAvgCmdSize == Number(lun, "ReadAvgCmdSize"));
            FUZZ_CHECK(r.WriteAvgCmdSize == Number(lun, "WriteAvgCmdSize"));
            FUZZ_CHECK(r.QueueQUE == Number(lun, "QueueQUE"));
            // The derived values where no product or sum leaves 64 bits;
            // beyond that the unit tests of the record array decide.
            const uint64_t rb = Number(lun, "ReadBytes"), wb = Number(lun, "WriteBytes");
            const uint64_t tt = Number(lun, "TotalThroughput");
            uint64_t bytes = 0, readPart = 0, writePart = 0;
            // The product is formed before the division, because dividing first would lose the
            // fraction. With 300 bytes read, 100 written and a throughput of 8, the shares are
            // 2400 / 400 = 6 and 800 / 400 = 2. If nothing was transferred, both shares must be 0.
            if (!__builtin_add_overflow(rb, wb, &bytes) && !__builtin_mul_overflow(rb, tt, &readPart) &&
                !__builtin_mul_overflow(wb, tt, &writePart)) {
                FUZZ_CHECK(r.ReadThroughput == (bytes == 0 ? 0 : readPart / bytes));
                FUZZ_CHECK(r.WriteThroughput == (bytes == 0 ? 0 : writePart / bytes));
            }
            const uint64_t cmds = Number(lun, "TotalCmdCount"), iops = Number(lun, "TotalIOPS");
            uint64_t readCmds = 0, writeCmds = 0;
            // The divisor here is the reported TotalCmdCount, not the sum of reads and writes.
            // Division truncates: 3 reads and 1 write out of 4 commands at 10 IOPS give 7 and 2,
            // so the parts need not add up to the total.
            if (!__builtin_mul_overflow(Number(lun, "ReadCmdCount"), iops, &readCmds) &&
                !__builtin_mul_overflow(Number(lun, "WriteCmdCount"), iops, &writeCmds)) {
                FUZZ_CHECK(r.ReadIOPS == (cmds == 0 ? 0 : readCmds / cmds));
                FUZZ_CHECK(r.WriteIOPS == (cmds == 0 ? 0 : writeCmds / cmds));
            }
        }
    }
    // The caller owns the array and releases it with one free, which also accepts the null pointer
    // of a failed call.
    free(block);
    return 0;
}
