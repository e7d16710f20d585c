// Test main: points drive C at a folder of the build tree before any test runs, so that what
// the library writes outside a fixture (its leak report at exit, test discovery) never reaches
// the user's real drive root. Restores KXBASE_DRIVE_C to it after each fixture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

class DefaultDriveRoot : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        setenv("KXBASE_DRIVE_C", KXBASE_TEST_DRIVE, 1);
    }
};

}  // namespace

int main(int argc, char** argv) {
    setenv("KXBASE_DRIVE_C", KXBASE_TEST_DRIVE, 1);
    ::testing::InitGoogleMock(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new DefaultDriveRoot);
    return RUN_ALL_TESTS();
}
