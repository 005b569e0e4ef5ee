#include "client/ServerLine.h"

#include <gtest/gtest.h>

namespace {

using namespace talvarine::client;

TEST(ServerLine, SplitsTheLevelWord)
{
    ServerLine line = ParseServerLine("info:Loading library...");
    EXPECT_EQ(line.level, LineLevel::Info);
    EXPECT_EQ(line.text, "Loading library...");
}

} // namespace
