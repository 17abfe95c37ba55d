// The ustar subset of package archives, over zlib's gz interface (see package_archive.h).
#include "pkg/package_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "foundation/files.h"

namespace kvor {

namespace {

// Packs files into a gzip'd ustar stream and unpacks such streams below a directory. Building lays
// out the whole tar in memory, header block, data and padding per file, then compresses it into a
// temporary file that is renamed. Unpacking inflates everything first, then walks the blocks by
// offset, checking each file or directory name before anything is created for it. Directories are
// opened one component at a time, relative to a handle on the target directory, so that a link on
// the way makes the open fail. Both directions share UstarHeader, which is copied to and from raw
// blocks.
constexpr size_t kBlock = 512;
// The size field has 12 bytes, 11 digits and a NUL, so the largest value is 8^11 - 1 = 8589934591.
constexpr uint64_t kMaxEntrySize = 077777777777ULL;  // 11 octal digits: just under 8 GiB

// The header block of one entry, field by field. Numbers are octal text ending in a NUL;
// names end in a NUL unless they fill their field.
struct UstarHeader {
    char name[100];
    char mode[8];
    char uid[8];
    char gid[8];
    char size[12];
    char mtime[12];
    char checksum[8];  // six octal digits, NUL, blank; summed as eight blanks
    char typeflag;     // '0' or NUL a file, '5' a directory
    char linkname[100];
    char magic[6];     // "ustar" and a NUL
    char version[2];   // "00"
    char uname[32];
    char gname[32];
    char devmajor[8];
    char devminor[8];
    char prefix[155];  // the path's directories when the name alone does not fit
    char padding[12];
};
// The struct is copied byte for byte to and from the archive, so padding added by a changed member
// would corrupt every header.
static_assert(sizeof(UstarHeader) == kBlock, "a ustar header fills one block");
static_assert(offsetof(UstarHeader, checksum) == 148 && offsetof(UstarHeader, magic) == 257 &&
                  offsetof(UstarHeader, prefix) == 345,
              "ustar field offsets");
constexpr size_t kNameField = sizeof(UstarHeader::name);
constexpr size_t kPrefixField = sizeof(UstarHeader::prefix);

// A width of 8 with the value 0644 gives "0000644" and a NUL. The value must fit in width - 1
// digits, since snprintf cuts off what is beyond the field.
void writeOctal(char* field, size_t width, uint64_t value) {
    // width - 1 digits, zero-padded, then a NUL.
    std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
}

// Splits `path` into ustar prefix and name; false when it does not fit.
bool splitPath(const std::string& path, std::string& prefix, std::string& name) {
    // Exactly 100 bytes still fit here: the name then fills its field and has no NUL, which
    // fieldText allows for when reading.
    if (path.size() <= kNameField) {
        prefix.clear();
        name = path;
        return true;
    }
    // Finds the last '/' at index 99 or below. The slash itself is not stored; the reader puts it
    // back between prefix and name. A 150-byte path cut at index 60 gives a prefix of 60 bytes and
    // a name of 89.
    size_t cut = path.rfind('/', kNameField - 1);
    if (cut == std::string::npos || cut > kPrefixField) return false;
    prefix = path.substr(0, cut);
    name = path.substr(cut + 1);
    // The name is empty when the path ends in the slash at the cut. With a cut at 99 at most and a
    // name of 99 at most, no path above 199 bytes can be split.
    return !name.empty() && name.size() <= kNameField - 1;
}

// Appends one 512-byte header for a regular file. Prefix and name are copied without a length
// check, so they must come from a splitPath call that returned true.
void appendHeader(std::string& tar, const std::string& prefix, const std::string& name, uint64_t size,
                  std::time_t now) {
    // Zeroing every byte ends short names with a NUL and leaves the link name, device numbers and
    // padding empty. It also makes the checksum independent of leftover memory.
    UstarHeader h{};
    std::memcpy(h.name, name.data(), name.size());
    writeOctal(h.mode, sizeof h.mode, 0644);
    writeOctal(h.uid, sizeof h.uid, 0);
    writeOctal(h.gid, sizeof h.gid, 0);
    writeOctal(h.size, sizeof h.size, size);
    writeOctal(h.mtime, sizeof h.mtime, static_cast<uint64_t>(now));
    h.typeflag = '0';
    // The size of 6 includes the literal's own NUL, which belongs to the magic, while the version
    // below is two digits without one.
    std::memcpy(h.magic, "ustar", sizeof h.magic);
    std::memcpy(h.version, "00", sizeof h.version);
    std::memcpy(h.uname, "kvor", 4);
    std::memcpy(h.gname, "kvor", 4);
    std::memcpy(h.prefix, prefix.data(), prefix.size());
    // The checksum covers its own field as eight blanks, so the blanks must be in place before the
    // sum and the digits written after it. All other fields must be final by now.
    std::memset(h.checksum, ' ', sizeof h.checksum);
    const auto* raw = reinterpret_cast<const unsigned char*>(&h);
    unsigned sum = 0;
    for (size_t i = 0; i < kBlock; ++i) sum += raw[i];
    // The sum is at most 512 * 255 = 130560, octal 377000, so six digits are always enough.
    std::snprintf(h.checksum, 7, "%06o", sum);
    h.checksum[6] = '\0';
    h.checksum[7] = ' ';
    tar.append(reinterpret_cast<const char*>(&h), kBlock);
}

void tarError(const char* what, const std::string& path) {
    std::fprintf(stderr, "kvor: tar: %s %s\n", what, path.c_str());
}

// Reads the size field: octal digits up to the first NUL or blank, other bytes skipped.
uint64_t readSize(const char (&field)[12]) {
    // "00000000017" gives 1 * 8 + 7 = 15. Even twelve digits stay below 8^12, so the sum cannot
    // overflow.
    uint64_t size = 0;
    for (char ch : field) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 0 || c == ' ') break;
        if (c >= '0' && c <= '7') size = size * 8 + (c - '0');
    }
    return size;
}

// The width comes from the array type, so a name that fills its field without a NUL is not read
// past its end.
template <size_t Width>
std::string fieldText(const char (&field)[Width]) {
    size_t n = 0;
    while (n < Width && field[n] != 0) ++n;
    return std::string(field, n);
}

// An entry name as it may be shown on a terminal: control bytes become '?'.
std::string printableName(const std::string& name) {
    std::string out = name;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return out;
}

// True when an entry name stays below the target directory.
bool confinedName(const std::string& name) { return checkPathPart("entrada", name).empty(); }

// Opens (creating as needed) the directory `components` below `rootFd`, never
// following a link; -1 on failure. The caller closes the result.
int openDirBelow(int rootFd, const std::vector<std::string>& components) {
    // Works on a duplicate, because the loop closes each descriptor once the next is open and the
    // caller's rootFd must stay open. With no components the duplicate itself is the result.
    int fd = ::dup(rootFd);
    for (const std::string& c : components) {
        if (fd < 0) return -1;
        // An existing entry is accepted here whatever its kind; the openat below then fails unless
        // it is a real directory.
        if (::mkdirat(fd, c.c_str(), 0777) != 0 && errno != EEXIST) {
            ::close(fd);
            return -1;
        }
        // O_NOFOLLOW guards only the last component of a path. Opening one component per call
        // extends it to the whole way down, which is why a component must not contain a '/'.
        int next = ::openat(fd, c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

// Splits at '/' and '\' and drops empty and "." parts: "a//./b\c" gives a, b, c. A ".." is kept,
// so names must pass confinedName first.
std::vector<std::string> componentsOf(const std::string& name) {
    std::vector<std::string> parts;
    size_t start = 0;
    // The bound includes name.size() so that the last part is taken too; start then becomes size +
    // 1 and ends the loop.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// A write may take fewer bytes than asked, so the loop moves on by the count returned until
// nothing is left. An empty file succeeds without a write.
bool writeAll(int fd, const unsigned char* data, uint64_t size) {
    while (size > 0) {
        size_t chunk = size > 65536 ? 65536 : static_cast<size_t>(size);
        ssize_t n = ::write(fd, data, chunk);
        // Interrupted by a signal before anything was written: the same piece is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<uint64_t>(n);
    }
    return true;
}

bool extractFile(int rootFd, const std::string& name, const unsigned char* data, uint64_t size) {
    std::vector<std::string> parts = componentsOf(name);
    // A name such as "./" has no component left and so no file to create.
    if (parts.empty()) return false;
    std::string leaf = parts.back();
    parts.pop_back();
    int dir = openDirBelow(rootFd, parts);
    if (dir < 0) return false;
    // A link at the leaf makes the open fail. An existing file is truncated, so of two entries
    // with the same name the later one wins. The mode is 0666 less the umask; the header's mode
    // field is not used.
    int fd = ::openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    ::close(dir);
    if (fd < 0) return false;
    bool ok = writeAll(fd, data, size);
    // Some write errors are reported only on close, so its result counts as well.
    if (::close(fd) != 0) ok = false;
    return ok;
}

// Prints the line of an extraction failure and keeps its text for the caller.
void extractError(std::string* why, const std::string& text) {
    std::fprintf(stderr, "kvor: %s\n", text.c_str());
    // Only the first text is kept, so a later, more general message cannot replace the actual
    // cause.
    if (why != nullptr && why->empty()) *why = text;
}

// Inflates the whole archive; false (after the gunzip line) on any error or past `maxBytes`.
bool gunzipWhole(const std::string& archivePath, int64_t maxBytes, std::string& out, std::string* why) {
    gzFile gz = gzopen(archivePath.c_str(), "rb");
    bool ok = gz != nullptr;
    if (ok) {
        std::vector<char> buf(65536);
        int n;
        while ((n = gzread(gz, buf.data(), static_cast<unsigned>(buf.size()))) > 0) {
            // Tested before the append, so `out` never grows past maxBytes however far a small
            // archive would inflate. Exactly maxBytes is still accepted.
            if (static_cast<int64_t>(out.size()) + n > maxBytes) {
                extractError(why, "gunzip: conteudo excede o limite de " + std::to_string(maxBytes) + " bytes");
                ok = false;
                break;
            }
            out.append(buf.data(), static_cast<size_t>(n));
        }
        // A cut stream ends with 0 too; only the error state tells. Plain (not gzip) data
        // is not an archive either.
        int err = Z_OK;
        gzerror(gz, &err);
        if (n < 0 || (err != Z_OK && err != Z_STREAM_END) || gzdirect(gz)) ok = false;
        if (gzclose(gz) != Z_OK) ok = false;
    }
    if (!ok && (why == nullptr || why->empty())) extractError(why, "gunzip falhou para " + archivePath);
    return ok;
}

}  // namespace

bool buildPackageArchive(const std::vector<ArchiveFile>& files, const std::string& archivePath) {
    std::string tar;
    // One time stamp serves all entries: the moment of packing, not the files' own modification
    // times.
    const std::time_t now = std::time(nullptr);
    for (const ArchiveFile& f : files) {
        std::string path = f.archivePath;
        for (char& c : path) {
            // Done before splitPath, which looks for '/' alone.
            if (c == '\\') c = '/';
        }
        std::string prefix, name;
        if (!splitPath(path, prefix, name)) {
            tarError("caminho não cabe no cabeçalho ustar:", path);
            return false;
        }
        struct stat st {};
        // Rejects directories and special files before they are read. stat follows links, so a
        // link to a regular file is packed as that file's content.
        if (::stat(f.diskPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            tarError("não foi possível ler", f.diskPath);
            return false;
        }
        if (static_cast<uint64_t>(st.st_size) > kMaxEntrySize) {
            tarError("arquivo grande demais (8 GiB ou mais):", f.diskPath);
            return false;
        }
        std::string bytes = readSourceFile(f.diskPath);
        // The file may have changed between stat and read; a size other than the one checked above
        // is refused.
        if (bytes.size() != static_cast<uint64_t>(st.st_size)) {
            tarError("não foi possível ler", f.diskPath);
            return false;
        }
        appendHeader(tar, prefix, name, bytes.size(), now);
        tar += bytes;
        // Fills the last block: 700 bytes need 512 - 188 = 324 more. The outer modulo turns 512
        // into 0 when the data already ends on a block boundary.
        tar.append((kBlock - bytes.size() % kBlock) % kBlock, '\0');
    }
    // Two zero blocks mark the end of a tar stream.
    tar.append(2 * kBlock, '\0');

    // The temporary file lies beside the target, so the rename stays within one file system. The 4
    // passed to mkstemps is the length of ".tmp", which follows the six characters it replaces.
    std::string temp = archivePath + ".XXXXXX.tmp";
    int fd = ::mkstemps(temp.data(), 4);
    if (fd < 0) return false;
    ::fchmod(fd, 0644);
    gzFile gz = gzdopen(fd, "wb9");
    bool ok = gz != nullptr;
    // After a successful gzdopen the descriptor belongs to gz and gzclose closes it; only on
    // failure must it be closed here.
    if (!ok) ::close(fd);
    // gzwrite takes an unsigned length: write in pieces.
    for (size_t done = 0; ok && done < tar.size();) {
        // Pieces of at most 2^30 bytes also fit the int that gzwrite returns, which the comparison
        // below relies on.
        unsigned chunk = static_cast<unsigned>(std::min<size_t>(tar.size() - done, size_t{1} << 30));
        if (gzwrite(gz, tar.data() + done, chunk) != static_cast<int>(chunk)) ok = false;
        done += chunk;
    }
    // Closing flushes the remaining compressed data, so it must come before the rename, and its
    // failure means the archive is incomplete.
    if (gz != nullptr && gzclose(gz) != Z_OK) ok = false;
    if (ok && std::rename(temp.c_str(), archivePath.c_str()) != 0) ok = false;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool extractPackageArchive(const std::string& archivePath, const std::string& targetDir, int64_t maxBytes,
                           std::string* why) {
    std::string data;
    // The whole stream is inflated before the target is touched, so a cut or oversized archive
    // leaves no files behind.
    if (!gunzipWhole(archivePath, maxBytes, data, why)) return false;
    makeDirs(targetDir);
    int root = ::open(targetDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        extractError(why, "tar: nao foi possivel criar " + targetDir);
        return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    const uint64_t total = data.size();
    uint64_t offset = 0;
    bool ok = true;
    // offset never exceeds total, so the subtraction cannot wrap. A rest shorter than one block
    // ends the walk without an error.
    while (ok && total - offset >= kBlock) {
        const unsigned char* block = bytes + offset;
        bool zero = true;
        for (size_t i = 0; i < kBlock && zero; ++i) zero = block[i] == 0;
        // The first zero block is taken as the end, and what follows it is ignored.
        if (zero) break;
        UstarHeader h;
        std::memcpy(&h, block, kBlock);
        std::string name = fieldText(h.name);
        std::string prefix = fieldText(h.prefix);
        if (!prefix.empty()) name = prefix + "/" + name;
        const uint64_t size = readSize(h.size);
        const uint64_t dataStart = offset + kBlock;
        // Compares with the bytes that remain instead of adding size to an offset, so a huge size
        // cannot overflow the test.
        if (size > total - dataStart) {
            extractError(why, "tar: dados alem do fim do arquivo na entrada '" + printableName(name) + "'");
            ok = false;
            break;
        }
        const char type = h.typeflag;
        // Entries of other types, links among them, are not created or reported; the offset just
        // moves past their data.
        if (type == '0' || type == '\0' || type == '5') {
            if (!confinedName(name)) {
                extractError(why, "tar: entrada '" + printableName(name) + "' recusada: sairia do diretório do pacote");
                ok = false;
                break;
            }
            bool created = true;
            if (type == '5') {
                int fd = openDirBelow(root, componentsOf(name));
                created = fd >= 0;
                if (fd >= 0) ::close(fd);
            } else {
                created = extractFile(root, name, bytes + dataStart, size);
            }
            if (!created) {
                extractError(why, "tar: nao foi possivel criar a entrada '" + printableName(name) + "' em " + targetDir);
                // No break is needed: the loop condition ends the walk once the offset is updated.
                ok = false;
            }
        }
        // Data fills whole blocks, so the size is rounded up: 700 gives 1211 / 512 = 2 blocks,
        // 1024 bytes, and 0 stays 0.
        offset = dataStart + (size + kBlock - 1) / kBlock * kBlock;
        // The padding after the last entry may be missing, which would put the offset past the end
        // and wrap the loop's subtraction.
        if (offset > total) offset = total;
    }
    ::close(root);
    return ok;
}

}  // namespace kvor
