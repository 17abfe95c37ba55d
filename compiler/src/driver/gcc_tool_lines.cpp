// The assembler and linker lines of a build, read from gcc's -### report.
#include "driver/gcc_tool_lines.h"

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <string_view>
#include <utility>

#include <poll.h>
#include <unistd.h>

#include "driver/runtime_sources.h"
#include "foundation/files.h"
#include "platform/child_process.h"
#include "platform/process.h"

namespace kvor {

namespace {

// Names that stand for the real files in the probes; gcc reads no file in a -### run.
constexpr const char* kProbeAssembly = "kvor-probe-input.s";
constexpr const char* kProbeAssembled = "kvor-probe-output.o";
constexpr const char* kProbeObject = "kvor-probe-input.o";
constexpr const char* kProbeExecutable = "kvor-probe-output";

// The single command line of a -### report (the lines that begin with a blank), split;
// empty when the report holds none or more than one.
std::vector<std::string> onlyCommandOf(const std::string& report) {
    std::vector<std::string> command;
    std::istringstream lines(report);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] != ' ') continue;
        ++count;
        command = splitDriverLine(line);
    }
    return count == 1 ? command : std::vector<std::string>{};
}

// True when `word` occurs exactly once in `words`.
bool occursOnce(const std::vector<std::string>& words, const std::string& word) {
    return std::count(words.begin(), words.end(), word) == 1;
}

// `words` with each placeholder (a key of `replacements`) replaced by its words, in one
// pass, so that a real path never meets a second replacement.
std::vector<std::string> substitute(const std::vector<std::string>& words,
                                    const std::vector<std::pair<std::string, std::vector<std::string>>>& replacements) {
    std::vector<std::string> result;
    for (const std::string& word : words) {
        auto match = std::find_if(replacements.begin(), replacements.end(),
                                  [&word](const auto& replacement) { return replacement.first == word; });
        if (match == replacements.end()) {
            result.push_back(word);
        } else {
            result.insert(result.end(), match->second.begin(), match->second.end());
        }
    }
    return result;
}

// The program collect2 starts for `name`: the first in the report's COMPILER_PATH (gcc's
// own directories), then the first on PATH; "" when there is none.
std::string linkerProgram(const std::string& linkReport, const std::string& name) {
    std::istringstream lines(linkReport);
    constexpr std::string_view kCompilerPath = "COMPILER_PATH=";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(kCompilerPath, 0) != 0) continue;
        std::istringstream dirs(line.substr(kCompilerPath.size()));
        for (std::string dir; std::getline(dirs, dir, ':');) {
            if (dir.empty()) continue;
            const std::string path = dir + (dir.back() == '/' ? "" : "/") + name;
            if (::access(path.c_str(), X_OK) == 0 && fileExists(path)) return path;
        }
    }
    return findOnPath(name);
}

// One gcc -### run, started at construction; report() waits for it and returns what it
// wrote (standard output, then standard error), or "" when it failed. A run that cannot
// be started beside others goes through runCaptureAll when its report is asked for.
class ProbeRun {
public:
    explicit ProbeRun(std::vector<std::string> argv) : argv_(std::move(argv)) {
        std::vector<std::string> spawned = argv_;
        if (spawned[0].find('/') == std::string::npos) spawned[0] = findOnPath(spawned[0]);
        std::string error;
        started_ = !spawned[0].empty() && child_.start(spawned, environmentWith({}), error);
        if (started_) ::close(child_.takeStdin());
    }

    std::string report() {
        std::string out;
        if (!started_) return runCaptureAll(argv_, out) == 0 ? out : std::string();
        std::string err;
        pollfd fds[2] = {{child_.takeStdout(), POLLIN, 0}, {child_.takeStderr(), POLLIN, 0}};
        std::string* texts[2] = {&out, &err};
        char buffer[4096];
        while (fds[0].fd >= 0 || fds[1].fd >= 0) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    texts[i]->append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;  // poll skips a negative descriptor
                }
            }
        }
        for (const pollfd& fd : fds) {
            if (fd.fd >= 0) ::close(fd.fd);
        }
        return child_.reap() == 0 ? out + err : std::string();
    }

private:
    std::vector<std::string> argv_;
    ChildProcess child_;
    bool started_ = false;
};

}  // namespace

std::vector<std::string> splitDriverLine(const std::string& line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        std::string word;
        if (line[i] == '"') {
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) ++i;
                word += line[i];
            }
            ++i;  // the closing quote
        } else {
            for (; i < line.size() && line[i] != ' '; ++i) word += line[i];
        }
        words.push_back(word);
    }
    return words;
}

GccToolLines toolLinesFromReports(const std::string& assembleReport, const std::string& linkReport,
                                  const std::string& linkerPath) {
    GccToolLines lines;
    std::vector<std::string> assemble = onlyCommandOf(assembleReport);
    if (!assemble.empty() && occursOnce(assemble, kProbeAssembly) && occursOnce(assemble, kProbeAssembled)) {
        lines.assemble = std::move(assemble);
    }
    // collect2 takes the linker's arguments plus its own -fuse-ld choice; with plugins
    // or link-time optimisation it does more than start the linker, so it stays.
    std::vector<std::string> link = onlyCommandOf(linkReport);
    if (link.empty() || linkerPath.empty() || !occursOnce(link, kProbeObject) ||
        !occursOnce(link, kProbeExecutable)) {
        return lines;
    }
    std::vector<std::string> direct = {linkerPath};
    for (std::size_t i = 1; i < link.size(); ++i) {
        const std::string& word = link[i];
        if (word.rfind("-plugin", 0) == 0 || word.rfind("-flto", 0) == 0) return lines;
        if (word.rfind("-fuse-ld=", 0) == 0) continue;
        direct.push_back(word);
    }
    lines.link = std::move(direct);
    return lines;
}

GccToolLines probeGccToolLines(const std::string& gcc, const std::string& linker,
                               const std::function<void()>& meanwhile) {
    std::vector<std::string> linkProbe = {gcc, "-O2", "-fno-use-linker-plugin"};
    if (!linker.empty()) linkProbe.push_back("-fuse-ld=" + linker);
    linkProbe.insert(linkProbe.end(), {"-###", "-o", kProbeExecutable, kProbeObject});
    // The two runs go side by side, and `meanwhile` runs while they do: the lines are
    // wanted as soon as the first task assembles, which can come before two gcc starts
    // one after the other are over. No second thread: a thread that ends early would
    // leave its empty malloc heap to the next task's worker.
    ProbeRun assemble({gcc, "-###", "-c", kProbeAssembly, "-o", kProbeAssembled});
    ProbeRun link(linkProbe);
    if (meanwhile) meanwhile();
    const std::string assembleReport = assemble.report();
    const std::string linkReport = link.report();
    const std::string linkerPath = linkerProgram(linkReport, linker.empty() ? "ld" : "ld." + linker);
    GccToolLines lines = toolLinesFromReports(assembleReport, linkReport, linkerPath);
    // An assembler named without a directory is looked up here once, instead of by every
    // start trying each directory of PATH in turn.
    if (!lines.assemble.empty() && lines.assemble[0].find('/') == std::string::npos) {
        if (std::string path = findOnPath(lines.assemble[0]); !path.empty()) lines.assemble[0] = std::move(path);
    }
    return lines;
}

std::vector<std::string> directAssembleCommand(const GccToolLines& lines, const std::string& assembly,
                                               const std::string& object) {
    if (lines.assemble.empty()) return {};
    return substitute(lines.assemble, {{kProbeAssembly, {assembly}}, {kProbeAssembled, {object}}});
}

std::vector<std::string> directLinkCommand(const GccToolLines& lines, const GccLink& link) {
    if (lines.link.empty()) return {};
    const bool runtimeIsSource =
        link.runtime.size() > 2 && link.runtime.compare(link.runtime.size() - 2, 2, ".c") == 0;
    // gcc puts library directories of its caller before its own, which the words put in
    // place of the probe's object cannot do.
    if (runtimeIsSource || !extraLinkFlags(link.libraries).empty()) return {};
    // What gcc would pass on in place of the probe's one object, in gcc's order.
    std::vector<std::string> inputs = link.inputs;
    if (!link.runtime.empty()) inputs.push_back(link.runtime);
    for (const std::string& library : systemLinkLibraries()) inputs.push_back(library);
    for (const std::string& library : link.libraries) inputs.push_back("-l" + library);
    return substitute(lines.link, {{kProbeObject, inputs}, {kProbeExecutable, {link.executable}}});
}

std::string upToDateX64Runtime(const std::string& gcc) {
    const std::string root = locateRuntimeSource();
    if (root.empty()) return "";
    std::string object = runtimeObjectPath(root, RuntimeFlavour::MicrosoftX64);
    return runtimeObjectIsStale(gcc, root, object) ? "" : object;
}

GccToolProbe::GccToolProbe(const std::string& gcc, const std::string& linker)
    : result_(promise_.get_future().share()), thread_([this, gcc, linker] {
          GccToolLines lines;
          try {
              std::string runtime;
              lines = probeGccToolLines(gcc, linker, [&gcc, &runtime] {
                  try {
                      runtime = upToDateX64Runtime(gcc);
                  } catch (...) {
                      runtime.clear();  // the link prepares the runtime itself
                  }
              });
              lines.x64Runtime = std::move(runtime);
          } catch (...) {
              lines = GccToolLines{};  // every step then goes through gcc
          }
          promise_.set_value(std::move(lines));
          std::unique_lock<std::mutex> lock(mutex_);
          released_.wait(lock, [this] { return release_; });
      }) {}

GccToolProbe::~GccToolProbe() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        release_ = true;
    }
    released_.notify_one();
    thread_.join();
}

const GccToolLines& GccToolProbe::lines() const { return result_.get(); }

}  // namespace kvor
