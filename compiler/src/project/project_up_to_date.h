// Whether a project build has anything to do, and the stamp that records what the last
// build covered. A project is up to date when its output is not older than the project
// file and the sources of every task whose condition holds, and the stamp in
// build/project.stamp names exactly this kvorc, project text, output options, built task
// opts and the current text of every file the last build loaded.
#pragma once

#include <string>
#include <vector>

#include "driver/options.h"
#include "project/project_file.h"
#include "project/task_selection.h"

namespace kvor {

// <project directory>/build/project.stamp
std::string projectStampPath(const Project& project);

// The digest of a build: kvorc version, project text, the options that change the
// output, each built task's opts, and each loaded file's path and current text.
std::string projectStampDigest(const Project& project, const Options& options,
                               const std::vector<std::string>& builtTaskOpts,
                               const std::vector<std::string>& loadedFiles);

// Writes the stamp (temporary file, then rename). False when it could not be written.
bool writeProjectStamp(const Project& project, const Options& options, const std::vector<std::string>& builtTaskOpts,
                       const std::vector<std::string>& loadedFiles);
// The same with the digest that projectStampDigest gave for these arguments.
bool writeProjectStamp(const Project& project, const std::string& digest, const std::vector<std::string>& loadedFiles);

// True when the stamp names exactly this project, these options and task opts, and
// the current texts of the files it lists.
bool projectStampMatches(const Project& project, const Options& options,
                         const std::vector<std::string>& builtTaskOpts);

// The up-to-date test. `ok` false with `error` set when a source of a task whose condition
// holds (any task of the project, not only a selected one) is missing. `upToDate` when the
// output exists and is not older than the project file and those sources, and the stamp
// matches the selection's built opts. Times are whole seconds: a build that ends in the
// second its sources were written leaves an output of the same time, which counts, since
// the stamp's digest of every source's text, not the time, tells an edit made within that
// second.
struct UpToDateCheck {
    bool ok = true;
    std::string error;
    bool upToDate = false;
};
UpToDateCheck checkProjectUpToDate(const Project& project, const TaskSelection& selection, const Options& options);

}  // namespace kvor
