#include "shared/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "shared/messages.hpp"

namespace crop {

namespace {

bool HasNul(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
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
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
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
    const int64_t length = CheckedProduct(path_, {static_cast<int64_t>(dest.size()), 4});
    const int64_t offset = CheckedProduct(path_, {record - 1, length});
    auto* bytes = reinterpret_cast<char*>(dest.data());
    int64_t done = 0;
    // One positioned read of the whole record; the loop only resumes a read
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

void InputFile::Close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) {
        ThrowSystemError("close of", path_, errno);
    }
}

std::optional<OutputFile> OutputFile::CreateNew(std::string_view path) {
    if (HasNul(path) || path.empty()) {
        return std::nullopt;
    }
    std::string name(path);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return std::nullopt;
    }
    return OutputFile(fd, std::move(name));
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(path_.c_str());
        }
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
}

void OutputFile::Fail(const char* operation, int err) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // A half-written output must not survive: a rerun never overwrites it.
    ::unlink(path_.c_str());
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

void OutputFile::Close() {
    const int fd = fd_;
    if (fd >= 0 && ::close(fd) != 0) {
        const int err = errno;
        fd_ = -1;
        ::unlink(path_.c_str());
        ThrowSystemError("close of", path_, err);
    }
    fd_ = -1;
}

}  // namespace crop
