/*
 * Moves bytes between files and a fixed buffer with plain system calls, retrying those that a
 * signal interrupts. The writer gathers data until the buffer is full and more arrives, or until
 * Close; its first error is kept and stops further writing. The reader refills only when the
 * unread bytes are too few for the request.
 */
#include "engine/buffer/BinaryFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/ZoErr.h"

namespace zolvo {

FileWriter::FileWriter(const std::filesystem::path& path) {
    // Allocated before the open, so a failed allocation neither leaks a descriptor nor truncates
    // the file.
    buffer = std::make_unique<uint8_t[]>(kBufferBytes);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw FILE_CREATE_FAILED;
}

FileWriter::~FileWriter() { Close(); }

bool FileWriter::Write(const void* data, size_t bytes) noexcept {
    if (Failed() || fd < 0) return false;
    accepted += bytes;
    const auto* from = static_cast<const uint8_t*>(data);
    // With 6 bytes of room left, a 10-byte write stores 6, flushes, then stores 4.
    while (bytes != 0) {
        if (buffered == kBufferBytes && !Flush()) return false;
        const size_t part = std::min(bytes, kBufferBytes - buffered);
        std::memcpy(buffer.get() + buffered, from, part);
        buffered += part;
        from += part;
        bytes -= part;
    }
    return true;
}

bool FileWriter::Flush() noexcept {
    size_t done = 0;
    while (done < buffered) {
        const ssize_t n = ::write(fd, buffer.get() + done, buffered - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing sets no errno, so ENOSPC stands in to make Failed() true.
            error = n < 0 ? errno : ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
        in_file += static_cast<uint64_t>(n);
    }
    buffered = 0;
    return true;
}

bool FileWriter::Close() noexcept {
    if (fd < 0) return !Failed();
    if (!Failed()) Flush();
    // An earlier error is kept, as it names the first cause.
    if (::close(fd) != 0 && !Failed()) error = errno;
    fd = -1;
    return !Failed();
}

FileReader::FileReader(const std::filesystem::path& path) {
    buffer = std::make_unique<uint8_t[]>(kBufferBytes);
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FILE_OPEN_FAILED;
}

FileReader::~FileReader() {
    if (fd >= 0) ::close(fd);
}

const uint8_t* FileReader::Next(size_t bytes) noexcept {
    if (bytes > kBufferBytes) return nullptr;
    if (end - begin < bytes) {
        // The rest of the buffer moves to the front, and whole reads fill up behind it.
        std::memmove(buffer.get(), buffer.get() + begin, end - begin);
        end -= begin;
        begin = 0;
        while (end < bytes && !at_end && error == 0) {
            const ssize_t n = ::read(fd, buffer.get() + end, kBufferBytes - end);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = errno;
            if (n == 0) at_end = true;
            if (n > 0) end += static_cast<size_t>(n);
        }
        // A short tail is dropped: with 10 bytes left, Next(16) returns null and those 10 are
        // gone.
        if (end < bytes) {
            begin = end = 0;
            return nullptr;
        }
    }
    const uint8_t* record = buffer.get() + begin;
    begin += bytes;
    return record;
}

}  // namespace zolvo
