// IPv4 sockets of the runtime, over the loopback interface only.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <thread>

#include "runtime_api.h"

namespace {

// Exercises the runtime's socket functions over real TCP connections, each server listening on a
// port that listenOnFreePort finds. The echo test serves from a second thread while the main
// thread is the client. The other tests expect failures to come back as -1 or empty text, for bad
// arguments as well as for a peer that has gone.
constexpr int kInet = 2, kStream = 1, kTcp = 6;

// Binds a listening socket to the first free port from a base.
int64_t listenOnFreePort(int64_t &port) {
  // The start depends on the process id, so test processes running together tend to try different
  // ports: pid 4321 starts at 39321, then 39328. The caller reads the bound port from the
  // reference.
  for (port = 39000 + (getpid() % 2000); port < 65000; port += 7) {
    int64_t s = kvor_socket(kInet, kStream, kTcp);
    if (s < 0) return -1;
    if (kvor_bind(s, port) == 0 && kvor_listen(s, 4) == 0) return s;
    kvor_close_socket(s);
  }
  return -1;
}

TEST(Sockets, LoopbackEchoThroughTheSocketFunctions) {
  int64_t port = 0;
  int64_t server = listenOnFreePort(port);
  ASSERT_GE(server, 0);
  std::thread echo([&] {
    int64_t c = kvor_accept(server);
    ASSERT_GE(c, 0);
    std::string got;
    // TCP may deliver the 11 bytes in pieces, so they are collected; the break on empty text keeps
    // a lost connection from looping forever.
    while (got.size() < 11) {
      std::string part = kvor_recv(c, 0); // 0: up to 4096 bytes
      if (part.empty()) break;
      got += part;
    }
    EXPECT_EQ(kvor_send(c, got.c_str()), static_cast<int64_t>(got.size()));
    kvor_close_socket(c);
  });
  int64_t client = kvor_socket(kInet, kStream, kTcp);
  ASSERT_GE(client, 0);
  ASSERT_EQ(kvor_connect(client, "127.0.0.1", port), 0);
  EXPECT_EQ(kvor_send(client, "hello world"), 11);
  std::string reply;
  while (reply.size() < 11) {
    std::string part = kvor_recv(client, 64);
    if (part.empty()) break;
    reply += part;
  }
  EXPECT_EQ(reply, "hello world");
  echo.join();
  EXPECT_STREQ(kvor_recv(client, 16), ""); // peer closed
  EXPECT_EQ(kvor_close_socket(client), 0);
  EXPECT_EQ(kvor_close_socket(server), 0);
}

TEST(Sockets, FailuresComeBackAsFailureValues) {
  int64_t s = kvor_socket(kInet, kStream, kTcp);
  ASSERT_GE(s, 0);
  EXPECT_EQ(kvor_bind(s, 0), -1);
  EXPECT_EQ(kvor_bind(s, 70000), -1);
  EXPECT_EQ(kvor_connect(s, nullptr, 80), -1);
  EXPECT_EQ(kvor_send(s, nullptr), -1);
  EXPECT_EQ(kvor_send(s, "x"), -1); // not connected
  EXPECT_EQ(kvor_close_socket(s), 0);
  EXPECT_EQ(kvor_close_socket(s), -1); // already closed
  EXPECT_EQ(kvor_send(-1, "x"), -1);
  EXPECT_STREQ(kvor_recv(-1, 8), "");
  EXPECT_EQ(kvor_accept(-1), -1);
  EXPECT_EQ(kvor_listen(-1, 1), -1);
  EXPECT_EQ(kvor_socket(-7, kStream, 0), -1);
  // Nothing listens on this port (a bound, never listening socket holds it).
  int64_t port = 0;
  int64_t holder = -1;
  // The break leaves holder bound but not listening, so the connect below is refused.
  for (port = 47000; port < 47100; port++) {
    holder = kvor_socket(kInet, kStream, kTcp);
    if (kvor_bind(holder, port) == 0) break;
    kvor_close_socket(holder);
  }
  int64_t c = kvor_socket(kInet, kStream, kTcp);
  EXPECT_EQ(kvor_connect(c, "127.0.0.1", port), -1);
  kvor_close_socket(c);
  kvor_close_socket(holder);
}

TEST(Sockets, SendToAClosedPeerDoesNotKillTheProgram) {
  int64_t port = 0;
  int64_t server = listenOnFreePort(port);
  ASSERT_GE(server, 0);
  int64_t client = kvor_socket(kInet, kStream, kTcp);
  ASSERT_EQ(kvor_connect(client, "localhost", port), 0);
  int64_t peer = kvor_accept(server);
  ASSERT_GE(peer, 0);
  kvor_close_socket(peer);
  std::string big(65536, 'z');
  int64_t last = 0;
  // Early sends can succeed because the kernel buffers them before the peer's reset arrives, so
  // the loop repeats until one fails, 50 times at most.
  for (int i = 0; i < 50 && last >= 0; i++) last = kvor_send(client, big.c_str()); // would raise SIGPIPE
  EXPECT_EQ(last, -1);
  kvor_close_socket(client);
  kvor_close_socket(server);
}

} // namespace
