#include "app/tests/https_sunucu.hpp"

#include <fstream>
#include <stdexcept>

namespace testhttps {

Sunucu::Sunucu() {
    const auto& d = dir_.yol();
    std::filesystem::create_directories(d / "kok");
    const auto made = testsupport::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                        "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", (d / "anahtar.pem").string(),
                                        "-out", ca().string(), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                                        "subjectAltName=IP:127.0.0.1"});
    if (made.code != 0) throw std::runtime_error("openssl req: " + made.err);
    child_ = std::make_unique<testsupport::Child>(
        std::vector<std::string>{"python3", HTTPS_SUNUCU_PY, (d / "kok").string(), ca().string(),
                                 (d / "anahtar.pem").string(), (d / "istekler.log").string()},
        testsupport::reading_lines());
    const auto line = child_->line_starting("PORT ", std::chrono::seconds(20));
    if (!line) throw std::runtime_error("https_sunucu.py did not report its port");
    port_ = std::stoi(*line);
}

Sunucu::~Sunucu() {
    if (child_) child_->stop(std::chrono::seconds(2));
}

std::string Sunucu::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

void Sunucu::koy(const std::string& path, const std::string& content) const {
    const auto p = dir_.yol() / "kok" / path;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

std::string Sunucu::istekler() const { return testsupport::dosya_oku(dir_.yol() / "istekler.log"); }

}  // namespace testhttps
