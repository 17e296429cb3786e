/*
 * Carries an update from choosing a package to swapping the bundle, and relaunches the program
 * afterwards. download_and_install reads the manifest again, passes the matching entry to
 * download_update_package and the finished file to install_update_from_dmg, then turns the
 * InstallOutcome into the final update state. System calls that differ between platforms go
 * through the one seams() object, which is read without a lock. The default system name "Linux"
 * has no package, so the job then ends as Manual before any request is made.
 */
#include "app/update/install.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sodium.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/update/check.hpp"
#include "app/update/state.hpp"
#include "app/ortak/web.hpp"
#include "core/base/dil.hpp"
#include "core/base/text.hpp"
#include "core/main_ui/repaint.hpp"
#include "proto/json.hpp"
#include "proto/text.hpp"
#include "proto/wire.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace update {

namespace {

constexpr std::size_t kManifestCap = 262144;
// Package bytes gathered before one hash update and one write; the download buffer never grows
// past this.
constexpr std::size_t kChunk = 262144;
// Larger manifest sizes are refused, which also keeps size + 1 in download_update_package from
// wrapping to 0.
constexpr std::uint64_t kMaxPackage = 2'000'000'000;
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

// The kind an operating-system failure carries; permission denied is told
// apart because it means "update from the download page".
constexpr std::string_view kPermission = "os.permission";
constexpr std::string_view kOs = "os";

// EACCES and EPERM get the permission kind, any other number the plain one. The number is a
// parameter because errno may change before the text is built.
core::Error os_error(int err) {
    return core::Error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")",
                       std::string(err == EACCES || err == EPERM ? kPermission : kOs));
}

// Treats the value as an errno number, which fits the codes std::filesystem reports on POSIX
// systems.
core::Error os_error(const std::error_code& ec) { return os_error(ec.value()); }

bool permission_denied(const core::Error& e) { return e.kind() == kPermission; }

std::string text_of(const fs::path& p) {
    return core::utf8_lossy(p.string());
}

// A name's extension is exactly "app": text after its last dot, the dot not
// the first character, and the name not "..".
bool has_app_extension(const std::string& name) {
    if (name == "..") return false;
    // "Foo.app" has its last dot at 3 and leaves "app"; ".app" has it at 0 and is refused, and
    // "Foo.APP" fails because the comparison is case-sensitive.
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return name.substr(dot + 1) == "app";
}

// Runs a program and waits for it: its exit code (128 + the signal), or an
// error when it cannot be started.
core::Result<int> run_tool(const std::vector<std::string>& argv) {
    // The pointers borrow from argv's strings, so argv must stay unchanged until the spawn
    // returns; the closing null marks the end of the list.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, and takes argv[0] as a path
    // without searching PATH.
    const int rc = ::posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), environ);
    if (rc != 0) return core::fail(os_error(rc).context(argv[0]));
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR waits again instead of
    // giving up the exit status.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return core::fail(os_error(errno));
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A tool killed by signal 9 yields 137, so callers that test for nonzero treat it as a
    // failure.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

core::Result<fs::path> self_executable() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return core::fail(os_error(ec));
    return p;
}

// A failed start is ignored and the child is not waited for; relaunch_after_update ends this
// process right after, and the child goes on without it.
void spawn_detached(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    (void)::posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), environ);
}


std::optional<std::string> package_for(const DownloadJob& job, const std::string& system) {
    if (system == "macOS") return job.macos_package;
    if (system == "Windows") return job.windows_package;
    return std::nullopt;
}

// A file descriptor closed on every path.
struct Fd {
    // Owns the descriptor, so a copy of the struct would close the same number twice. A negative
    // value, as a failed open gives, is left alone.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

core::Result<void> write_all(int fd, const std::uint8_t* data, std::size_t len) {
    while (len > 0) {
        // write may take fewer bytes than asked: if 100000 of 262144 go out, the next pass offers
        // the remaining 162144.
        const ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return core::fail(os_error(errno));
        }
        // Zero bytes written for a nonempty request counts as an I/O error; otherwise the loop
        // could repeat without progress.
        if (n == 0) return core::fail(os_error(EIO));
        data += n;
        len -= std::size_t(n);
    }
    return {};
}

InstallOutcome manual(std::string_view text) { return {InstallOutcome::Manual{std::string(text)}}; }
InstallOutcome error(core::Error e) { return {InstallOutcome::Error{std::move(e)}}; }
InstallOutcome error_text(std::string_view text) { return error(core::Error(std::string(text))); }

}  // namespace

core::Result<void> read_json(const proto::json::Value& v, Dosya& d) {
    proto::json::Fields f(v);
    f.req("ad", d.ad).req("boyut", d.boyut).req("sha256", d.sha256);
    return f.finish();
}

// Checks only the document's structure. Version, size range and digest format are checked later in
// download_and_install, so other callers must not assume them.
core::Result<Surum> parse_manifest(std::string_view body) {
    auto v = proto::json::parse(body);
    if (!v) return core::fail(v.error());
    Surum s;
    proto::json::Fields f(*v);
    f.req("surum", s.surum).req("dosyalar", s.dosyalar);
    if (auto done = f.finish(); !done) return core::fail(done.error());
    return s;
}

Seams default_seams() {
    Seams s;
    s.system_name = [] { return std::string("Linux"); };
    s.executable = self_executable;
    s.temp_dir = [] {
        std::error_code ec;
        fs::path p = fs::temp_directory_path(ec);
        // The lookup fails when, for example, TMPDIR names something that is not a folder; "/tmp"
        // is used then.
        return ec ? fs::path("/tmp") : p;
    };
    s.spawn = spawn_detached;
    // _exit runs no static destructors or atexit handlers, so shutdown work has to be finished
    // before the relaunch is asked for.
    s.exit = [](int code) { ::_exit(code); };
    return s;
}

Seams& seams() {
    static Seams s = default_seams();
    return s;
}

std::optional<fs::path> app_bundle_path(const fs::path& executable) {
    fs::path p = executable;
    // "/Applications/Foo.app/Contents/MacOS/foo" goes up through "MacOS" and "Contents" to
    // "Foo.app". "/usr/bin/foo" ends at the root, whose empty file name has no extension, so there
    // is no bundle.
    for (int i = 0; i < 3; ++i) {
        // A root or an empty path has no parent.
        if (p.empty() || (p.has_root_path() && p == p.root_path())) return std::nullopt;
        p = p.parent_path();
    }
    if (!has_app_extension(p.filename().string())) return std::nullopt;
    return p;
}

// Uses the same two names as install_update_from_dmg, so it must not run during an install: it
// would delete the copy being prepared or the old bundle kept for rollback.
void remove_leftovers() {
    auto exe = seams().executable();
    if (!exe) return;
    auto bundle = app_bundle_path(*exe);
    if (!bundle) return;
    const fs::path parent = bundle->parent_path();
    const std::string name = text_of(bundle->filename());
    if (parent.empty() || name.empty()) return;
    std::error_code ec;
    fs::remove_all(parent / ("." + name + ".eski"), ec);
    fs::remove_all(parent / ("." + name + ".yeni"), ec);
}

InstallOutcome install_update_from_dmg(const fs::path& dmg, const fs::path& bundle) {
    const Seams& s = seams();
    const fs::path parent = bundle.parent_path();
    std::error_code ec;
    if (parent.empty() || !fs::is_directory(parent, ec)) return error_text(dil::t("paket klasörü yok"));
    if (bundle.filename().empty()) return error_text(dil::t("paket adı yok"));
    const std::string name = text_of(bundle.filename());
    // Both work folders sit beside the bundle so that the renames stay within one folder; rename
    // cannot move a folder across file systems.
    const fs::path staging = parent / ("." + name + ".yeni");
    const fs::path previous = parent / ("." + name + ".eski");
    // Leftovers of an interrupted install would make the mkdir below fail, and a nonempty old
    // bundle would block the first rename.
    fs::remove_all(staging, ec);
    fs::remove_all(previous, ec);

    // Trial run: making the staging folder shows whether the parent is writable before the image
    // is mounted and copied. A refusal becomes Manual, other errors stay errors. The folder is
    // removed again and ditto creates the real one.
    if (::mkdir(staging.c_str(), 0777) != 0) {
        const int err = errno;
        if (err == EACCES || err == EPERM) return manual(dil::t("Uygulamanın bulunduğu klasöre yazma izni yok"));
        return error(os_error(err));
    }
    ::rmdir(staging.c_str());

    // The mount folder has a predictable name in a shared folder: whatever
    // stands there is removed (a link, not what it points to) and the folder
    // is made afresh, private, so nobody else's folder becomes the mount point.
    const fs::path mount = s.temp_dir() / ("qorkurulum-mnt-" + std::to_string(::getpid()));
    fs::remove_all(mount, ec);
    // mkdir fails if anything still stands there, so a removal that did not succeed stops the
    // install here.
    if (::mkdir(mount.c_str(), 0700) != 0) return error(os_error(errno));

    // Arguments go to the program directly, not through a shell, so spaces in the paths need no
    // quoting.
    auto attached = run_tool({s.hdiutil, "attach", "-nobrowse", "-readonly", "-noautoopen", "-quiet", "-mountpoint",
                              mount.string(), dmg.string()});
    if (!attached) return error(attached.error());
    if (*attached != 0) return error_text(dil::t("disk görüntüsü açılamadı"));

    // The steps that need the mounted image sit in a lambda so that each early return still
    // reaches the detach and the mount folder's removal below.
    auto outcome = [&]() -> InstallOutcome {
        std::optional<fs::path> app;
        std::error_code lec;
        fs::directory_iterator it(mount, lec);
        if (lec) return error(os_error(lec));
        for (fs::directory_iterator end; it != end; it.increment(lec)) {
            if (lec) break;
            const fs::path entry = it->path();
            if (!has_app_extension(entry.filename().string())) continue;
            std::error_code sec;
            // symlink_status looks at the entry itself. Links are skipped because they could lead
            // outside the image; the first other ".app" entry wins, in whatever order the folder
            // lists them.
            const auto st = fs::symlink_status(entry, sec);
            if (!sec && fs::is_symlink(st)) continue;
            app = entry;
            break;
        }
        if (!app) return error_text(dil::t("disk görüntüsünde uygulama yok"));

        auto copied = run_tool({s.ditto, app->string(), staging.string()});
        if (!copied) return error(copied.error());
        std::error_code rec;
        if (*copied != 0) {
            fs::remove_all(staging, rec);
            return error_text(dil::t("yeni sürüm kopyalanamadı"));
        }
        (void)run_tool({s.xattr, "-cr", staging.string()});
        // The check runs on the staged copy, the very files that will be renamed into place, and
        // before the current bundle is touched, so a refusal leaves the installation as it was.
        auto signed_ok = run_tool({s.codesign, "--verify", "--deep", "--strict", staging.string()});
        if (!signed_ok) return error(signed_ok.error());
        if (*signed_ok != 0) {
            fs::remove_all(staging, rec);
            return error_text(dil::t("yeni sürümün imzası doğrulanamadı"));
        }
        // The old bundle has to move away first, since rename cannot replace a nonempty folder.
        // Until the second rename succeeds, nothing stands at the bundle's path.
        if (::rename(bundle.c_str(), previous.c_str()) != 0) return error(os_error(errno));
        if (::rename(staging.c_str(), bundle.c_str()) != 0) {
            // Saved first because the rollback rename below may overwrite errno; the error
            // reported is that of the failed swap.
            const int err = errno;
            (void)::rename(previous.c_str(), bundle.c_str());
            return error(os_error(err));
        }
        // The new bundle is already in place, so a failure here does not change the result;
        // remove_leftovers can clear the rest later.
        fs::remove_all(previous, rec);
        return {InstallOutcome::Done{}};
    }();

    (void)run_tool({s.hdiutil, "detach", "-quiet", "-force", mount.string()});
    ::rmdir(mount.c_str());
    return outcome;
}

void download_and_install(DownloadJob job, std::stop_token stop) {
    const Seams& s = seams();
    // Every return in this lambda feeds the visit below, which replaces the busy state with a
    // final one. begin_download refuses new jobs while Downloading or Installing stands, so a new
    // exit path must go through here too.
    auto outcome = [&]() -> InstallOutcome {
        const auto package = package_for(job, s.system_name());
        if (!package) return manual(dil::t("Bu işletim sistemi için paket yok"));
        auto exe = s.executable();
        if (!exe) return error(exe.error());
        const auto bundle = app_bundle_path(*exe);
        if (!bundle) return manual(dil::t("Uygulama bir .app paketinden çalışmıyor"));

        web::Options o;
        o.timeout = s.manifest_timeout;
        o.user_agent = job.user_agent;
        o.stop = stop;
        auto body = web::get_capped(job.update_url, o, kManifestCap);
        if (!body) return error(body.error());
        if (!proto::valid_utf8(*body)) return error(core::Error(std::string(dil::t("yanıt UTF-8 değil"))));
        auto manifest = parse_manifest(*body);
        if (!manifest) return error(manifest.error());

        std::string_view offered = core::trim(manifest->surum);
        while (!offered.empty() && offered.front() == 'v') offered.remove_prefix(1);
        // The manifest is fetched anew and may have changed since the check; a different version
        // ends the job, because the states name job.version.
        if (offered != job.version)
            return error(core::Error(dil::bicimle(dil::t("sunucudaki sürüm değişti ({})"),
                                                  {core::one_line(manifest->surum, kVersionChars)})));

        // Points into manifest->dosyalar, which must stay unchanged while entry is used. If a name
        // occurs twice, the first one counts.
        const Dosya* entry = nullptr;
        for (const auto& d : manifest->dosyalar)
            if (d.ad == *package) {
                entry = &d;
                break;
            }
        if (!entry) return error(kurulum::missing_package_error(*package));

        // Lower-cased because download_update_package compares the digest as exact text.
        std::string digest = entry->sha256;
        for (char& c : digest)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        // A SHA-256 digest is 32 bytes, hence 64 hex digits.
        const bool hex_ok = digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos;
        if (!hex_ok || entry->boyut < 1 || entry->boyut > kMaxPackage) return error_text(dil::t("sürüm bilgisi geçersiz"));

        // The package is taken from beside the manifest: an address ending in "/x/surum.json"
        // becomes one ending in "/x/" plus the package name.
        const auto slash = job.update_url.rfind('/');
        const std::string url =
            (slash == std::string::npos ? job.update_url : job.update_url.substr(0, slash)) + "/" + entry->ad;
        // The name is the package name this build knows, never one the
        // server chose: it matched byte for byte above.
        const fs::path file = s.temp_dir() / ("qorkurulum-" + std::to_string(::getpid()) + "-" + entry->ad);

        auto got = kurulum::download_update_package(job, url, entry->boyut, file, job.version,
                                                    main_ui::repaint_callback, digest, stop);
        std::error_code ec;
        if (!got) {
            // download_update_package leaves its file behind on failure, so a partial or
            // mismatched package is removed here.
            fs::remove(file, ec);
            if (permission_denied(got.error())) return manual(dil::t("Uygulamanın bulunduğu klasöre yazma izni yok"));
            return error(got.error());
        }
        set_state({UpdateState::Installing{job.version}}, main_ui::repaint_callback);
        auto installed = install_update_from_dmg(file, *bundle);
        fs::remove(file, ec);
        return installed;
    }();

    std::visit(
        [&](auto& o) {
            using T = std::decay_t<decltype(o)>;
            // The last branch serves whatever is neither Done nor Manual, so a new alternative
            // needs its own branch.
            if constexpr (std::is_same_v<T, InstallOutcome::Done>) {
                set_state({UpdateState::Installed{job.version}}, main_ui::repaint_callback);
            } else if constexpr (std::is_same_v<T, InstallOutcome::Manual>) {
                set_state({UpdateState::ManualNeeded{o.reason}}, main_ui::repaint_callback);
            } else {
                const std::string chain = o.error.to_string();
                std::fprintf(stderr, "[güncelleme] güncelleme kurulamadı: %s\n", chain.c_str());
                set_state({UpdateState::Failed{chain}}, main_ui::repaint_callback);
            }
        },
        outcome.v);
}

std::vector<std::string> relaunch_argv(long pid, const std::string& target) {
    // On macOS the bundle opens as a new instance; elsewhere the target is
    // the executable itself, which the shell becomes.
    const bool mac = seams().system_name() == "macOS";
    // kill -0 sends no signal and only tests whether the process exists. After 100 sleeps of 0.1
    // seconds, about ten seconds, the script goes on even if it does.
    std::string script =
        "i=0; while kill -0 \"$1\" 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done; ";
    script += mac ? "/usr/bin/open -n \"$2\"" : "exec \"$2\"";
    // After the script, "sh" becomes $0, the pid $1 and the target $2. Passed this way, quotes or
    // spaces in the target are not read as shell code.
    return {seams().sh, "-c", script, "sh", std::to_string(pid), target};
}

// The shell must be started before the exit, and it waits for this very pid to vanish. If the
// executable cannot be determined, nothing is started but the process still ends.
void relaunch_after_update() {
    const Seams& s = seams();
    const long pid = long(::getpid());
    auto exe = s.executable();
    if (exe) {
        const auto bundle = app_bundle_path(*exe);
        s.spawn(relaunch_argv(pid, (bundle ? *bundle : *exe).string()));
    }
    s.exit(0);
}

}  // namespace update

namespace kurulum {

core::Error missing_package_error(std::string_view name) {
    return core::Error(dil::bicimle(dil::t("{} sürüm bilgisinde yok"), {name}));
}

// Gathers the body in a buffer, hashes and writes it block by block, then checks length and digest
// once the file is synced. The file stays in place on failure and the caller removes it.
core::Result<void> download_update_package(const update::DownloadJob& job, const std::string& url,
                                           std::uint64_t size, const fs::path& path, const std::string& version,
                                           const std::function<void()>& repaint, const std::string& sha256,
                                           std::stop_token stop) {
    using namespace update;
    // A predictable name in a shared folder: remove whatever stands there
    // (a planted link goes, not what it points to), then create the file
    // exclusively, never following a link, readable by this user alone.
    ::unlink(path.c_str());
    Fd out{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (out.fd < 0) return core::fail(os_error(errno));

    crypto_hash_sha256_state digest;
    crypto_hash_sha256_init(&digest);
    // One byte more than promised is accepted so that an oversized body shows: with size 1000, a
    // 1500-byte body stops at 1001 and cannot pass, while an exact one ends by itself at 1000.
    const std::uint64_t limit = size + 1;
    std::uint64_t received = 0;  // bytes taken from the body, at most `limit`
    std::uint64_t done = 0;      // bytes written
    std::vector<std::uint8_t> buffer;
    buffer.reserve(kChunk);
    auto timer = std::chrono::steady_clock::now();
    std::optional<core::Error> failed;

    // Hashes and writes the same bytes, so the digest covers the file's content. False means that
    // `failed` holds the reason.
    auto flush = [&]() -> bool {
        if (buffer.empty()) return true;
        crypto_hash_sha256_update(&digest, buffer.data(), buffer.size());
        if (auto w = write_all(out.fd, buffer.data(), buffer.size()); !w) {
            failed = w.error();
            return false;
        }
        done += buffer.size();
        buffer.clear();
        const auto now = std::chrono::steady_clock::now();
        // The timer starts before the request, so a download finished within the interval may
        // report no progress at all.
        if (now - timer > kProgressEvery) {
            set_state({UpdateState::Downloading{version, done, size}}, repaint);
            timer = now;
        }
        return true;
    };

    web::Options o;
    o.timeout = seams().package_timeout;
    o.user_agent = job.user_agent;
    o.stop = stop;
    auto got = web::get(url, o, [&](std::span<const std::uint8_t> chunk) {
        while (!chunk.empty()) {
            // Neither term is 0 here, since a full buffer was flushed and reaching the limit
            // returned, so each pass advances. With 262000 bytes buffered, a 1000-byte chunk gives
            // 144, fills the block, and leaves 856 for the next pass.
            const std::size_t room = std::min<std::uint64_t>(kChunk - buffer.size(), limit - received);
            const std::size_t take = std::min(room, chunk.size());
            buffer.insert(buffer.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(take));
            received += take;
            chunk = chunk.subspan(take);
            if ((buffer.size() == kChunk || received == limit) && !flush()) return false;
            if (received == limit) return false;
        }
        return true;
    });
    // Tested before `got`, because a failed write also stops the transfer and its own error is the
    // useful one.
    if (failed) return core::fail(*failed);
    if (!got) return core::fail(got.error());
    // The last block is usually not full and is still in the buffer; without this, `done` and the
    // digest would miss it.
    if (!flush()) return core::fail(*failed);

    // Syncing can bring up write errors that write itself did not report, so it comes before the
    // package is accepted.
    while (::fsync(out.fd) != 0)
        if (errno != EINTR) return core::fail(os_error(errno));

    if (done != size)
        return core::fail("eksik indirme (" + std::to_string(done) + " / " + std::to_string(size) + " bayt)");
    unsigned char sum[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&digest, sum);
    // An exact text comparison, so sha256 must be in the letter case that proto::hex produces.
    if (proto::hex(sum) != sha256) return core::fail(std::string(dil::t("paket özeti tutmuyor; güncelleme kurulmadı")));
    return {};
}

}  // namespace kurulum
