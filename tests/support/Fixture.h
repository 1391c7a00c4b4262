// SPDX-License-Identifier: Apache-2.0
// Fixture builders: a temporary tree that the test bed maps "/config" to,
// and LUN directories with given files, so that a case reads as its row.
#ifndef TARN_TESTBED_FIXTURE_H
#define TARN_TESTBED_FIXTURE_H

#include <string>

#include "Testbed.h"
#include "tarniscsitop.h"

namespace testbed {

class LunDir {
public:
    LunDir(std::string configPath, std::string realPath);
    const std::string& Path() const { return configPath_; }  // as the library sees it
    const std::string& RealPath() const { return realPath_; }

    LunDir& File(const std::string& relative, const std::string& bytes);  // creates parents
    LunDir& Skip(const std::string& bytes);                               // attrib/is_skip_resource_monitor
    LunDir& Name(const std::string& bytes);                               // attrib/lun_name
    LunDir& Uuid(const std::string& bytes);                               // attrib/uuid
    LunDir& Iostat(const _tag_io_stat_report_t& report);                  // statistics/scsi_lu/iostat
    LunDir& IostatBytes(const std::string& bytes);
    LunDir& InfoLog(const std::string& text);  // info_log
    // skip flag "0\n", name and uuid with newlines: a LUN that reports.
    LunDir& Monitored(const std::string& name, const std::string& uuid);

private:
    std::string configPath_;
    std::string realPath_;
};

// The text log a target core writes for the statistics r: `firstLine`
// (e.g. a path line) if given, each named word but the queue's on a line of
// its own, and the queue line with the three queue words.
std::string InfoLogText(const _tag_io_stat_report_t& r, const std::string& firstLine = "");

// A fresh tree in a temporary directory ($TMPDIR or /tmp); while it lives,
// "/config" means it, and the previous root comes back when it goes.
// The constructor proves the redirection is active (a sentinel file seen
// through "/config") and aborts the test binary otherwise.
class ConfigTree {
public:
    ConfigTree();
    ~ConfigTree();
    ConfigTree(const ConfigTree&) = delete;
    ConfigTree& operator=(const ConfigTree&) = delete;

    const std::string& Root() const { return root_; }
    std::string Real(const std::string& configPath) const;  // "/config/x" -> real path

    // target/version as the target core writes it, with major version v.
    void SetVersion(int v);
    void WriteVersionLine(const std::string& text);

    // core/<backstore>/ (e.g. "fileio_0"); returns "/config/target/core/<backstore>".
    std::string Backstore(const std::string& backstore);
    // core/<backstore>/<entry>/ as a directory.
    LunDir Lun(const std::string& backstore, const std::string& entry);

    void WriteFile(const std::string& configPath, const std::string& bytes);
    void MakeDir(const std::string& configPath);
    // The target is stored as given. Use relative targets: the kernel
    // resolves an absolute one against the machine's own "/config".
    void Symlink(const std::string& target, const std::string& configPath);

private:
    std::string previousRoot_;
    std::string root_;
};

}  // namespace testbed

#endif
