/*
 * Checks that accepted start-ups are counted, refused ones are not, and clean-ups match them one
 * for one until one fails.
 */
#include <gtest/gtest.h>

#include "platform/control.h"
#include "platform/windows.h"

TEST(Winsock, StartupsAreCountedAndMatched)
{
    int before = bfsim_winsock_startup_count();
    WSADATA data;
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    EXPECT_EQ(WSAStartup(MAKEWORD(3, 0), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));
    EXPECT_EQ(WSAStartup(MAKEWORD(0, 1), &data), WSAVERNOTSUPPORTED);
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), nullptr), WSAEFAULT);
    EXPECT_EQ(bfsim_winsock_startup_count(), before + 2);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(bfsim_winsock_startup_count(), before);
    // Drains the start-ups made before this test, so the next clean-up has nothing to match; the
    // last loop restores them.
    for (int i = 0; i < before; ++i) WSACleanup();
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    for (int i = 0; i < before; ++i) WSAStartup(MAKEWORD(2, 2), &data);
}
