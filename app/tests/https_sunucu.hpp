// The tests' HTTPS server: a throwaway certificate for 127.0.0.1 made with
// openssl, and https_sunucu.py serving a private folder on a free port,
// stopped with the object.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/ortam.hpp"
#include "tests/support/process.hpp"

namespace testhttps {

class Sunucu {
public:
    Sunucu();
    ~Sunucu();

    // "https://127.0.0.1:<port>/<path>"
    std::string url(const std::string& path) const;
    // A file the server serves at `path` (companions: ".yonlendir", ".durum", ".yavas").
    void koy(const std::string& path, const std::string& content) const;
    // The certificate to trust (the authority for libcurl).
    std::filesystem::path ca() const { return dir_.yol() / "sertifika.pem"; }
    // The requests so far, one "<path> <user agent>" line each.
    std::string istekler() const;
    int port() const { return port_; }

private:
    testsupport::GeciciKlasor dir_{"zx-https"};
    std::unique_ptr<testsupport::Child> child_;
    int port_ = 0;
};

}  // namespace testhttps
