// The program as the window tests start it: the shipped program with the seams every window test program
// shares (the Drive addresses of the fake Google peer, when a test names them).

#include "lib/run.h"
#include "program_seams.h"

int main(int argc, char** argv) { return lib::run(argc, argv, e2e::window_test_seams()); }
