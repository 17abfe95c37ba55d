// Files and directories for the standard library: whole-file reading and
// writing, existence, removal, directory creation and listing, lines, file
// information and line input from standard input.
//
// Strings returned here are new managed blocks and lists are new runtime lists
// of new managed strings; the caller owns both. Paths are used unchanged.
// Only regular files are read: a directory, a device or a pipe reads as a
// missing file does, so that reading never blocks or runs without end.

#include "core.h"
#include "../alloc/alloc.h"
#include "../gc/gc.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

// A new managed string holding `n` bytes of `p` and a NUL, copied in pieces (`p` is
// malloc'd, on the stack or the start of a managed block that the caller keeps).
// Bytes that hold a NUL make a block that holds them all, whose text for the
// string functions ends at that NUL.
char *sys_str_n(const char *p, size_t n) {
  gc_pacer pace = {0, {p, NULL, NULL, NULL}};
  int inner_nul = n > 0 && gc_paced_find(&pace, p, n, "", 1) != NULL;
  char *s = (char *)(inner_nul ? gc_text_alloc_unsized((uint64_t)n) : gc_text_alloc((uint64_t)n));
  pace.keep[1] = s;
  gc_paced_copy(&pace, s, p, n);
  s[n] = '\0';
  return s;
}

char *sys_str(const char *p) {
  gc_pacer pace = {0, {p, NULL, NULL, NULL}};
  return sys_str_n(p ? p : "", p ? gc_paced_strlen(&pace, p) : 0);
}

// `path` opened for reading when it names a regular file, else NULL: a directory,
// a device or a pipe reads as a missing file does. The open does not wait for a
// pipe's writer, and the kind is taken from the file opened, not from its name.
static FILE *sys_open_regular(const char *path, const char *mode) {
  if (!path) return NULL;
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return NULL;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
    close(fd);
    return NULL;
  }
  FILE *f = fdopen(fd, mode);
  if (!f) close(fd);
  return f;
}

// A whole open file into a malloc'd buffer; -1 when memory ran out.
typedef struct sys_whole_file {
  FILE *f;
  char *buf;
  size_t len;
} sys_whole_file;

static long sys_read_whole(void *ctx) {
  sys_whole_file *w = (sys_whole_file *)ctx;
  struct stat st;
  off_t size = fstat(fileno(w->f), &st) == 0 ? st.st_size : 0;
  if (size < 0) size = 0;
  // Files whose size the system does not tell in advance (/proc) or that grow
  // while read are read to their end all the same.
  size_t cap = (size_t)size + 1, len = 0;
  char *buf = (char *)malloc(cap);
  if (!buf) return -1;
  for (;;) {
    len += fread(buf + len, 1, cap - 1 - len, w->f);
    if (len < cap - 1) break; // end of file or a read error
    int c = fgetc(w->f);
    if (c == EOF) break;
    size_t ncap = cap * 2 + 4096;
    char *nb = (char *)realloc(buf, ncap);
    if (!nb) {
      free(buf);
      return -1;
    }
    buf = nb;
    cap = ncap;
    buf[len++] = (char)c;
  }
  w->buf = buf;
  w->len = len;
  return 0;
}

// What the safe region writes is outside the stack, which the collector scans meanwhile;
// the path is read before it, while the caller's frames still keep its string.
int sys_read_regular(const char *path, size_t max, char **buf, size_t *len) {
  *buf = NULL;
  *len = 0;
  FILE *f = sys_open_regular(path, "rb");
  if (!f) return 0;
  struct stat st;
  if (fstat(fileno(f), &st) != 0 || (uint64_t)st.st_size > (uint64_t)max) {
    fclose(f);
    return 0;
  }
  sys_whole_file *w = (sys_whole_file *)calloc(1, sizeof *w);
  if (!w) {
    fclose(f);
    return -1;
  }
  w->f = f;
  long r = gc_blocking(sys_read_whole, w);
  fclose(f);
  *buf = w->buf;
  *len = w->len;
  free(w);
  if (r < 0) return -1;
  // A file that grew while it was read.
  if (*len > max) {
    free(*buf);
    *buf = NULL;
    *len = 0;
    return 0;
  }
  return 1;
}

KVOR_API char *kvor_read_file(const char *path) {
  char *buf = NULL;
  size_t len = 0;
  int r = sys_read_regular(path, SIZE_MAX, &buf, &len);
  if (r < 0) rt_oom("read_file");
  char *s = sys_str_n(buf, len);
  free(buf);
  return s;
}

typedef struct sys_write_job {
  const char *path, *mode;
  const void *bytes;
  size_t len;
} sys_write_job;

static long sys_write_whole(void *ctx) {
  const sys_write_job *job = (const sys_write_job *)ctx;
  FILE *f = fopen(job->path, job->mode);
  if (!f) return 0;
  size_t w = job->len ? fwrite(job->bytes, 1, job->len, f) : 0;
  int closed = fclose(f);
  return w == job->len && closed == 0;
}

int sys_write_bytes(const char *path, const char *mode, const void *bytes, size_t len) {
  if (!path) return 0;
  sys_write_job job = {path, mode, bytes, len};
  return (int)gc_blocking(sys_write_whole, &job);
}

static int64_t sys_write_mode(const char *path, const char *text, const char *mode) {
  gc_pacer pace = {0, {path, text, NULL, NULL}};
  return sys_write_bytes(path, mode, text, text ? gc_paced_strlen(&pace, text) : 0);
}

KVOR_API int64_t kvor_write_file(const char *path, const char *text) { return sys_write_mode(path, text, "wb"); }

KVOR_API int64_t kvor_append_file(const char *path, const char *text) { return sys_write_mode(path, text, "ab"); }

// Whether a path names something that can be opened for reading, other than a
// directory. It is opened without waiting: a named pipe would otherwise wait for a writer.
KVOR_API int64_t kvor_file_exists(const char *path) {
  struct stat st;
  if (!path || stat(path, &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  close(fd);
  return 1;
}

KVOR_API int64_t kvor_remove_file(const char *path) { return path && remove(path) == 0 ? 1 : 0; }

KVOR_API int64_t kvor_mkdir(const char *path) { return path && mkdir(path, 0777) == 0 ? 1 : 0; }

KVOR_API kvor_list *kvor_list_dir(const char *path) {
  kvor_list *out = kvor_list_new();
  DIR *d = path ? opendir(path) : NULL;
  if (!d) return out;
  struct dirent *e;
  while ((e = readdir(d)) != NULL) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    kvor_list_add_i(out, (int64_t)(intptr_t)sys_str(e->d_name));
  }
  closedir(d);
  return out;
}

// The lines of a regular file, read whole inside a safe region and cut as reading
// it line by line into a buffer of SYS_LINE_CHUNK bytes cuts it: a longer line
// arrives in pieces of SYS_LINE_CHUNK - 1 bytes. A piece ends at a line feed,
// which is dropped with a carriage return before it, and at a zero byte.
#define SYS_LINE_CHUNK 4096
KVOR_API kvor_list *kvor_read_lines(const char *path) {
  char *buf = NULL;
  size_t len = 0;
  int r = sys_read_regular(path, SIZE_MAX, &buf, &len);
  if (r < 0) rt_oom("read_lines");
  kvor_list *out = kvor_list_new();
  for (size_t start = 0; start < len;) {
    size_t most = len - start < SYS_LINE_CHUNK - 1 ? len - start : SYS_LINE_CHUNK - 1;
    const char *nl = (const char *)memchr(buf + start, '\n', most);
    size_t take = nl ? (size_t)(nl - (buf + start)) + 1 : most;
    size_t n = strnlen(buf + start, take);
    if (n > 0 && buf[start + n - 1] == '\n') {
      n--;
      if (n > 0 && buf[start + n - 1] == '\r') n--;
    }
    kvor_list_add_i(out, (int64_t)(intptr_t)sys_str_n(buf + start, n));
    start += take;
  }
  free(buf);
  return out;
}

KVOR_API char *kvor_stat(const char *path) {
  struct stat st;
  char buf[128];
  if (!path || stat(path, &st) != 0) return sys_str("{\"size\":0,\"isFile\":0,\"isDir\":0}");
  snprintf(buf, sizeof buf, "{\"size\":%lld,\"isFile\":%d,\"isDir\":%d,\"mtime\":%lld}", (long long)st.st_size,
           S_ISREG(st.st_mode) ? 1 : 0, S_ISDIR(st.st_mode) ? 1 : 0, (long long)st.st_mtime);
  return sys_str(buf);
}

// One line of standard input into a malloc'd buffer (line feed and carriage
// returns dropped); 0 when the input had ended before it.
typedef struct sys_line {
  char *buf;
  size_t len;
} sys_line;

static long sys_read_line(void *ctx) {
  sys_line *line = (sys_line *)ctx;
  size_t cap = 256, len = 0;
  char *buf = (char *)malloc(cap);
  int any = 0;
  if (!buf) return -1;
  for (;;) {
    int c = getchar();
    if (c == EOF) break;
    any = 1;
    if (c == '\n') break;
    if (c == '\r') continue;
    if (len + 1 >= cap) {
      char *nb = (char *)realloc(buf, cap * 2);
      if (!nb) break;
      buf = nb;
      cap *= 2;
    }
    buf[len++] = (char)c;
  }
  if (!any) {
    // A polling loop on a closed input must not spin.
    struct timespec ts = {0, 50 * 1000000L};
    nanosleep(&ts, NULL);
  }
  line->buf = buf;
  line->len = len;
  return any;
}

// The wait for input is a safe region: a collection runs beside it. What the wait
// writes is outside the stack, which the collector scans meanwhile.
KVOR_API char *kvor_read_line(void) {
  sys_line *line = (sys_line *)calloc(1, sizeof *line);
  if (!line || gc_blocking(sys_read_line, line) < 0) rt_oom("read_line");
  char *s = sys_str_n(line->buf, line->len);
  free(line->buf);
  free(line);
  return s;
}
