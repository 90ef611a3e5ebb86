#pragma once
/// The archive readers hand member bytes to their callers through the location interface's chunk stream
/// (vfs/chunk_stream.h), under the names they read it by.

#include "vfs/chunk_stream.h"

namespace archive_formats::formats {

using vfs::ChunkMessage;
using vfs::ChunkSender;
using vfs::ChunkStream;
using vfs::kCancelPoll;
using vfs::kChunkQueue;
using vfs::kChunkSize;
using vfs::kReadStep;
using vfs::pump_member;
using vfs::pump_pushed_member;
using vfs::spawn_member_reader;
using vfs::spawn_pushed_member_reader;

}  // namespace archive_formats::formats
