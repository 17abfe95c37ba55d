// The runtime's small image library. An image is a runtime list of 64-bit
// samples, three per pixel (red, green, blue), rows from the top-left corner;
// width and height travel beside it. Every output sample is clamped to 0..255;
// inputs outside that range are accepted. Each operation works on one zeroed
// working copy of the input so a short list reads as black. Copies between
// lists and buffers go in pieces with a safe point between them, and the
// arithmetic on the buffers (malloc'd, which no collection touches) runs as a
// safe region, so a collection never waits for an image's work.

#include "img.h"
#include "../core/core.h"
#include "../gc/gc.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#define IMG_MAX_DIM 100000
#define IMG_PPM_MAX_BYTES (64LL << 20)

static int64_t img_clamp(int64_t v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

static int img_dims_ok(int64_t w, int64_t h) { return w >= 1 && w <= IMG_MAX_DIM && h >= 1 && h <= IMG_MAX_DIM; }

// The working copy of `l` for a w x h image, or null when the dimensions are
// invalid or memory is short.
static int64_t *img_fetch(const kvor_list *l, int64_t w, int64_t h) {
  if (!img_dims_ok(w, h)) return NULL;
  size_t n = (size_t)w * (size_t)h * 3;
  int64_t *px = (int64_t *)malloc(n * sizeof(int64_t));
  if (!px) return NULL;
  size_t have = l && l->items && l->len > 0 ? (size_t)l->len : 0;
  if (have > n) have = n;
  gc_pacer pace = {0, {l, NULL, NULL, NULL}};
  if (have) gc_paced_copy(&pace, px, l->items, have * sizeof(int64_t));
  gc_paced_fill(&pace, px + have, 0, (n - have) * sizeof(int64_t));
  return px;
}

// A new list holding `n` samples of `px`, clamped. Its length is set once every
// sample is in: the samples are no references, and a collection that runs while the
// list is filled traces none of them.
static kvor_list *img_to_list(const int64_t *px, size_t n) {
  kvor_list *out = kvor_list_with_cap((int64_t)n);
  gc_pacer pace = {0, {out, NULL, NULL, NULL}};
  for (size_t i = 0; i < n; i++) {
    out->items[i] = img_clamp(px[i]);
    gc_pace(&pace, GC_ITEM_WORK);
  }
  out->len = (int64_t)n;
  return out;
}

// One operation's arithmetic: reads the w x h input buffer `px`, writes `o`.
typedef struct img_job {
  const int64_t *px;
  int64_t *o;
  int64_t w, h, nw, nh, radius;
} img_job;

// Runs `run` on the job's buffers as a safe region: they are malloc'd, and the
// job reads no managed block.
static void img_compute(long (*run)(void *ctx), img_job *job) { gc_blocking(run, job); }

// The working copy of `l` (a w x h image) in *px and an output buffer of `n`
// samples in *o. Returns 0, holding nothing, when either cannot be had.
static int img_buffers(const kvor_list *l, int64_t w, int64_t h, size_t n, int64_t **px, int64_t **o) {
  *px = img_fetch(l, w, h);
  if (!*px) return 0;
  *o = (int64_t *)malloc(n * sizeof(int64_t));
  if (!*o) {
    free(*px);
    return 0;
  }
  return 1;
}

// The output samples `o` as a new list; releases both buffers.
static kvor_list *img_finish(int64_t *px, int64_t *o, size_t n) {
  kvor_list *out = img_to_list(o, n);
  free(o);
  free(px);
  return out;
}

// Where output index `i` of `n_new` falls between the input samples lo..hi of
// `n_old` (hi is lo's neighbour, kept inside the image), and its weight toward hi.
static void img_resample_at(int64_t i, int64_t n_new, int64_t n_old, int64_t *lo, int64_t *hi, double *frac) {
  *lo = 0;
  *frac = 0;
  if (n_new != 1) {
    double s = (double)(n_old - 1) * (double)i / (double)(n_new - 1);
    *lo = (int64_t)s;
    *frac = s - (double)*lo;
  }
  *hi = *lo + 1 < n_old - 1 ? *lo + 1 : n_old - 1;
}

KVOR_API kvor_list *kvor_img_grayscale(const kvor_list *l) {
  kvor_list *out = kvor_list_new();
  int64_t n = l ? l->len : 0;
  if (n <= 2) return out;
  gc_pacer pace = {0, {l, out, NULL, NULL}};
  for (int64_t p = 0; p < n / 3; p++) {
    gc_pace(&pace, 3 * GC_ITEM_WORK);
    int64_t v = 0;
    if (l->items) {
      int64_t s = 299 * l->items[3 * p] + 587 * l->items[3 * p + 1] + 114 * l->items[3 * p + 2];
      v = img_clamp((s + 500) / 1000);
    }
    kvor_list_add_i(out, v);
    kvor_list_add_i(out, v);
    kvor_list_add_i(out, v);
  }
  return out;
}

static long img_flip_run(void *ctx) {
  const img_job *j = (const img_job *)ctx;
  const int64_t *px = j->px, w = j->w, h = j->h;
  int64_t *o = j->o;
  for (int64_t y = 0; y < h; y++)
    for (int64_t x = 0; x < w; x++)
      for (int c = 0; c < 3; c++) o[(y * w + x) * 3 + c] = px[(y * w + (w - 1 - x)) * 3 + c];
  return 0;
}

KVOR_API kvor_list *kvor_img_flip_h(const kvor_list *l, int64_t w, int64_t h) {
  size_t n = (size_t)w * (size_t)h * 3;
  int64_t *px, *o;
  if (!img_buffers(l, w, h, n, &px, &o)) return kvor_list_new();
  img_job job = {px, o, w, h, 0, 0, 0};
  img_compute(img_flip_run, &job);
  return img_finish(px, o, n);
}

static long img_resize_run(void *ctx) {
  const img_job *j = (const img_job *)ctx;
  const int64_t *px = j->px, w = j->w, h = j->h, nw = j->nw, nh = j->nh;
  int64_t *o = j->o;
  for (int64_t i = 0; i < nh; i++) {
    int64_t y0, y1;
    double fy;
    img_resample_at(i, nh, h, &y0, &y1, &fy);
    for (int64_t k = 0; k < nw; k++) {
      int64_t x0, x1;
      double fx;
      img_resample_at(k, nw, w, &x0, &x1, &fx);
      for (int c = 0; c < 3; c++) {
        double p00 = (double)px[(y0 * w + x0) * 3 + c], p10 = (double)px[(y0 * w + x1) * 3 + c];
        double p01 = (double)px[(y1 * w + x0) * 3 + c], p11 = (double)px[(y1 * w + x1) * 3 + c];
        double v = p10 * fx * (1 - fy) + p00 * (1 - fx) * (1 - fy) + p01 * (1 - fx) * fy + p11 * fx * fy + 0.5;
        o[(i * nw + k) * 3 + c] = img_clamp((int64_t)v);
      }
    }
  }
  return 0;
}

KVOR_API kvor_list *kvor_img_resize(const kvor_list *l, int64_t w, int64_t h, int64_t nw, int64_t nh) {
  if (!img_dims_ok(nw, nh)) return kvor_list_new();
  size_t n = (size_t)nw * (size_t)nh * 3;
  int64_t *px, *o;
  if (!img_buffers(l, w, h, n, &px, &o)) return kvor_list_new();
  img_job job = {px, o, w, h, nw, nh, 0};
  img_compute(img_resize_run, &job);
  return img_finish(px, o, n);
}

static long img_blur_run(void *ctx) {
  const img_job *j = (const img_job *)ctx;
  const int64_t *px = j->px, w = j->w, h = j->h, radius = j->radius;
  int64_t *o = j->o;
  int64_t r = radius < 0 ? 0 : (radius > 64 ? 64 : radius);
  int64_t cnt = (2 * r + 1) * (2 * r + 1);
  for (int64_t y = 0; y < h; y++)
    for (int64_t x = 0; x < w; x++)
      for (int c = 0; c < 3; c++) {
        int64_t sum = 0;
        for (int64_t dy = -r; dy <= r; dy++) {
          int64_t yy = y + dy < 0 ? 0 : (y + dy >= h ? h - 1 : y + dy);
          for (int64_t dx = -r; dx <= r; dx++) {
            int64_t xx = x + dx < 0 ? 0 : (x + dx >= w ? w - 1 : x + dx);
            sum += px[(yy * w + xx) * 3 + c];
          }
        }
        o[(y * w + x) * 3 + c] = img_clamp((sum + cnt / 2) / cnt);
      }
  return 0;
}

KVOR_API kvor_list *kvor_img_blur(const kvor_list *l, int64_t w, int64_t h, int64_t radius) {
  size_t n = (size_t)w * (size_t)h * 3;
  int64_t *px, *o;
  if (!img_buffers(l, w, h, n, &px, &o)) return kvor_list_new();
  img_job job = {px, o, w, h, 0, 0, radius};
  img_compute(img_blur_run, &job);
  return img_finish(px, o, n);
}

// The text is made first and written at once (a write may wait).
KVOR_API int64_t kvor_img_ppm_save(const char *path, const kvor_list *l, int64_t w, int64_t h) {
  if (!path || w <= 0 || h <= 0) return 0;
  int64_t *px = img_fetch(l, w, h);
  if (!px) return 0;
  // The header, then at most "255 255 255\n" a pixel.
  size_t cap = 64 + 12 * (size_t)w * (size_t)h;
  char *text = (char *)malloc(cap);
  if (!text) {
    free(px);
    return 0;
  }
  size_t n = (size_t)snprintf(text, cap, "P3\n%lld %lld\n255\n", (long long)w, (long long)h);
  gc_pacer pace = {0, {path, NULL, NULL, NULL}};
  for (int64_t i = 0; i < w * h; i++) {
    n += (size_t)snprintf(text + n, cap - n, "%d %d %d\n", (int)img_clamp(px[3 * i]), (int)img_clamp(px[3 * i + 1]),
                          (int)img_clamp(px[3 * i + 2]));
    gc_pace(&pace, 3 * GC_ITEM_WORK);
  }
  free(px);
  int ok = sys_write_bytes(path, "wb", text, n);
  free(text);
  return ok;
}

static void img_be32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}

// Puts one PNG chunk at `out`: length, type, data and the CRC-32 of type and data;
// returns the bytes it took (12 more than the data).
static size_t img_png_chunk(unsigned char *out, const char *type, const unsigned char *data, uint32_t len) {
  img_be32(out, len);
  memcpy(out + 4, type, 4);
  if (len) memcpy(out + 8, data, len);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, (const Bytef *)type, 4);
  if (len) crc = crc32(crc, data, len);
  img_be32(out + 8 + len, (uint32_t)crc);
  return 12 + (size_t)len;
}

// zlib's compression of malloc'd buffers, run as a safe region; the job itself is
// malloc'd too, as the region writes its length.
typedef struct img_deflate {
  unsigned char *z;
  uLongf zlen;
  const unsigned char *raw;
  size_t rawlen;
} img_deflate;

static long img_deflate_run(void *ctx) {
  img_deflate *d = (img_deflate *)ctx;
  return compress(d->z, &d->zlen, d->raw, (uLong)d->rawlen);
}

KVOR_API int64_t kvor_img_png_save(const char *path, const kvor_list *l, int64_t w, int64_t h) {
  if (!path || !img_dims_ok(w, h)) return 0;
  size_t row = 1 + 3 * (size_t)w;
  size_t rawlen = row * (size_t)h;
  // zlib's one-shot interface takes 32-bit lengths.
  if (rawlen > 0xFFFFFFFFu) return 0;
  int64_t *px = img_fetch(l, w, h);
  unsigned char *raw = (unsigned char *)malloc(rawlen);
  uLongf zlen = compressBound((uLong)rawlen);
  unsigned char *z = (unsigned char *)malloc(zlen);
  int ok = px && raw && z;
  if (ok) {
    gc_pacer pace = {0, {path, NULL, NULL, NULL}};
    for (int64_t y = 0; y < h; y++) {
      unsigned char *r = raw + (size_t)y * row;
      r[0] = 0;
      for (int64_t i = 0; i < 3 * w; i++) r[1 + i] = (unsigned char)img_clamp(px[y * w * 3 + i]);
      gc_pace(&pace, 3 * (size_t)w * GC_ITEM_WORK);
    }
    img_deflate *job = (img_deflate *)malloc(sizeof *job);
    ok = job != NULL;
    if (ok) {
      *job = (img_deflate){z, zlen, raw, rawlen};
      ok = gc_blocking(img_deflate_run, job) == Z_OK && job->zlen <= 0xFFFFFFFFu;
      zlen = job->zlen;
      free(job);
    }
  }
  // The file is made in memory first and written at once (a write may wait).
  unsigned char *file = ok ? (unsigned char *)malloc(8 + 12 + 13 + 12 + (size_t)zlen + 12) : NULL;
  if (file) {
    static const unsigned char sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    unsigned char ihdr[13];
    img_be32(ihdr, (uint32_t)w);
    img_be32(ihdr + 4, (uint32_t)h);
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 2;  // colour type: RGB
    ihdr[10] = 0; // compression
    ihdr[11] = 0; // filter
    ihdr[12] = 0; // interlace
    memcpy(file, sig, 8);
    size_t n = 8;
    n += img_png_chunk(file + n, "IHDR", ihdr, 13);
    n += img_png_chunk(file + n, "IDAT", z, (uint32_t)zlen);
    n += img_png_chunk(file + n, "IEND", NULL, 0);
    ok = sys_write_bytes(path, "wb", file, n);
    free(file);
  } else {
    ok = 0;
  }
  free(z);
  free(raw);
  free(px);
  return ok ? 1 : 0;
}

// Reads the next PPM number at *p: blanks and "#" comments are skipped; any
// other control byte or the end of the text gives no number (0 returned).
static int img_next_int(const char **p, const char *end, int64_t *out) {
  const char *s = *p;
  for (;;) {
    while (s < end && (*s == '\t' || *s == '\n' || *s == '\r' || *s == ' ')) s++;
    if (s < end && *s == '#') {
      while (s < end && *s != '\n') s++;
      continue;
    }
    break;
  }
  if (s >= end) return 0;
  int neg = 0;
  if (*s == '-' || *s == '+') {
    neg = *s == '-';
    s++;
  }
  if (s >= end || *s < '0' || *s > '9') return 0;
  uint64_t v = 0;
  while (s < end && *s >= '0' && *s <= '9') v = v * 10 + (uint64_t)(*s++ - '0');
  *out = neg ? (int64_t)(0 - v) : (int64_t)v;
  *p = s;
  return 1;
}

// The file is read as read_file reads one: only a regular file, as a safe region.
KVOR_API kvor_list *kvor_img_ppm_load(const char *path) {
  char *text = NULL;
  size_t got = 0;
  int read = sys_read_regular(path, IMG_PPM_MAX_BYTES, &text, &got);
  kvor_list *out = kvor_list_new();
  if (read <= 0) return out;
  const char *p = text, *end = text + got;
  while (p < end && (*p == '\t' || *p == '\n' || *p == '\r' || *p == ' ')) p++;
  int64_t w, h, maxv;
  if (end - p < 2 || p[0] != 'P' || p[1] != '3') goto done;
  p += 2;
  if (!img_next_int(&p, end, &w) || !img_next_int(&p, end, &h) || !img_next_int(&p, end, &maxv)) goto done;
  if (!img_dims_ok(w, h) || maxv < 1 || maxv > 65535) goto done;
  kvor_list_add_i(out, w);
  kvor_list_add_i(out, h);
  gc_pacer pace = {0, {out, NULL, NULL, NULL}};
  for (int64_t i = 0; i < w * h * 3; i++) {
    gc_pace(&pace, GC_ITEM_WORK);
    int64_t s;
    if (!img_next_int(&p, end, &s)) break;
    if (maxv != 255) s = (int64_t)((__int128)s * 255 / maxv);
    kvor_list_add_i(out, img_clamp(s));
  }
done:
  free(text);
  return out;
}
