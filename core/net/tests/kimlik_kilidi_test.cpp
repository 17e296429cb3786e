// The identity's lock file is never created or locked through a link planted
// at its name, and the folder it lives in is the user's own.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/net/tls.hpp"
#include "tests/support/dikilen.hpp"

namespace {

TEST(IdentityLock, ALinkAtItsNameIsReplacedNotFollowed) {
    for (const bool dangling : {false, true}) {
        testsupport::GeciciKlasor tmp("zx-kimlik");
        const auto dir = tmp.yol() / "ayarlar";
        std::filesystem::create_directories(dir);
        ::chmod(dir.c_str(), 0777);
        testsupport::DisDosya outside(tmp.yol() / "dis");
        const auto nowhere = tmp.yol() / "olmayan";
        if (dangling)
            std::filesystem::create_symlink(nowhere, dir / tls::kIdentityLockFile);
        else
            outside.dik(dir / tls::kIdentityLockFile);
        auto id = tls::load_identity(dir);
        ASSERT_TRUE(id) << id.error().to_string();
        EXPECT_TRUE(testsupport::duz_dosya(dir / tls::kIdentityLockFile));
        EXPECT_TRUE(outside.degismedi());
        EXPECT_FALSE(std::filesystem::exists(nowhere));
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << "a folder others could write into was left so";
        // The same identity is read again through the new lock file.
        auto again = tls::load_identity(dir);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->cert, id->cert);
    }
}

}  // namespace
