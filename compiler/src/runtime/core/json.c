// Textual JSON helpers: they read and write JSON text and build no tree.
//
// A key names a whole member of the top-level object only: member names are
// read as JSON strings (escapes decoded) and compared byte for byte with the
// key, and nested objects, arrays and strings are stepped over. A key written
// as a JSON string literal (between double quotes) names the member its
// decoded text names, so callers may pass "a" or "\"a\"". Text that is not one
// JSON object (blanks around it aside) has no members: json_get gives "" and
// json_set returns it unchanged. The first member of a name is the one read and
// replaced. Nesting is followed with an explicit stack, so deep input costs no
// C stack; work buffers are C heap blocks and only the result is managed.

#include "core.h"
#include "../gc/gc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
  char *bytes;
  size_t len, cap;
} json_buf;

static void json_buf_put(json_buf *b, const char *p, size_t n) {
  if (b->len + n + 1 > b->cap) {
    size_t cap = b->cap ? b->cap : 64;
    while (b->len + n + 1 > cap) cap *= 2;
    char *grown = (char *)realloc(b->bytes, cap);
    if (!grown) rt_fatal_line("kvor: out of memory em json\n");
    b->bytes = grown;
    b->cap = cap;
  }
  if (n) memcpy(b->bytes + b->len, p, n);
  b->len += n;
  b->bytes[b->len] = '\0';
}

static void json_buf_byte(json_buf *b, char c) { json_buf_put(b, &c, 1); }

static const char *json_blanks(const char *p) {
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
  return p;
}

static int json_hex4(const char *p, unsigned *out) {
  unsigned v = 0;
  for (int i = 0; i < 4; i++) {
    char c = p[i];
    unsigned d;
    if (c >= '0' && c <= '9') d = (unsigned)(c - '0');
    else if (c >= 'a' && c <= 'f') d = (unsigned)(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = (unsigned)(c - 'A' + 10);
    else return 0;
    v = v * 16 + d;
  }
  *out = v;
  return 1;
}

static void json_put_utf8(json_buf *b, unsigned cp) {
  char u[4];
  size_t n;
  if (cp < 0x80) {
    u[0] = (char)cp;
    n = 1;
  } else if (cp < 0x800) {
    u[0] = (char)(0xC0 | (cp >> 6));
    u[1] = (char)(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    u[0] = (char)(0xE0 | (cp >> 12));
    u[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
    u[2] = (char)(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    u[0] = (char)(0xF0 | (cp >> 18));
    u[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    u[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    u[3] = (char)(0x80 | (cp & 0x3F));
    n = 4;
  }
  json_buf_put(b, u, n);
}

// `p` at an opening double quote: the position after the string's closing
// quote, or NULL when no valid string starts there. With `out`, the decoded
// bytes are appended to it.
static const char *json_string(const char *p, json_buf *out) {
  p++;
  for (;;) {
    unsigned char c = (unsigned char)*p;
    if (c == '"') return p + 1;
    if (c < 0x20) return NULL; // end of text, or a control byte JSON requires escaped
    if (c != '\\') {
      if (out) json_buf_byte(out, (char)c);
      p++;
      continue;
    }
    char e = p[1];
    const char *plain = strchr("\"\\/bfnrt", e);
    if (e != '\0' && plain) {
      if (out) json_buf_byte(out, "\"\\/\b\f\n\r\t"[plain - "\"\\/bfnrt"]);
      p += 2;
      continue;
    }
    unsigned cp;
    if (e != 'u' || !json_hex4(p + 2, &cp)) return NULL;
    p += 6;
    unsigned low;
    if (cp >= 0xD800 && cp < 0xDC00 && p[0] == '\\' && p[1] == 'u' && json_hex4(p + 2, &low) && low >= 0xDC00 &&
        low < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      p += 6;
    }
    if (out) json_put_utf8(out, cp);
  }
}

static const char *json_digits(const char *p) {
  if (*p < '0' || *p > '9') return NULL;
  while (*p >= '0' && *p <= '9') p++;
  return p;
}

static const char *json_number(const char *p) {
  if (*p == '-') p++;
  if (*p == '0') p++;
  else if (!(p = json_digits(p))) return NULL;
  if (*p == '.' && !(p = json_digits(p + 1))) return NULL;
  if (*p == 'e' || *p == 'E') {
    p++;
    if (*p == '+' || *p == '-') p++;
    if (!(p = json_digits(p))) return NULL;
  }
  return p;
}

// `p` at the first byte of a value: the position after it, or NULL when no
// valid JSON value starts there.
static const char *json_value(const char *p) {
  char small[64];
  char *stack = small; // '{' or '[' for each open container
  size_t depth = 0, cap = sizeof small;
  for (;;) {
    p = json_blanks(p);
    if (*p == '{' || *p == '[') {
      char open = *p;
      p = json_blanks(p + 1);
      if (*p == (open == '{' ? '}' : ']')) {
        p++;
      } else {
        if (depth == cap) {
          char *grown = (char *)malloc(cap * 2);
          if (!grown) rt_fatal_line("kvor: out of memory em json\n");
          memcpy(grown, stack, depth);
          if (stack != small) free(stack);
          stack = grown;
          cap *= 2;
        }
        stack[depth++] = open;
        if (open == '[') continue;
        goto member_name;
      }
    } else if (*p == '"') {
      p = json_string(p, NULL);
    } else if (*p == '-' || (*p >= '0' && *p <= '9')) {
      p = json_number(p);
    } else if (strncmp(p, "true", 4) == 0 || strncmp(p, "null", 4) == 0) {
      p += 4;
    } else if (strncmp(p, "false", 5) == 0) {
      p += 5;
    } else {
      p = NULL;
    }
    // After a value: close containers or go on to the next item.
    while (p && depth > 0) {
      p = json_blanks(p);
      char top = stack[depth - 1];
      if (*p == ',') {
        p = json_blanks(p + 1);
        if (top == '[') break;
        goto member_name;
      }
      if (*p == (top == '{' ? '}' : ']')) {
        p++;
        depth--;
        continue;
      }
      p = NULL;
    }
    if (!p || depth == 0) break;
    continue;
  member_name:
    p = json_blanks(p);
    if (*p != '"' || !(p = json_string(p, NULL))) {
      p = NULL;
      break;
    }
    p = json_blanks(p);
    if (*p != ':') {
      p = NULL;
      break;
    }
    p++;
  }
  if (stack != small) free(stack);
  return p;
}

// The top-level members of an object text, and where the first member with a
// given name sits.
typedef struct {
  const char *open;       // just after the opening brace
  const char *last_end;   // just after the last member's value (NULL: no member)
  const char *close;      // at the closing brace
  const char *value;      // the named member's value (NULL: no such member)
  const char *value_end;
} json_members;

// 1 when `text` is one JSON object (blanks around it allowed), filling `m`.
static int json_find_member(const char *text, const char *name, size_t name_len, json_members *m) {
  memset(m, 0, sizeof *m);
  const char *p = json_blanks(text);
  if (*p != '{') return 0;
  m->open = p + 1;
  p = json_blanks(p + 1);
  json_buf member = {0};
  int ok = 0;
  if (*p == '}') {
    m->close = p;
    ok = 1;
  }
  while (!ok) {
    if (*p != '"') break;
    member.len = 0;
    p = json_string(p, &member);
    if (!p) break;
    p = json_blanks(p);
    if (*p != ':') break;
    const char *value = json_blanks(p + 1);
    const char *end = json_value(value);
    if (!end) break;
    if (!m->value && member.len == name_len && (name_len == 0 || memcmp(member.bytes, name, name_len) == 0)) {
      m->value = value;
      m->value_end = end;
    }
    m->last_end = end;
    p = json_blanks(end);
    if (*p == ',') {
      p = json_blanks(p + 1);
      continue;
    }
    if (*p == '}') {
      m->close = p;
      ok = 1;
    }
    break;
  }
  free(member.bytes);
  return ok && *json_blanks(m->close + 1) == '\0';
}

// The member name a key argument stands for: the decoded text of a key written
// as one JSON string literal, else the key's own bytes.
static void json_key_name(const char *key, json_buf *out) {
  size_t n = strlen(key);
  if (n >= 2 && key[0] == '"' && json_string(key, NULL) == key + n) {
    json_buf_put(out, "", 0);
    json_string(key, out);
    return;
  }
  json_buf_put(out, key, n);
}

// Appends `p[0..n)` as a JSON string literal.
static void json_put_quoted(json_buf *b, const char *p, size_t n) {
  json_buf_byte(b, '"');
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)p[i];
    const char *esc = NULL;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\b': esc = "\\b"; break;
      case '\f': esc = "\\f"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\t': esc = "\\t"; break;
      default: break;
    }
    if (esc) {
      json_buf_put(b, esc, strlen(esc));
    } else if (c < 0x20) {
      char u[8];
      snprintf(u, sizeof u, "\\u%04x", c);
      json_buf_put(b, u, 6);
    } else {
      json_buf_byte(b, (char)c);
    }
  }
  json_buf_byte(b, '"');
}

KVOR_API char *kvor_json_parse(const char *text) { return sys_str(text); }

KVOR_API char *kvor_json_stringify(const char *text) { return sys_str(text); }

// A call of json_get or json_set: its operands, which the caller's frame keeps,
// and the text of its result, made in a safe region (it reads the operands
// and writes C heap blocks only, never the stack that a collection scans
// meanwhile), so that a collection runs beside the walk over a long text; the
// result becomes a managed string after the region.
typedef struct json_call {
  const char *text, *key, *value;
  json_buf *out;
} json_call;

static json_buf *json_out(void) {
  json_buf *out = (json_buf *)calloc(1, sizeof *out);
  if (!out) rt_fatal_line("kvor: out of memory em json\n");
  return out;
}

static char *json_finish(json_call *c) {
  char *result = sys_str_n(c->out->bytes ? c->out->bytes : "", c->out->len);
  free(c->out->bytes);
  free(c->out);
  return result;
}

static long json_get_run(void *ctx) {
  json_call *c = (json_call *)ctx;
  const char *s = c->text;
  json_buf_put(c->out, "", 0);
  if (!c->key || !*c->key) {
    json_buf_put(c->out, s, strlen(s));
    return 0;
  }
  json_buf name = {0};
  json_key_name(c->key, &name);
  json_members m;
  if (json_find_member(s, name.bytes, name.len, &m) && m.value) {
    if (*m.value == '"') json_string(m.value, c->out);
    else json_buf_put(c->out, m.value, (size_t)(m.value_end - m.value));
  }
  free(name.bytes);
  return 0;
}

KVOR_API char *kvor_json_get(const char *text, const char *key) {
  json_call c = {text ? text : "", key, NULL, json_out()};
  gc_blocking(json_get_run, &c);
  return json_finish(&c);
}

static long json_set_run(void *ctx) {
  json_call *c = (json_call *)ctx;
  const char *o = c->text, *key = c->key, *value = c->value;
  if (*json_blanks(o) == '\0') o = "{}";
  json_buf name = {0};
  json_key_name(key ? key : "", &name);
  json_members m;
  json_buf *out = c->out;
  json_buf_put(out, "", 0);
  if (!json_find_member(o, name.bytes, name.len, &m)) {
    free(name.bytes);
    json_buf_put(out, o, strlen(o));
    return 0;
  }
  // The value text goes in as it is when it is one JSON value, else as a string.
  json_buf v = {0};
  const char *vs = value ? json_blanks(value) : "\"\"";
  const char *ve = json_value(vs);
  if (ve && *json_blanks(ve) == '\0') {
    json_buf_put(&v, vs, (size_t)(ve - vs));
  } else {
    json_put_quoted(&v, value, strlen(value));
  }
  if (m.value) {
    json_buf_put(out, o, (size_t)(m.value - o));
    json_buf_put(out, v.bytes, v.len);
    json_buf_put(out, m.value_end, (size_t)(m.close + 1 - m.value_end));
  } else {
    const char *before = m.last_end ? m.last_end : m.open;
    json_buf_put(out, o, (size_t)(before - o));
    if (m.last_end) json_buf_byte(out, ',');
    json_put_quoted(out, name.bytes, name.len);
    json_buf_byte(out, ':');
    json_buf_put(out, v.bytes, v.len);
    json_buf_byte(out, '}');
  }
  free(v.bytes);
  free(name.bytes);
  return 0;
}

KVOR_API char *kvor_json_set(const char *object, const char *key, const char *value) {
  json_call c = {object ? object : "{}", key, value, json_out()};
  gc_blocking(json_set_run, &c);
  return json_finish(&c);
}
