#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace image {

// Takes bytes as they are made; may throw, and the producer then stops with that exception.
using ByteSink = std::function<void(const std::uint8_t* data, std::size_t size)>;
// Makes the bytes of a file and hands them to the sink, in order.
using ByteProducer = std::function<void(const ByteSink& sink)>;

// Writes the bytes to path. A regular file (or a new one) is written through a temporary file
// in the same folder that is then renamed over the target (on Windows: ReplaceFileW, or
// MoveFileExW with write-through for a new file), so a failure leaves any previous
// file as it was and no temporary behind; links are followed and kept, ".." after a link too
// (as the system follows it, not by shortening the name). A device, FIFO or
// socket (or a link to one) is written in place, as a shell redirection would, never replaced.
// A dangling link or a link loop is refused. Throws FCreateError or WriteError.
void writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes);
// As above, for bytes made while they are written: a file too large to hold in memory.
void writeFileAtomically(const std::string& path, const ByteProducer& produce);

// Where a write to path lands, named as the system resolves it: its folder with links and ".."
// followed as the kernel follows them (not by shortening the name), and the name itself, when
// it exists, followed to what it names. Two outputs are the same file when these agree.
// Answers nothing when the folder cannot be resolved.
std::optional<std::string> resolvedOutputPath(const std::string& path);

// Writes the bytes to standard output. Throws WriteError.
void writeToStandardOutput(const std::vector<std::uint8_t>& bytes);
// As above, for bytes made while they are written.
void writeToStandardOutput(const ByteProducer& produce);

// Writes all the bytes to an open file descriptor, retrying short and interrupted writes.
// Answers 0, or the errno of the write that failed.
int writeAll(int fd, const std::uint8_t* data, std::size_t size);

// Makes writes fail with an error instead of ending the process when a file-size limit is hit
// (SIGXFSZ), and has a stop request (SIGINT and SIGTERM; Ctrl+C, Ctrl+Break or a closed console
// on Windows) remove the temporary files of unfinished writes before the process ends as the
// request would end it. Signals that the caller's parent set to be ignored stay ignored. Call
// once, early in main.
void installWriteSignalHandlers();

// The system's description of an errno value, safe on any thread.
std::string systemMessage(int error);

} // namespace image
