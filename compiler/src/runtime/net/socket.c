// Blocking IPv4 sockets for the standard library.
//
// Sockets travel as 32-bit descriptors; every failure is -1 (or "" from
// kvor_recv) with the reason left in errno. Sends never raise SIGPIPE, and
// sockets are not inherited by programs that the process starts. Every call
// that may wait for a peer (name lookup, connect, accept, send, receive) runs
// as a safe region, so a collection runs beside it.

#include "net.h"
#include "../core/core.h"
#include "../gc/gc.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int net_fd(int64_t s) { return (s < 0 || s > INT32_MAX) ? -1 : (int)s; }

KVOR_API int64_t kvor_socket(int64_t family, int64_t type, int64_t protocol) {
  int fd = socket((int)family, (int)type | SOCK_CLOEXEC, (int)protocol);
  return fd < 0 ? -1 : fd;
}

typedef struct net_connect_call {
  int fd;
  const char *host;
  int64_t port;
} net_connect_call;

static long net_connect_blocking(void *ctx) {
  const net_connect_call *c = (const net_connect_call *)ctx;
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons((uint16_t)c->port);
  if (inet_pton(AF_INET, c->host, &addr.sin_addr) != 1) {
    struct addrinfo hints, *res = NULL;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    if (getaddrinfo(c->host, NULL, &hints, &res) != 0 || !res) return -1;
    addr.sin_addr = ((struct sockaddr_in *)res->ai_addr)->sin_addr;
    freeaddrinfo(res);
  }
  int r = connect(c->fd, (struct sockaddr *)&addr, sizeof addr);
  if (r != 0 && errno == EINTR) {
    // The connection goes on in the background: wait until it is settled.
    struct pollfd p = {c->fd, POLLOUT, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) r = 0;
  }
  return r == 0 ? 0 : -1;
}

KVOR_API int64_t kvor_connect(int64_t sock, const char *host, int64_t port) {
  int fd = net_fd(sock);
  if (!host || fd < 0 || port < 0 || port > 65535) return -1;
  net_connect_call call = {fd, host, port};
  return gc_blocking(net_connect_blocking, &call);
}

KVOR_API int64_t kvor_bind(int64_t sock, int64_t port) {
  int fd = net_fd(sock);
  if (port < 1 || port > 65535 || fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons((uint16_t)port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  return bind(fd, (struct sockaddr *)&addr, sizeof addr) == 0 ? 0 : -1;
}

KVOR_API int64_t kvor_listen(int64_t sock, int64_t backlog) {
  int fd = net_fd(sock);
  if (fd < 0) return -1;
  if (backlog < 0) backlog = 0;
  if (backlog > INT32_MAX) backlog = INT32_MAX;
  return listen(fd, (int)backlog) == 0 ? 0 : -1;
}

static long net_accept_blocking(void *ctx) {
  int fd = *(const int *)ctx;
  int c;
  do c = accept4(fd, NULL, NULL, SOCK_CLOEXEC);
  while (c < 0 && errno == EINTR);
  return c;
}

KVOR_API int64_t kvor_accept(int64_t sock) {
  int fd = net_fd(sock);
  if (fd < 0) return -1;
  long c = gc_blocking(net_accept_blocking, &fd);
  return c < 0 ? -1 : c;
}

// One send or receive of `n` bytes at `buf` on `fd`.
typedef struct net_transfer {
  int fd;
  char *buf;
  size_t n;
} net_transfer;

static long net_send_blocking(void *ctx) {
  const net_transfer *t = (const net_transfer *)ctx;
  ssize_t n;
  do n = send(t->fd, t->buf, t->n, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n;
}

static long net_recv_blocking(void *ctx) {
  const net_transfer *t = (const net_transfer *)ctx;
  ssize_t n;
  do n = recv(t->fd, t->buf, t->n, 0);
  while (n < 0 && errno == EINTR);
  return n;
}

// The text is only read while the send waits; the caller's frame keeps it.
KVOR_API int64_t kvor_send(int64_t sock, const char *text) {
  int fd = net_fd(sock);
  if (!text || fd < 0) return -1;
  gc_pacer pace = {0, {text, NULL, NULL, NULL}};
  net_transfer t = {fd, (char *)text, gc_paced_strlen(&pace, text)};
  long n = gc_blocking(net_send_blocking, &t);
  return n < 0 ? -1 : (int64_t)n;
}

// The largest single receive; a bigger maximum is served in several calls.
#define NET_RECV_MAX (64LL << 20)

// The bytes arrive in unmanaged memory off the stack (which the collector scans during
// the wait) and are copied into the string after the wait.
KVOR_API char *kvor_recv(int64_t sock, int64_t max) {
  int fd = net_fd(sock);
  if (max <= 0) max = 4096;
  if (max > NET_RECV_MAX) max = NET_RECV_MAX;
  char *tmp = fd < 0 ? NULL : (char *)malloc((size_t)max);
  if (!tmp) return sys_str_n("", 0);
  net_transfer t = {fd, tmp, (size_t)max};
  long n = gc_blocking(net_recv_blocking, &t);
  char *buf = sys_str_n(tmp, n > 0 ? (size_t)n : 0);
  free(tmp);
  return buf;
}

KVOR_API int64_t kvor_close_socket(int64_t sock) {
  int fd = net_fd(sock);
  if (fd < 0) return -1;
  // Wakes a thread blocked on the socket, as closing does on other systems.
  shutdown(fd, SHUT_RDWR);
  return close(fd) == 0 ? 0 : -1;
}
