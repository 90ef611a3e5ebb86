#pragma once
/// The seams every program that the window tests start shares. The shipped program reads no Google address
/// from its environment; a window test of Google Drive sets these variables, and the test program points
/// the Drive location at the fake Google peer they name:
/// PLOVIK_GOOGLE_AUTH_URL, PLOVIK_GOOGLE_TOKEN_URL, PLOVIK_GOOGLE_REVOKE_URL, PLOVIK_GOOGLE_DRIVE_API_URL and
/// PLOVIK_GOOGLE_UPLOAD_URL, each replacing one of Google's addresses when it is set and not empty.

#include "lib/run.h"

namespace e2e {

/// The seams with the Drive addresses the variables above name; none set keeps Google's own addresses.
lib::ProgramSeams window_test_seams();

}  // namespace e2e
