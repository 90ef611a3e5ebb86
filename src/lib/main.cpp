/*
 * Runs the program with default `ProgramSeams`; its result becomes the exit code.
 */
#include "lib/run.h"

int main(int argc, char** argv) { return lib::run(argc, argv); }
