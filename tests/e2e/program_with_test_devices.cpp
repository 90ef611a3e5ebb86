// The program with gvfs's localtest:// mounts listed as portable devices, beside the phones, cameras and
// players the shipped program lists: a test machine has none of those plugged in, and a localtest mount goes
// through gvfsd as theirs do. Only the end-to-end tests of devices start this program.

#include <string>
#include <vector>

#include "lib/run.h"
#include "os/device_gio.h"
#include "program_seams.h"

int main(int argc, char** argv) {
  lib::ProgramSeams seams = e2e::window_test_seams();
  seams.device_schemes = os::portable_device_schemes();
  seams.device_schemes.push_back("localtest");
  return lib::run(argc, argv, seams);
}
