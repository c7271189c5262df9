// The program: its application object, handlers and start-up sequence wired
// to the program's own collaborators.
#pragma once

#include <filesystem>
#include <string>

#include "qt/app/startup.h"

namespace qv {

// The legacy settings file and the gun map live in the user's folders, never
// in the folder the program was started from: the first of the per-user
// config folders, then the data folders, that holds `name`; else the place it
// would have in the per-user config folder.
std::filesystem::path side_file(const std::string& name);
// Points the settings store and the gun map reader at their side files.
// Never throws.
void locate_side_files();

// The program's own collaborators of the start-up sequence.
StartupServices program_startup_services();

// Steps 1 to 20 and the exit status: 0 without a project, the event loop's
// status, or 1 after an error that ended the start-up (reported on the error
// stream).
int run_program(int argc, char** argv);

}  // namespace qv
