// Calls every keychain operation once and prints what each gave, so a test
// can run it as a second process in an environment of its choosing.
#include <cstdio>
#include <string>

#include "core/stores/anahtarlik.hpp"
#include "core/native/qrz.h"

int main() {
    char buf[64] = {'x'};
    int32_t set = qrz_keychain_set("zeltrix:probe", "parola");
    int32_t get = qrz_keychain_get("zeltrix:probe", buf, sizeof buf);
    int32_t del = qrz_keychain_delete("zeltrix:probe");
    auto yaz = anahtarlik::yaz("probe", "parola");
    auto oku = anahtarlik::oku("probe");
    std::printf("set=%d get=%d buf=%d delete=%d\n", set, get, buf[0], del);
    std::printf("yaz=%s\n", yaz ? "ok" : yaz.error().to_string().c_str());
    std::printf("oku=%s\n", oku ? oku->c_str() : "none");
    return 0;
}
