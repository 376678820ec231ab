// The SHA-256 of a finished clip, as the line sha256sum writes and checks
// ("<64 hex digits>  <name>"), read back from the clip's descriptor.
#pragma once

#include <string>

namespace mp4export {

// The line for the bytes of `fd` from its start, named `name`; empty, with errno set,
// when they cannot be read.
std::string ChecksumLine(int fd, const std::string& name);

} // namespace mp4export
