// Which stat results are one file: device and inode both, as two file systems give the
// same inode numbers to files of their own.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/SafeFile.h"

namespace {

struct IdentityCase {
    const char* name;
    dev_t devA, devB;
    ino_t inoA, inoB;
    bool same;
};

class FileIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(FileIdentity, IsTheDeviceAndTheInodeTogether) {
    const IdentityCase& c = GetParam();
    struct stat a {}, b {};
    a.st_dev = c.devA;
    a.st_ino = c.inoA;
    b.st_dev = c.devB;
    b.st_ino = c.inoB;
    // The rest of the stat plays no part: another size, mode or link count is one file still.
    b.st_size = 4096;
    b.st_nlink = 2;
    b.st_mode = S_IFREG | 0600;
    EXPECT_EQ(qkworld_detail::sameFileIdentity(a, b), c.same);
    EXPECT_EQ(qkworld_detail::sameFileIdentity(b, a), c.same);
}

const IdentityCase kIdentityCases[] = {
    {"OneFile", 45, 45, 2, 2, true},
    {"OneInodeNumberOnTwoMounts", 45, 46, 2, 2, false},
    {"TwoFilesOfOneDevice", 45, 45, 2, 3, false},
    {"NothingAlike", 45, 46, 2, 3, false},
    {"DevicesThatDifferInTheHighBits", dev_t{1} << 40 | 7, 7, 12, 12, false},
};

INSTANTIATE_TEST_SUITE_P(Pairs, FileIdentity, ::testing::ValuesIn(kIdentityCases),
                         [](const ::testing::TestParamInfo<IdentityCase>& i) { return std::string(i.param.name); });

}  // namespace
