// A second process for the store tests.
//   dir                          print the configuration folder
//   write <name> <tag> <count>   rewrite one store <count> times
//   read <name> <stop-file>      read and parse the store until <stop-file> exists
//   increment <name> <count>     load-change-save a counter under the store lock
//   load                         load the settings and print their ID
//   kurulum-bul                  print the deployment file found, or "-"
// The account database is replaced here (HELPER_PW_DIR gives the account's
// home folder; unset: the account has no entry), so the folder rules can be
// checked for a user without a home.
#include <pwd.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/stores/config.hpp"
#include "core/stores/dagitim.hpp"

extern "C" int getpwuid_r(uid_t uid, passwd* pw, char* buf, size_t len, passwd** result) {
    *result = nullptr;
    const char* dir = std::getenv("HELPER_PW_DIR");
    if (dir == nullptr) return 0;
    if (std::strlen(dir) + 1 > len) return ERANGE;
    std::strcpy(buf, dir);
    *pw = passwd{};
    pw->pw_uid = uid;
    pw->pw_dir = buf;
    *result = pw;
    return 0;
}

namespace {

// Big enough that a torn write is caught, small enough to loop fast.
constexpr std::size_t kPad = 48 * 1024;

int write_loop(const std::string& name, const std::string& tag, int count) {
    for (int i = 0; i < count; ++i) {
        nlohmann::ordered_json v;
        v["tag"] = tag;
        v["seq"] = i;
        v["pad"] = std::string(kPad, tag.empty() ? 'x' : tag[0]);
        if (auto r = config::store_write(name, v); !r) {
            std::cerr << "write failed: " << r.error().to_string() << "\n";
            return 1;
        }
    }
    return 0;
}

int read_loop(const std::string& name, const std::string& stop_file) {
    long reads = 0;
    for (;;) {
        struct stat st{};
        const bool last = ::stat(stop_file.c_str(), &st) == 0;
        auto text = config::store_read(name);
        if (!text) {
            std::cerr << "read failed: " << text.error().to_string() << "\n";
            return 1;
        }
        if (*text) {
            auto v = nlohmann::json::parse(**text, nullptr, false);
            if (v.is_discarded() || !v.is_object() || !v.contains("pad") ||
                v["pad"].get<std::string>().size() != kPad) {
                std::cerr << "torn store after " << reads << " reads (" << (*text)->size() << " bytes)\n";
                return 1;
            }
            ++reads;
        }
        if (last) break;
    }
    std::cout << reads << "\n";
    return 0;
}

int increment_loop(const std::string& name, int count) {
    for (int i = 0; i < count; ++i) {
        auto lock = config::lock_stores();
        if (!lock) return 1;
        auto text = config::store_read(name);
        if (!text) return 1;
        long n = 0;
        if (*text) n = nlohmann::json::parse(**text).at("n").get<long>();
        nlohmann::ordered_json v;
        v["n"] = n + 1;
        if (!config::store_write(name, v)) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "dir" && argc == 2) {
        std::cout << config::config_dir().string();
        return 0;
    }
    if (mode == "load" && argc == 2) {
        auto cfg = config::Config::load();
        if (!cfg) return 1;
        std::cout << cfg->id;
        return 0;
    }
    if (mode == "kurulum-bul" && argc == 2) {
        auto found = dagitim::dosya_bul();
        std::cout << (found ? found->string() : "-");
        return 0;
    }
    if (mode == "write" && argc == 5) return write_loop(argv[2], argv[3], std::atoi(argv[4]));
    if (mode == "read" && argc == 4) return read_loop(argv[2], argv[3]);
    if (mode == "increment" && argc == 4) return increment_loop(argv[2], std::atoi(argv[3]));
    std::cerr << "usage: config_store_helper dir | write <name> <tag> <count> | read <name> <stop-file>"
                 " | increment <name> <count> | load | kurulum-bul\n";
    return 2;
}
