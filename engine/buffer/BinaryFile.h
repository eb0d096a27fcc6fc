#pragma once
// Buffered binary files for the save files: a writer that knows how many bytes really reached
// the file when a write fails, and a reader that hands out whole records straight from its
// buffer and tells the end of the file from a read error. One thread uses each.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace zolvo {

class FileWriter {
public:
    static constexpr size_t kBufferBytes = size_t{1} << 20;

    // Creates `path`, or truncates the file there; the bare FILE_CREATE_FAILED when it cannot.
    explicit FileWriter(const std::filesystem::path& path);
    ~FileWriter();  // closes; a failure is only reported by Close
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Appends `bytes` bytes; false once the file has failed to take what it was given.
    bool Write(const void* data, size_t bytes) noexcept;
    // Writes out what is buffered and closes; false when anything failed.
    bool Close() noexcept;

    bool Failed() const { return error != 0; }
    // Bytes handed to Write, and bytes known to be in the file.
    uint64_t Position() const { return accepted; }
    uint64_t BytesInFile() const { return in_file; }

private:
    bool Flush() noexcept;

    int fd = -1;
    int error = 0;  // errno of the first failure
    std::unique_ptr<uint8_t[]> buffer;
    size_t buffered = 0;
    uint64_t accepted = 0;
    uint64_t in_file = 0;
};

class FileReader {
public:
    static constexpr size_t kBufferBytes = size_t{1} << 20;

    // Opens `path` for reading; the bare FILE_OPEN_FAILED when it cannot.
    explicit FileReader(const std::filesystem::path& path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // The next `bytes` bytes of the file (at most kBufferBytes), valid until the next call;
    // null when fewer are left (they are consumed) or a read failed (Error() then says why).
    const uint8_t* Next(size_t bytes) noexcept;
    int Error() const { return error; }

private:
    int fd = -1;
    int error = 0;
    bool at_end = false;
    std::unique_ptr<uint8_t[]> buffer;
    size_t begin = 0;  // unread bytes are buffer[begin, end)
    size_t end = 0;
};

}  // namespace zolvo
