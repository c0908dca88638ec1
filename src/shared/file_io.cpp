#include "shared/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "shared/messages.hpp"

namespace crop {

namespace {

bool HasNul(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
}

// The name under which /proc shows the open file `fd`.
std::string ProcFdPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// `length` random letters and digits.
std::string RandomSuffix(std::random_device& device, std::size_t length) {
    constexpr std::string_view Characters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uniform_int_distribution<std::size_t> pick(0, Characters.size() - 1);
    std::string suffix;
    for (std::size_t i = 0; i < length; ++i) {
        suffix += Characters[pick(device)];
    }
    return suffix;
}

// Called on big-endian hosts only.
[[maybe_unused]] void SwapBytes(std::span<float> values) {
    for (float& value : values) {
        value = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<uint32_t>(value)));
    }
}

}  // namespace

int64_t CheckedProduct(std::string_view what, std::initializer_list<int64_t> factors) {
    int64_t product = 1;
    for (const int64_t factor : factors) {
        if (factor < 0 || __builtin_mul_overflow(product, factor, &product)) {
            throw FatalError("size of", std::string(what), "exceeds the 64-bit range");
        }
    }
    return product;
}

std::optional<InputFile> InputFile::OpenExisting(std::string_view path) {
    if (HasNul(path) || path.empty()) {
        return std::nullopt;
    }
    std::string name(path);
    // Non-blocking, so that a FIFO without a writer is refused instead of
    // waited on; the type is known only once the file is open.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return InputFile(fd, std::move(name));
}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

InputFile::~InputFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void InputFile::ReadRecord(int64_t record, std::span<float> dest) const {
    ReadRecordPart(record, static_cast<int64_t>(dest.size()), 0, dest);
}

void InputFile::ReadRecordPart(int64_t record, int64_t recordValues, int64_t firstValue,
                               std::span<float> dest) const {
    const int64_t length = CheckedProduct(path_, {static_cast<int64_t>(dest.size()), 4});
    int64_t offset = 0;
    if (__builtin_add_overflow(CheckedProduct(path_, {record - 1, recordValues, 4}),
                               CheckedProduct(path_, {firstValue, 4}), &offset)) {
        throw FatalError("size of", path_, "exceeds the 64-bit range");
    }
    auto* bytes = reinterpret_cast<char*>(dest.data());
    int64_t done = 0;
    // One positioned read of the whole part; the loop only resumes a read
    // that the kernel split.
    while (done < length) {
        const ssize_t got = ::pread(fd_, bytes + done, static_cast<std::size_t>(length - done),
                                    static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowSystemError("read of record " + std::to_string(record) + " from", path_, errno);
        }
        if (got == 0) {
            throw FatalError("read of record " + std::to_string(record) + " from", path_,
                             "the file ends before the end of the record");
        }
        done += got;
    }
    if constexpr (std::endian::native == std::endian::big) {
        SwapBytes(dest);
    }
}

int64_t InputFile::Size() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        ThrowSystemError("size of", path_, errno);
    }
    return static_cast<int64_t>(info.st_size);
}

void InputFile::Close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) {
        ThrowSystemError("close of", path_, errno);
    }
}

bool EntryExists(std::string_view path) {
    if (HasNul(path)) {
        return false;
    }
    struct stat info {};
    return ::lstat(std::string(path).c_str(), &info) == 0;
}

std::optional<OutputFile> OutputFile::CreateNew(std::string_view path, Staging staging) {
    if (HasNul(path) || path.empty()) {
        errno = path.empty() ? ENOENT : EINVAL;
        return std::nullopt;
    }
    // An existing output costs no write: the name is checked first, and again
    // by the link at Close.
    if (EntryExists(path)) {
        errno = EEXIST;
        return std::nullopt;
    }
    std::string name(path);
    const std::size_t slash = name.rfind('/');
    const std::string prefix = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    const std::string base = name.substr(prefix.size());
    if (base.empty()) {
        errno = EISDIR;
        return std::nullopt;
    }
    if (staging == Staging::Unnamed) {
        const std::string directory = prefix.empty() ? "." : prefix;
        const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        // Close links the file through /proc, which must be there.
        if (fd >= 0 && ::access(ProcFdPath(fd).c_str(), F_OK) == 0) {
            return OutputFile(fd, std::move(name), {});
        }
        // Any refusal tries the hidden name, whose own open then tells what
        // stands in the way (a missing directory, no permission).
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // A leading dot hides the name; the base is shortened so that the name
    // stays within the usual 255-byte limit of one path component.
    constexpr std::size_t SuffixLength = 8;
    const std::string hidden =
        prefix + '.' + base.substr(0, std::min(base.size(), std::size_t{255 - 2 - SuffixLength})) +
        '.';
    std::random_device device;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string staged = hidden + RandomSuffix(device, SuffixLength);
        const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return OutputFile(fd, std::move(name), std::move(staged));
        }
        if (errno != EEXIST) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      staged_(std::move(other.staged_)) {
    other.staged_.clear();
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        Discard();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        staged_ = std::move(other.staged_);
        other.staged_.clear();
    }
    return *this;
}

OutputFile::~OutputFile() {
    Discard();
}

void OutputFile::Discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!staged_.empty()) {
        ::unlink(staged_.c_str());
        staged_.clear();
    }
}

void OutputFile::Fail(const char* operation, int err) {
    // A half-written output never gets its name, so a rerun never keeps it;
    // whatever holds the final name meanwhile is not ours to remove.
    Discard();
    ThrowSystemError(operation, path_, err);
}

void OutputFile::Write(std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            Fail("write of", errno);
        }
        if (put == 0) {
            Fail("write of", EIO);
        }
        done += static_cast<std::size_t>(put);
    }
}

void OutputFile::WriteFloats(std::span<const float> values) {
    if constexpr (std::endian::native == std::endian::little) {
        Write(std::string_view(reinterpret_cast<const char*>(values.data()), values.size_bytes()));
    } else {
        std::vector<float> swapped(values.begin(), values.end());
        SwapBytes(swapped);
        Write(std::string_view(reinterpret_cast<const char*>(swapped.data()),
                               swapped.size() * sizeof(float)));
    }
}

int OutputFile::Link() {
    if (staged_.empty()) {
        // Through /proc with AT_SYMLINK_FOLLOW, which needs no privilege;
        // AT_EMPTY_PATH would need one that ordinary users lack.
        return ::linkat(AT_FDCWD, ProcFdPath(fd_).c_str(), AT_FDCWD, path_.c_str(),
                        AT_SYMLINK_FOLLOW) == 0
                   ? 0
                   : errno;
    }
    if (::link(staged_.c_str(), path_.c_str()) == 0) {
        return 0;
    }
    if (errno != EPERM) {
        return errno;
    }
    // A file system without hard links renames instead, never over an entry.
    if (::renameat2(AT_FDCWD, staged_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) == 0) {
        staged_.clear();
        return 0;
    }
    return errno == EEXIST ? EEXIST : EPERM;
}

bool OutputFile::Close() {
    if (fd_ < 0) {
        return true;
    }
    // A file with a hidden name is closed before it takes the final one, so
    // that a write error reported by the close keeps the name free; an unnamed
    // file has to stay open to be linked.
    const bool unnamed = staged_.empty();
    if (!unnamed && ::close(std::exchange(fd_, -1)) != 0) {
        Fail("close of", errno);
    }
    const int err = Link();
    if (err == EEXIST) {
        Discard();
        return false;
    }
    if (err != 0) {
        Fail("creation of", err);
    }
    if (unnamed && ::close(std::exchange(fd_, -1)) != 0) {
        const int closeErr = errno;
        ::unlink(path_.c_str());
        Fail("close of", closeErr);
    }
    const std::string staged = std::exchange(staged_, {});
    if (!staged.empty() && ::unlink(staged.c_str()) != 0) {
        ThrowSystemError("removal of", staged, errno);
    }
    return true;
}

}  // namespace crop
