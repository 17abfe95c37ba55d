// The up-to-date test of a project build and its stamp.
#include "project/project_up_to_date.h"

#include <cstdint>
#include <cstdio>

#include "foundation/files.h"
#include "foundation/messages.h"
#include "foundation/sha256.h"
#include "driver/incremental_stamp.h"
#include "platform/fs.h"

namespace kvor {

std::string projectStampPath(const Project& project) { return projectBuildDirectory(project) + "/project.stamp"; }

// Lists are hashed in the order given, so the same files in another order give another digest.
// writeProjectStamp keeps that order in the stamp, from which projectStampMatches takes the files
// again.
std::string projectStampDigest(const Project& project, const Options& options,
                               const std::vector<std::string>& builtTaskOpts,
                               const std::vector<std::string>& loadedFiles) {
    // Starts from defaults and copies only the fields that should force a rebuild. A keepAsm set
    // on the command line, for one, stays out and leaves the digest unchanged. An option that
    // newly affects the output has to be added here.
    Options outputOptions;
    outputOptions.backend = options.backend;
    outputOptions.optLevel = options.optLevel;
    outputOptions.debug = options.debug;
    outputOptions.forceAst = options.forceAst;
    outputOptions.target = options.target;
    outputOptions.gccPath = options.gccPath;
    std::string material = std::string("kvorc ") + kKvorcVersion + "\n" + sha256Hex(project.text) + "\n";
    material += outputOptionsFingerprint(outputOptions);
    material += "os=" + options.targetOs + "\ntask=" + options.task + "\n";
    // The length marks where each text ends: "-O2" becomes "opts 3:-O2". Without it, a text
    // holding a newline could produce the same material as two separate entries.
    for (const std::string& opts : builtTaskOpts) material += "opts " + std::to_string(opts.size()) + ":" + opts + "\n";
    for (const std::string& file : loadedFiles) {
        material += "file " + std::to_string(file.size()) + ":" + file + "\n" + sha256Hex(readSourceFile(file)) + "\n";
    }
    return sha256Hex(material);
}

BuildStart markBuildStart(const Project& project) {
    // Goes first, so that a build which fails or is interrupted leaves no old stamp to match
    // later.
    removeFile(projectStampPath(project));
    const std::string mark = projectBuildDirectory(project) + "/project.started";
    createDirectories(projectBuildDirectory(project));
    BuildStart start;
    // If the mark cannot be written, timeNs stays -1, and changedSince then reports every file as
    // changed, so no stamp is written for this build.
    if (writeFile(mark, "")) start.timeNs = modificationTimeNs(mark);
    return start;
}

namespace {

// Whether `path` changed at or after `start` (a time of the same second counts, however
// fine the file system's times are), or cannot be read now.
bool changedSince(const std::string& path, const BuildStart& start) {
    const int64_t time = modificationTimeNs(path);
    // An equal time counts as changed, because the write may have come after the read. With a
    // start of 5000, a file time of 4999 is unchanged and 5000 is not.
    return start.timeNs < 0 || time < 0 || time >= start.timeNs;
}

}  // namespace

bool writeProjectStamp(const Project& project, const std::string& digest, const std::vector<std::string>& loadedFiles,
                       const BuildStart& start) {
    if (changedSince(project.path, start)) return false;
    std::string line = digest;
    for (const std::string& file : loadedFiles) {
        // The stamp is one line with tabs between its fields, so a path holding a tab or newline
        // could not be read back as one path.
        if (file.find_first_of("\t\n") != std::string::npos || changedSince(file, start)) return false;
        line += "\t" + file;
    }
    const std::string path = projectStampPath(project);
    const std::string temporary = path + ".tmp";
    createDirectories(projectBuildDirectory(project));
    if (!writeFile(temporary, line + "\n")) return false;
    // The temporary file sits beside the stamp, so the rename stays within one file system and
    // replaces the stamp in one step, and a reader never finds half a line.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        removeFile(temporary);
        return false;
    }
    return true;
}

bool projectStampMatches(const Project& project, const Options& options,
                         const std::vector<std::string>& builtTaskOpts) {
    std::optional<Stamp> stamp = readStamp(projectStampPath(project));
    if (!stamp) return false;
    return stamp->digest == projectStampDigest(project, options, builtTaskOpts, stamp->importedFiles);
}

namespace {

// The sources of every task whose condition holds must exist: "" when they do, else the
// error naming the first one missing.
std::string missingSource(const Project& project, const TaskSelection& selection) {
    // conditionHolds runs parallel to project.tasks, so one index serves both.
    for (std::size_t i = 0; i < project.tasks.size(); ++i) {
        if (!selection.conditionHolds[i]) continue;
        for (const std::string& source : project.tasks[i].sources) {
            if (fileMTime(source) < 0) return formatMessage("cli_project_source_not_found", {source});
        }
    }
    return "";
}

}  // namespace

UpToDateCheck checkProjectUpToDate(const Project& project, const TaskSelection& selection, const Options& options) {
    UpToDateCheck check;
    check.error = missingSource(project, selection);
    if (!check.error.empty()) {
        check.ok = false;
        return check;
    }
    // The output is tested first, so when it is missing the loaded files are not read and hashed
    // for nothing.
    check.upToDate = fileMTime(project.output) >= 0 && projectStampMatches(project, options, selection.builtOpts);
    return check;
}

}  // namespace kvor
