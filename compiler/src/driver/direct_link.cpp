// The single program's assemble and link steps run without gcc's driver.
#include "driver/direct_link.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

#include "driver/gcc_tool_lines.h"
#include "driver/gcc_tool_lines_store.h"
#include "driver/tool_environment.h"
#include "foundation/files.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace kvor {

namespace {

bool endsWith(const std::string& text, const char* tail) {
    const std::string suffix = tail;
    return text.size() > suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// An empty object file of this run's own in the temporary directory (TMPDIR, else
// /tmp), where gcc's driver put the object it assembled; removed when this ends.
class TemporaryObject {
public:
    TemporaryObject() {
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = joinPath(dir != nullptr && *dir != '\0' ? dir : "/tmp", "kvorc-XXXXXX.o");
        const int fd = ::mkstemps(pattern.data(), 2);
        if (fd < 0) return;
        ::close(fd);
        path_ = std::move(pattern);
    }
    ~TemporaryObject() {
        if (!path_.empty()) removeFile(path_);
    }
    TemporaryObject(const TemporaryObject&) = delete;
    TemporaryObject& operator=(const TemporaryObject&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The linker run for `link`; false when there is no direct line or it could not start.
bool runLinker(const GccToolLines& lines, const GccLink& link, int& status) {
    const std::vector<std::string> command = directLinkCommand(lines, link);
    if (command.empty()) return false;
    status = runCommand(command, toolEnvironment());
    return status != kStatusNotStarted;
}

}  // namespace

bool linkWithoutDriver(const GccLink& link, int& status) {
    if (link.inputs.size() != 1 || link.runtime.empty() || endsWith(link.runtime, ".c") ||
        !extraLinkFlags(link.libraries).empty()) {
        return false;  // gcc alone does these links (the probe is not worth asking for)
    }
    const GccToolLines lines = storedGccToolLines(link.gcc, link.linker, dirName(link.runtime));
    if (lines.link.empty()) return false;
    const std::string& input = link.inputs.front();
    if (!endsWith(input, ".s")) return runLinker(lines, link, status);

    const TemporaryObject object;
    if (object.path().empty()) return false;
    const std::vector<std::string> assemble = directAssembleCommand(lines, input, object.path());
    if (assemble.empty()) return false;
    status = runCommand(assemble, toolEnvironment());
    if (status == kStatusNotStarted) return false;
    if (status != 0) return true;
    GccLink objectLink = link;
    objectLink.inputs = {object.path()};
    return runLinker(lines, objectLink, status);
}

}  // namespace kvor
