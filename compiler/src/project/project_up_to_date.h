// Whether a project build has anything to do, and the stamp that records what the last
// build covered. A project is up to date when its output exists and the stamp in
// build/project.stamp names exactly this kvorc, project text, output options, built task
// opts and the current text of every file the last build loaded. Times never decide:
// a file touched without a change leaves the project up to date, and any change of a
// text, whenever it was made, rebuilds.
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

// The start of a build that may write a stamp: the old stamp is removed (the output is
// about to change) and build/project.started records, in the file system's own clock,
// when the build began reading its sources.
struct BuildStart {
    int64_t timeNs = -1;  // the mark's modification time; -1 when it could not be made
};
BuildStart markBuildStart(const Project& project);

// Writes the stamp (temporary file, then rename) with the digest that projectStampDigest
// gave for these arguments. No stamp is written, and false returned, when the project
// file or a loaded file changed after `start` (the output may be built from a text the
// digest does not describe: the next build builds again) or it could not be written.
bool writeProjectStamp(const Project& project, const std::string& digest, const std::vector<std::string>& loadedFiles,
                       const BuildStart& start);

// True when the stamp names exactly this project, these options and task opts, and
// the current texts of the files it lists.
bool projectStampMatches(const Project& project, const Options& options,
                         const std::vector<std::string>& builtTaskOpts);

// The up-to-date test. `ok` false with `error` set when a source of a task whose condition
// holds (any task of the project, not only a selected one) is missing. `upToDate` when the
// output exists and the stamp matches the selection's built opts.
struct UpToDateCheck {
    bool ok = true;
    std::string error;
    bool upToDate = false;
};
UpToDateCheck checkProjectUpToDate(const Project& project, const TaskSelection& selection, const Options& options);

}  // namespace kvor
