// The update job: checks that this installation can be replaced in place,
// reads the manifest, downloads this system's package while checking its
// size and SHA-256 digest, and on macOS copies the new application bundle
// out of the disk image, checks its signature and swaps it in. Linux has no
// package, so the job ends at its first step there and the user is pointed
// to the download page; every later step runs behind the seams below.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base_error/error.hpp"

namespace update {

struct DownloadJob {
    std::string version;     // as the check received it
    std::string update_url;  // the manifest's address
    std::string macos_package = "Zeltrix-macOS.dmg";
    std::string windows_package = "Zeltrix.exe";
    std::string user_agent = "Zeltrix/0.3.1";
};

// One package of the manifest.
struct Dosya {
    std::string ad;
    std::uint64_t boyut = 0;
    std::string sha256;
};

// The manifest: the version on offer and its packages.
struct Surum {
    std::string surum;
    std::vector<Dosya> dosyalar;
};
core::Result<Surum> parse_manifest(std::string_view body);

struct InstallOutcome {
    struct Done {};
    struct Manual {
        std::string reason;
    };
    struct Error {
        core::Error error;
    };
    std::variant<Done, Manual, Error> v;
};

// What the job asks of the system, replaceable by tests: the system's name
// ("macOS", "Windows", anything else has no package), the running
// executable, the temporary folder, the programs it runs, and how the
// relaunch starts its shell and ends the process.
struct Seams {
    std::function<std::string()> system_name;
    std::function<core::Result<std::filesystem::path>()> executable;
    std::function<std::filesystem::path()> temp_dir;
    std::string hdiutil = "/usr/bin/hdiutil";
    std::string ditto = "/usr/bin/ditto";
    std::string xattr = "/usr/bin/xattr";
    std::string codesign = "/usr/bin/codesign";
    std::string sh = "/bin/sh";
    std::chrono::milliseconds manifest_timeout{15000};
    std::chrono::milliseconds package_timeout{3600 * 1000};
    // Starts a program (argv[0] is its path) without waiting for it.
    std::function<void(const std::vector<std::string>& argv)> spawn;
    std::function<void(int code)> exit;
};
// The process's seams; tests change them before any job runs.
Seams& seams();
// The defaults of this system.
Seams default_seams();

// The application bundle that holds the executable: three levels up, when
// that folder's name ends in ".app" (not "..", not starting with the dot).
std::optional<std::filesystem::path> app_bundle_path(const std::filesystem::path& executable);

// Removes ".<bundle>.eski" and ".<bundle>.yeni" beside the running bundle;
// every failure is ignored.
void remove_leftovers();

// The body of the "guncelleme" thread; its outcome is the final update
// state it sets.
void download_and_install(DownloadJob job, std::stop_token stop = {});

// The bundle from a disk image: copy beside the bundle, signature check,
// swap by renaming.
InstallOutcome install_update_from_dmg(const std::filesystem::path& dmg, const std::filesystem::path& bundle);

// The relaunch shell's arguments for process `pid` and target `target`.
std::vector<std::string> relaunch_argv(long pid, const std::string& target);
// Starts the shell that opens the new version once this process is gone,
// then ends the process with code 0 (through the exit seam: only a test's
// seam returns).
void relaunch_after_update();

}  // namespace update

namespace kurulum {

// Downloads the package into `path` (created exclusively), checking its size
// and digest; progress goes to the update state at most every 250 ms.
core::Result<void> download_update_package(const update::DownloadJob& job, const std::string& url,
                                           std::uint64_t size, const std::filesystem::path& path,
                                           const std::string& version, const std::function<void()>& repaint,
                                           const std::string& sha256, std::stop_token stop = {});

core::Error missing_package_error(std::string_view name);

}  // namespace kurulum
