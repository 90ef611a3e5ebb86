#pragma once
/// Process start: reads the command line and runs the program. Returns the process exit code.

namespace lib {

int run(int argc, char** argv);

}  // namespace lib
