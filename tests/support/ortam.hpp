// What a test changes around itself and puts back: a temporary folder removed
// with its contents, and environment variables restored to their old values.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A fresh private folder (mode 0700) under the system's temporary folder,
// removed with everything in it, read-only parts included.
class GeciciKlasor {
public:
    explicit GeciciKlasor(const std::string& onek = "zx-test") {
        std::string sablon = (std::filesystem::temp_directory_path() / (onek + "-XXXXXX")).string();
        if (::mkdtemp(sablon.data()) == nullptr) throw std::runtime_error("mkdtemp " + sablon);
        yol_ = sablon;
    }
    ~GeciciKlasor() {
        yazilabilir_yap(yol_);
        std::error_code ec;
        std::filesystem::remove_all(yol_, ec);
    }
    GeciciKlasor(const GeciciKlasor&) = delete;
    GeciciKlasor& operator=(const GeciciKlasor&) = delete;

    const std::filesystem::path& yol() const { return yol_; }

private:
    // Opens every folder a test closed, so that all of it can be removed.
    static void yazilabilir_yap(const std::filesystem::path& klasor) {
        std::error_code ec;
        std::filesystem::permissions(klasor, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        for (std::filesystem::directory_iterator it(klasor, ec), son; !ec && it != son; it.increment(ec))
            if (std::error_code tur; it->is_directory(tur) && !it->is_symlink(tur)) yazilabilir_yap(it->path());
    }

    std::filesystem::path yol_;
};

// Sets or removes variables of this process's environment, restoring every
// old value (or absence) when it goes.
class Ortam {
public:
    Ortam() = default;
    Ortam(const Ortam&) = delete;
    Ortam& operator=(const Ortam&) = delete;
    ~Ortam() { geri_al(); }

    Ortam& koy(const std::string& ad, const std::string& deger) {
        sakla(ad);
        ::setenv(ad.c_str(), deger.c_str(), 1);
        return *this;
    }
    Ortam& kaldir(const std::string& ad) {
        sakla(ad);
        ::unsetenv(ad.c_str());
        return *this;
    }
    // Puts every variable back now, newest change first.
    void geri_al() {
        for (auto it = eski_.rbegin(); it != eski_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
        eski_.clear();
    }

private:
    void sakla(const std::string& ad) {
        const char* v = ::getenv(ad.c_str());
        eski_.emplace_back(ad, v ? std::optional<std::string>(v) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> eski_;
};

// A whole file as it is now; empty when it cannot be read.
inline std::string dosya_oku(const std::filesystem::path& yol) {
    std::ifstream in(yol, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace testsupport
