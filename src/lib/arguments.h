#pragma once
/// The program's own command-line forms under the names the program's entry uses. They are read by the
/// session's launch commands too, so they live in the session module, below every command.

#include "session/launch_arguments.h"

namespace lib {

using session::arg_value;
using session::folder_argument;
using session::folder_from_arguments;
using session::FolderArgument;
using session::LaunchArguments;
using session::opened_by_plovik;

}  // namespace lib
