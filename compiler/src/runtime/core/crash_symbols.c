/* The program function a faulting thread stood in, for the crash report: the debug
 * metadata's name while a debugger follows the thread, else the executable's own
 * symbol at the instruction pointer or at the innermost return address on the stack, with
 * the decorations of the two back ends taken off ("_kvor_down_1" and "down.1" both
 * read "down"). Runs inside the crash handler: the executable is read with open and
 * pread alone, the stack through process_vm_readv. */
#include "core.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

#define CRASH_SCAN_WORDS 8192
#define CRASH_SYMBOL_BATCH 64

static int crash_pread(int fd, void *out, size_t n, uint64_t at) {
    return pread(fd, out, n, (off_t)at) == (ssize_t)n;
}

/* What the lookup reads of the executable: its symbol table and the table's strings,
 * and where its code lies (offsets from the load base). */
typedef struct crash_image {
    Elf64_Shdr symtab;
    Elf64_Shdr strtab;
    uint64_t code_lo, code_hi;
    int fixed; /* not position-independent: symbols hold addresses, not offsets */
} crash_image;

/* 0 when the executable has no symbol table (a stripped program). */
static int crash_symbol_tables(int fd, crash_image *image) {
    Elf64_Shdr *symtab = &image->symtab, *strtab = &image->strtab;
    Elf64_Shdr section;
    int found = 0;
    Elf64_Ehdr eh;
    if (!crash_pread(fd, &eh, sizeof eh, 0) || memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
        eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_shentsize != sizeof(Elf64_Shdr))
        return 0;
    image->fixed = eh.e_type == ET_EXEC;
    image->code_lo = UINT64_MAX;
    image->code_hi = 0;
    for (unsigned i = 0; i < eh.e_shnum; i++) {
        if (!crash_pread(fd, &section, sizeof section, eh.e_shoff + (uint64_t)i * sizeof section)) return 0;
        if ((section.sh_flags & SHF_EXECINSTR) && section.sh_size) {
            if (section.sh_addr < image->code_lo) image->code_lo = section.sh_addr;
            if (section.sh_addr + section.sh_size > image->code_hi) image->code_hi = section.sh_addr + section.sh_size;
        }
        if (section.sh_type == SHT_SYMTAB && !found) {
            *symtab = section;
            found = symtab->sh_link < eh.e_shnum &&
                    crash_pread(fd, strtab, sizeof *strtab, eh.e_shoff + (uint64_t)symtab->sh_link * sizeof *strtab);
        }
    }
    return found && image->code_lo < image->code_hi;
}

/* The name of the code symbol at or below `offset` (an address less the load base):
 * the x64 generator's labels carry no size, so the nearest one below stands for
 * the function unless a sized one ends before `offset`. 0 when none holds it. */
static int crash_symbol_at(int fd, const Elf64_Shdr *symtab, const Elf64_Shdr *strtab, uint64_t offset,
                           char *out, size_t size) {
    Elf64_Sym batch[CRASH_SYMBOL_BATCH];
    Elf64_Sym best;
    memset(&best, 0, sizeof best);
    int found = 0;
    const uint64_t count = symtab->sh_size / sizeof(Elf64_Sym);
    for (uint64_t first = 0; first < count; first += CRASH_SYMBOL_BATCH) {
        const uint64_t n = count - first < CRASH_SYMBOL_BATCH ? count - first : CRASH_SYMBOL_BATCH;
        if (!crash_pread(fd, batch, n * sizeof(Elf64_Sym), symtab->sh_offset + first * sizeof(Elf64_Sym))) return 0;
        for (uint64_t i = 0; i < n; i++) {
            const Elf64_Sym *s = &batch[i];
            const int type = ELF64_ST_TYPE(s->st_info);
            if ((type != STT_FUNC && type != STT_NOTYPE) || s->st_shndx == SHN_UNDEF || s->st_shndx >= SHN_LORESERVE ||
                s->st_name == 0 || s->st_value == 0 || s->st_value > offset)
                continue;
            if (!found || s->st_value > best.st_value) best = *s, found = 1;
        }
    }
    if (!found || (best.st_size && offset >= best.st_value + best.st_size) || best.st_name >= strtab->sh_size)
        return 0;
    const ssize_t got = pread(fd, out, size - 1, (off_t)(strtab->sh_offset + best.st_name));
    if (got <= 0) return 0;
    out[got] = 0;
    return out[0] != 0;
}

static int crash_ends_with(const char *text, size_t len, const char *tail) {
    const size_t n = strlen(tail);
    return len >= n && memcmp(text + len - n, tail, n) == 0;
}

/* Cuts a trailing separator and decimal number (the arity) off text[0..len). */
static size_t crash_cut_arity(const char *text, size_t len, char separator) {
    size_t end = len;
    while (end > 0 && text[end - 1] >= '0' && text[end - 1] <= '9') end--;
    return end < len && end > 1 && text[end - 1] == separator ? end - 1 : 0;
}

/* The program's name of a symbol the back ends give a function, in place; 0 for
 * any other symbol (the runtime's, the C library's). */
int kvor_crash_program_name(char *symbol) {
    size_t len = strlen(symbol);
    const char *from = symbol;
    if (strcmp(symbol, "main") == 0) {
        memcpy(symbol, "Main", 5);
        return 1;
    }
    if (strncmp(symbol, "_kvor_", 6) == 0) {
        /* x64: _kvor_<module.><name>_<arity>, _kvor_<class>_<method>_<arity> */
        from += 6;
        len = crash_cut_arity(symbol, len, '_');
    } else {
        /* LLVM: <module.><name>.<arity>, method.<class>.<method>.<arity>, each with a
         * ".inl" twin; the C compiler's clones (".constprop.0", ".part.0") are not. */
        if (crash_ends_with(symbol, len, ".inl")) len -= 4;
        len = crash_cut_arity(symbol, len, '.');
        static const char *const clones[] = {".constprop", ".isra", ".part", ".cold", ".lto_priv", ".localalias"};
        for (size_t i = 0; len && i < sizeof clones / sizeof clones[0]; i++)
            if (strstr(symbol, clones[i])) len = 0;
        if (len && strncmp(symbol, "method.", 7) == 0) from += 7;
    }
    if (len == 0 || symbol + len <= from) return 0;
    /* The root module's classes are written without it. */
    if (strncmp(from, "main.", 5) == 0 && symbol + len > from + 5) from += 5;
    const size_t keep = (size_t)(symbol + len - from);
    memmove(symbol, from, keep);
    symbol[keep] = 0;
    return 1;
}

/* Reads bytes of our own memory without faulting. */
static int crash_peek(uintptr_t addr, void *out, size_t n) {
    struct iovec local = {out, n};
    struct iovec remote = {(void *)addr, n};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == (ssize_t)n;
}

/* Whether a call instruction ends just before `addr`: a direct call, or an indirect
 * one through a register or memory. */
static int crash_after_call(uintptr_t addr) {
    unsigned char b[8];
    if (!crash_peek(addr - 8, b, sizeof b)) return 0;
    return b[3] == 0xe8 || (b[6] == 0xff && ((b[7] & 0xf8) == 0xd0 || (b[7] & 0xf8) == 0x10)) ||
           (b[5] == 0xff && (b[6] & 0xf8) == 0x50) || (b[2] == 0xff && (b[3] == 0x15 || (b[3] & 0xf8) == 0x90));
}

/* The program's name of the function holding `pc`, when it is the program's code. */
static int crash_name_at(int fd, const crash_image *image, uintptr_t base, uintptr_t pc, char *out, size_t size) {
    if (pc < base) return 0;
    const uint64_t offset = pc - base;
    return offset >= image->code_lo && offset < image->code_hi &&
           crash_symbol_at(fd, &image->symtab, &image->strtab, offset, out, size) && kvor_crash_program_name(out);
}

int kvor_crash_function_name(uintptr_t rip, uintptr_t rsp, char *out, size_t size) {
    if (kvor_dbg_innermost_function) {
        const char *name = kvor_dbg_innermost_function();
        if (name && name[0]) {
            snprintf(out, size, "%s", name);
            return 1;
        }
    }
    /* The runtime is part of the executable: its base is the program's. */
    Dl_info dl;
    if (!dladdr((void *)kvor_crash_function_name, &dl) || !dl.dli_fbase) return 0;
    uintptr_t base = (uintptr_t)dl.dli_fbase;
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    crash_image image;
    int named = 0;
    if (crash_symbol_tables(fd, &image)) {
        if (image.fixed) base = 0;
        named = crash_name_at(fd, &image, base, rip, out, size);
        /* A fault in the runtime or the C library: the innermost return address into
         * the program's code names the program function that called them. */
        uintptr_t words[64];
        uintptr_t at = rsp & ~(uintptr_t)7;
        int started = 0;
        for (size_t scanned = 0; !named && scanned < CRASH_SCAN_WORDS; scanned += 64, at += sizeof words) {
            if (!crash_peek(at, words, sizeof words)) {
                /* The stack pointer may stand in the guard page already: the stack
                 * begins at the next page. */
                if (started) break;
                at = ((at + 4096) & ~(uintptr_t)4095) - sizeof words;
                continue;
            }
            started = 1;
            for (size_t i = 0; !named && i < 64; i++) {
                const uintptr_t w = words[i];
                named = w - base >= image.code_lo && w - base < image.code_hi && crash_after_call(w) &&
                        crash_name_at(fd, &image, base, w, out, size);
            }
        }
    }
    close(fd);
    return named;
}
