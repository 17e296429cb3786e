// The installed tree: `cmake --install` into a private DESTDIR, its programs
// run with the source and build trees hidden (an empty tmpfs over each, in a
// mount namespace of their own) and from /, its desktop entry checked by
// desktop-file-validate, and the Debian package made of the same tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "core/hizmet/hizmet.hpp"
#include "core/hizmet/tests/sahte.hpp"
#include "tests/support/ortam.hpp"
#include "tests/support/port.hpp"
#include "tests/support/process.hpp"
#include "tests/support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::dosya_oku;
using testsupport::GeciciKlasor;

constexpr int kIkonBoyutlari[] = {16, 22, 24, 32, 48, 64, 128, 256, 512};

// Every regular file and link under `kok`, as paths relative to it.
std::set<std::string> dosyalar(const fs::path& kok) {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(kok))
        if (!e.is_directory()) out.insert(fs::relative(e.path(), kok).string());
    return out;
}

std::set<std::string> beklenen_dosyalar() {
    std::set<std::string> out{"usr/bin/zeltrix", "usr/bin/zeltrix-hizmet", "usr/bin/zeltrix-sunucu",
                              "usr/libexec/zeltrix/zeltrix-resim", "usr/share/applications/zeltrix.desktop"};
    for (const int n : kIkonBoyutlari)
        out.insert("usr/share/icons/hicolor/" + std::to_string(n) + "x" + std::to_string(n) + "/apps/zeltrix.png");
    return out;
}

// A PNG's width and height from its header.
std::pair<std::uint32_t, std::uint32_t> png_boyutu(const fs::path& p) {
    const std::string b = dosya_oku(p);
    if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0) return {0, 0};
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(b[at])) << 24 | std::uint32_t(std::uint8_t(b[at + 1])) << 16 |
               std::uint32_t(std::uint8_t(b[at + 2])) << 8 | std::uint32_t(std::uint8_t(b[at + 3]));
    };
    return {u32(16), u32(20)};
}

class Kurulum : public testx::XServerTest {
protected:
    static void SetUpTestSuite() {
        XServerTest::SetUpTestSuite();
        kok_ = std::make_unique<GeciciKlasor>("zx-kurulum");
        testsupport::ChildOptions o;
        o.env["DESTDIR"] = destdir().string();
        kurulum_ = testsupport::run({CMAKE_KOMUTU, "--install", INSA_KLASORU, "--prefix", "/usr"}, o, 300s);
    }
    static void TearDownTestSuite() {
        kok_.reset();
        XServerTest::TearDownTestSuite();
    }
    void SetUp() override {
        XServerTest::SetUp();
        ASSERT_EQ(kurulum_.code, 0) << kurulum_.out << kurulum_.err;
    }

    static fs::path destdir() { return kok_->yol() / "kok"; }
    static fs::path bin() { return destdir() / "usr" / "bin"; }

    // `argv` run from / in a mount namespace where the build and the source
    // trees are empty: whatever it reads, it finds in the installed tree or
    // the system. The wrapper ends with 97 if either tree still shows.
    static std::vector<std::string> agaclar_gizli(const std::vector<std::string>& argv) {
        std::vector<std::string> out{
            "unshare", "-rm", "sh", "-c",
            "mount -t tmpfs -o ro zx-gizli \"$1\" && mount -t tmpfs -o ro zx-gizli \"$2\" || exit 96; "
            "[ -z \"$(ls -A \"$1\")\" ] && [ -z \"$(ls -A \"$2\")\" ] || exit 97; "
            "shift 2; cd / && exec \"$@\"",
            "sh", INSA_KLASORU, KAYNAK_KLASORU};
        out.insert(out.end(), argv.begin(), argv.end());
        return out;
    }

    // The installed program's own environment: a home of its own, the
    // private X server, its log at its default level.
    testsupport::ChildOptions ortam(const fs::path& ev) {
        fs::create_directories(ev);
        testsupport::ChildOptions s;
        s.env["ZELTRIX_HOME"] = ev.string();
        s.env["ZELTRIX_DOWNLOADS"] = (ev / "indirilenler").string();
        s.env["DISPLAY"] = server()->name();
        s.env["ZELTRIX_LOG"] = std::nullopt;
        return s;
    }

    static inline std::unique_ptr<GeciciKlasor> kok_;
    static inline testsupport::RunResult kurulum_;
    GeciciKlasor tmp_;
};

TEST_F(Kurulum, PutsTheProgramsTheDesktopEntryAndTheIconSizesInTheirPlaces) {
    EXPECT_EQ(dosyalar(destdir()), beklenen_dosyalar());
    for (const char* ad : {"zeltrix", "zeltrix-hizmet", "zeltrix-sunucu"}) {
        struct stat st {};
        ASSERT_EQ(::stat((bin() / ad).c_str(), &st), 0) << ad;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << ad;
    }
    for (const int n : kIkonBoyutlari) {
        const auto yol = destdir() / "usr/share/icons/hicolor" / (std::to_string(n) + "x" + std::to_string(n)) /
                         "apps/zeltrix.png";
        EXPECT_EQ(png_boyutu(yol), std::make_pair(std::uint32_t(n), std::uint32_t(n))) << yol;
    }

    const auto giris = destdir() / "usr/share/applications/zeltrix.desktop";
    const auto dogrula = testsupport::run({"desktop-file-validate", giris.string()});
    EXPECT_EQ(dogrula.code, 0) << dogrula.out << dogrula.err;
    EXPECT_EQ(dogrula.out + dogrula.err, "");
    // The entry names the program where --prefix put it, DESTDIR left out.
    const auto metin = dosya_oku(giris);
    EXPECT_NE(metin.find("\nExec=\"/usr/bin/zeltrix\"\n"), std::string::npos) << metin;
    EXPECT_NE(metin.find("\nIcon=zeltrix\n"), std::string::npos) << metin;
}

TEST_F(Kurulum, TheInstalledProgramsRunWithoutTheSourceAndBuildTrees) {
    // The hiding itself holds: files of both trees are there, and gone for
    // whatever runs behind it.
    const std::vector<std::string> izler{std::string(KAYNAK_KLASORU) + "/CMakeLists.txt",
                                         std::string(INSA_KLASORU) + "/CMakeCache.txt",
                                         std::string(INSA_KLASORU) + "/app/zeltrix"};
    std::vector<std::string> bak{"sh", "-c", "for f; do [ -e \"$f\" ] && echo \"$f\"; done; true", "sh"};
    bak.insert(bak.end(), izler.begin(), izler.end());
    for (const auto& f : izler) ASSERT_TRUE(fs::exists(f)) << f;
    const auto gorunen = testsupport::run(agaclar_gizli(bak));
    EXPECT_EQ(gorunen.code, 0) << gorunen.err;
    EXPECT_EQ(gorunen.out, "");

    const auto surum = testsupport::run(agaclar_gizli({(bin() / "zeltrix").string(), "--version"}));
    EXPECT_EQ(surum.code, 0) << surum.err;
    EXPECT_EQ(surum.out, std::string("zeltrix ") + ZELTRIX_SURUM + "\n");
    const auto hizmet = testsupport::run(agaclar_gizli({(bin() / "zeltrix-hizmet").string(), "--help"}));
    EXPECT_EQ(hizmet.code, 0) << hizmet.err;
    EXPECT_EQ(hizmet.out.rfind("Zeltrix Hizmeti — gözetimsiz erişim\n", 0), 0u) << hizmet.out;
    const auto sunucu = testsupport::run(agaclar_gizli({(bin() / "zeltrix-sunucu").string(), "--help"}));
    EXPECT_EQ(sunucu.code, 0) << sunucu.err;

    // A window-less host and a connection test, both installed copies.
    const auto port = testsupport::free_udp_port();
    auto s = ortam(tmp_.yol() / "host");
    std::ofstream(tmp_.yol() / "host" / "config.json") << "{\"direct_port\": " << port << "}\n";
    s.out = tmp_.yol() / "host.out";
    s.err = tmp_.yol() / "host.err";
    testsupport::Child host(agaclar_gizli({(bin() / "zeltrix").string(), "--headless"}), s);
    ASSERT_TRUE(host.wait_output("  Parola : ", 20s)) << host.output() << host.errors();
    std::smatch m;
    const auto baslik = host.output();
    ASSERT_TRUE(std::regex_search(baslik, m, std::regex("\n  Parola : ([^\n]+)\n"))) << baslik;

    const auto baglan = testsupport::run(
        agaclar_gizli({(bin() / "zeltrix").string(), "--test-connect", "127.0.0.1:" + std::to_string(port),
                       "--password", m[1].str(), "--seconds", "2"}),
        ortam(tmp_.yol() / "viewer"));
    EXPECT_EQ(baglan.code, 0) << baglan.err;
    EXPECT_TRUE(std::regex_search(baglan.out, std::regex(R"(\] BAĞLANDI: .* \(Linux\) via )"))) << baglan.out;
    EXPECT_NE(baglan.out.find("ilk kare alındı"), std::string::npos) << baglan.out;
    EXPECT_TRUE(host.wait_output("[oturum] bitti: ", 15s)) << host.output();
}

// The service set up from the installed tree runs the installed service
// program in place (the tree belongs to the test's user, whom the context
// trusts as the real one trusts root), never a copy or a build path.
TEST_F(Kurulum, TheServiceUnitRunsTheInstalledServiceProgram) {
    hizmet_test::SahteAraclar araclar(tmp_.yol() / "araclar");
    hizmet::Baglam b = araclar.baglam(tmp_.yol());
    b.program_klasoru = bin();
    b.guvenilen_sahip = ::geteuid();
    ASSERT_TRUE(hizmet::kur(b));
    EXPECT_EQ(dosya_oku(araclar.klasor / "birim.kopya"), hizmet::birim_metni(bin() / "zeltrix-hizmet"));
    for (const auto& c : araclar.cagrilar())
        for (const auto& arg : c) EXPECT_EQ(arg.find(INSA_KLASORU), std::string::npos) << arg;
}

// cpack makes the package from the same install rules: it holds exactly the
// installed tree and declares the libraries it links and those it opens.
TEST_F(Kurulum, ThePackageHoldsTheSameTreeAndDeclaresItsDependencies) {
    const auto yapim = testsupport::run(
        {CPACK_KOMUTU, "--config", std::string(INSA_KLASORU) + "/CPackConfig.cmake", "-G", "DEB", "-B",
         (tmp_.yol() / "paket").string()},
        {}, 600s);
    ASSERT_EQ(yapim.code, 0) << yapim.out << yapim.err;
    fs::path deb;
    for (const auto& e : fs::directory_iterator(tmp_.yol() / "paket"))
        if (e.path().extension() == ".deb") deb = e.path();
    ASSERT_FALSE(deb.empty()) << yapim.out;
    EXPECT_EQ(deb.filename().string().rfind(std::string("zeltrix_") + ZELTRIX_SURUM + "_", 0), 0u) << deb;

    const auto bilgi = testsupport::run({"dpkg-deb", "-f", deb.string(), "Depends"});
    ASSERT_EQ(bilgi.code, 0) << bilgi.err;
    for (const char* paket : {"libc6", "libsdl2-2.0-0", "libngtcp2", "libopenh264", "libcurl4", "libsecret-1-0",
                              "libtiff6", "libwebp7", "libharfbuzz0b", "fonts-dejavu-core", "fonts-noto-core"})
        EXPECT_NE(bilgi.out.find(paket), std::string::npos) << paket << " in " << bilgi.out;

    const auto liste = testsupport::run({"dpkg-deb", "-c", deb.string()});
    ASSERT_EQ(liste.code, 0) << liste.err;
    std::set<std::string> icindeki;
    std::istringstream satirlar(liste.out);
    for (std::string satir; std::getline(satirlar, satir);) {
        if (satir.empty() || satir[0] == 'd') continue;
        const auto at = satir.find(" ./");
        if (at != std::string::npos) icindeki.insert(satir.substr(at + 3));
    }
    EXPECT_EQ(icindeki, beklenen_dosyalar());

    // Removing the package takes along a service unit that runs its program,
    // and leaves one that runs copies elsewhere: run in a namespace whose
    // unit folder is an empty tmpfs and whose systemd is out of sight.
    const fs::path kontrol = tmp_.yol() / "kontrol";
    ASSERT_EQ(testsupport::run({"dpkg-deb", "-e", deb.string(), kontrol.string()}).code, 0);
    struct Durum {
        const char* ad;
        std::string exec;
        bool kalir;
    } durumlar[] = {
        {"the package's program", "ExecStart=\"/usr/bin/zeltrix-hizmet\" calistir", false},
        {"copies elsewhere", "ExecStart=\"/usr/local/lib/zeltrix/zeltrix-hizmet\" calistir", true},
    };
    for (const auto& d : durumlar) {
        SCOPED_TRACE(d.ad);
        const std::string birim = "[Unit]\n\n[Service]\n" + d.exec + "\nRestart=always\n";
        const auto r = testsupport::run(
            {"unshare", "-rm", "sh", "-c",
             "mount -t tmpfs zx /etc/systemd/system || exit 96; "
             "if [ -d /run/systemd ]; then mount -t tmpfs zx /run/systemd || exit 96; fi; "
             "printf '%s' \"$1\" > /etc/systemd/system/zeltrix-hizmet.service; "
             "sh \"$2\" remove || exit 95; ls /etc/systemd/system",
             "sh", birim, (kontrol / "prerm").string()});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out, d.kalir ? "zeltrix-hizmet.service\n" : "") << r.err;
    }

    // An upgrade restarts a running service onto the new programs; a first
    // install has none to restart. systemctl is a recorder found on PATH and
    // /run/systemd/system a private folder, as on a machine running systemd.
    const fs::path arac = tmp_.yol() / "arac";
    fs::create_directories(arac);
    std::ofstream(arac / "systemctl") << "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/cagrilar\"\n";
    fs::permissions(arac / "systemctl", fs::perms::owner_all);
    struct Kurulus {
        const char* ad;
        std::vector<std::string> args;
        std::string cagrilar;
    } kuruluslar[] = {
        {"upgrade", {"configure", "0.3.0"}, "try-restart zeltrix-hizmet.service\n"},
        {"first install", {"configure"}, ""},
        {"a failed upgrade undone", {"abort-upgrade", "0.3.2"}, ""},
    };
    for (const auto& k : kuruluslar) {
        SCOPED_TRACE(k.ad);
        fs::remove(arac / "cagrilar");
        std::vector<std::string> argv{"unshare", "-rm", "sh", "-c",
                                      "mount -t tmpfs zx /run || exit 96; mkdir -p /run/systemd/system; "
                                      "PATH=\"$1:$PATH\"; shift; exec sh \"$@\"",
                                      "sh", arac.string(), (kontrol / "postinst").string()};
        argv.insert(argv.end(), k.args.begin(), k.args.end());
        const auto r = testsupport::run(argv);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(fs::exists(arac / "cagrilar") ? dosya_oku(arac / "cagrilar") : "", k.cagrilar);
    }
}

}  // namespace
