#pragma once
// libjpeg reports a fatal error by calling `error_exit`, which must not return: here it keeps the
// library's message and jumps back to the caller's setjmp on `jump`. Warnings are dropped.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace picture::picture_internal {

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

inline void jpeg_fail(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

inline void jpeg_quiet(j_common_ptr, int) {}

/// The error manager for a compress or decompress state: fatal errors jump to `error.jump`.
inline jpeg_error_mgr* jpeg_errors_into(JpegError& error) {
  jpeg_error_mgr* manager = jpeg_std_error(&error.manager);
  manager->error_exit = jpeg_fail;
  manager->emit_message = jpeg_quiet;
  return manager;
}

}  // namespace picture::picture_internal
