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

std::string projectStampDigest(const Project& project, const Options& options,
                               const std::vector<std::string>& builtTaskOpts,
                               const std::vector<std::string>& loadedFiles) {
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
    for (const std::string& opts : builtTaskOpts) material += "opts " + std::to_string(opts.size()) + ":" + opts + "\n";
    for (const std::string& file : loadedFiles) {
        material += "file " + std::to_string(file.size()) + ":" + file + "\n" + sha256Hex(readSourceFile(file)) + "\n";
    }
    return sha256Hex(material);
}

bool writeProjectStamp(const Project& project, const Options& options, const std::vector<std::string>& builtTaskOpts,
                       const std::vector<std::string>& loadedFiles) {
    return writeProjectStamp(project, projectStampDigest(project, options, builtTaskOpts, loadedFiles), loadedFiles);
}

bool writeProjectStamp(const Project& project, const std::string& digest, const std::vector<std::string>& loadedFiles) {
    std::string line = digest;
    for (const std::string& file : loadedFiles) {
        if (file.find_first_of("\t\n") != std::string::npos) return false;
        line += "\t" + file;
    }
    const std::string path = projectStampPath(project);
    const std::string temporary = path + ".tmp";
    createDirectories(projectBuildDirectory(project));
    if (!writeFile(temporary, line + "\n")) return false;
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

// The time test: sources of every task whose condition holds must exist.
struct FreshnessCheck {
    bool ok = true;  // false: `error` names a missing source
    std::string error;
    bool outputNewer = false;  // the output exists and is not older than the project file and sources
};

FreshnessCheck checkOutputNewer(const Project& project, const TaskSelection& selection) {
    FreshnessCheck check;
    const int64_t outputTime = fileMTime(project.output);
    int64_t newest = fileMTime(project.path);
    for (std::size_t i = 0; i < project.tasks.size(); ++i) {
        if (!selection.conditionHolds[i]) continue;
        for (const std::string& source : project.tasks[i].sources) {
            const int64_t time = fileMTime(source);
            if (time < 0) {
                check.ok = false;
                check.error = formatMessage("cli_project_source_not_found", {source});
                return check;
            }
            if (time > newest) newest = time;
        }
    }
    check.outputNewer = outputTime >= 0 && outputTime >= newest;
    return check;
}

}  // namespace

UpToDateCheck checkProjectUpToDate(const Project& project, const TaskSelection& selection, const Options& options) {
    UpToDateCheck check;
    const FreshnessCheck fresh = checkOutputNewer(project, selection);
    if (!fresh.ok) {
        check.ok = false;
        check.error = fresh.error;
        return check;
    }
    check.upToDate = fresh.outputNewer && projectStampMatches(project, options, selection.builtOpts);
    return check;
}

}  // namespace kvor
