// A process's memory as /proc reports it, for the tests that bound what a
// hostile input may cost.
#pragma once

#include <sys/types.h>

#include <string>

namespace testsupport {

// A field of the status of process `pid` (0: this one) in KiB: "VmRSS" is
// the resident size now, "VmHWM" the highest since the last reset_peak. -1
// when it cannot be read.
long status_kib(const std::string& field, pid_t pid = 0);

// Lowers the highest resident size of process `pid` (0: this one) to its
// current resident size.
void reset_peak(pid_t pid = 0);

}  // namespace testsupport
