#include "shared/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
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

constexpr std::size_t SuffixLength = 8;
constexpr std::string_view SuffixCharacters = "abcdefghijklmnopqrstuvwxyz0123456789";

// SuffixLength random letters and digits. No descriptor is opened for them:
// a run must not need more descriptors than it counted.
std::string RandomSuffix() {
    std::array<unsigned char, SuffixLength> bytes{};
    if (::getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^
                       (static_cast<uint64_t>(now.tv_sec) << 30) ^
                       static_cast<uint64_t>(::getpid()) << 17;
        for (unsigned char& byte : bytes) {
            mix = mix * 6364136223846793005u + 1442695040888963407u;
            byte = static_cast<unsigned char>(mix >> 56);
        }
    }
    std::string suffix;
    for (const unsigned char byte : bytes) {
        suffix += SuffixCharacters[byte % SuffixCharacters.size()];
    }
    return suffix;
}

// The hidden names of the outputs being written, where the handler of a
// signal that ends the program finds them. Process-wide by necessity: a
// signal handler reaches nothing else. Lock-free, so that the handler may
// read it while another thread changes it.
enum SlotState : int {
    Free,
    Claimed,  // the name is being written into the slot
    Opening,  // the file of that name is being created
    Ready,    // the file of that name exists and is ours
};
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr std::size_t HiddenNameBytes = 4096;  // PATH_MAX, its NUL included

struct HiddenSlot {
    std::atomic<int> State{Free};
    std::array<char, HiddenNameBytes> Name{};
};

// At most one output is written at a time on each of the walk's thread and the
// daily program's writer; the rest is room to spare.
std::array<HiddenSlot, 8> hiddenSlots;    // NOLINT: a signal handler's only way in
std::atomic<bool> endingBySignal{false};  // NOLINT: likewise

constexpr std::array<int, 3> EndingSignals{SIGTERM, SIGINT, SIGHUP};

sigset_t EndingSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : EndingSignals) {
        sigaddset(&set, signal);
    }
    return set;
}

extern "C" void RemoveHiddenAndEnd(int signal) {
    const int saved = errno;
    endingBySignal.store(true);
    for (HiddenSlot& slot : hiddenSlots) {
        // A creation under way on another thread takes one system call; that
        // thread blocks these signals meanwhile, so it is never this one.
        for (int waited = 0; slot.State.load() == Opening && waited < 1000; ++waited) {
            const timespec millisecond{0, 1000000};
            ::nanosleep(&millisecond, nullptr);
        }
        if (slot.State.load() == Ready) {
            ::unlink(slot.Name.data());
        }
    }
    // The handler was reset on entry (SA_RESETHAND): once it returns, the
    // signal ends the program as it would have without it.
    ::raise(signal);
    errno = saved;
}

// Creates `name` new for writing, where the signal handler finds it from
// before the file exists until Unregister. -1 with errno when the open fails.
int CreateRegistered(const std::string& name, int& slot) {
    slot = -1;
    if (name.size() < HiddenNameBytes) {
        for (std::size_t i = 0; i < hiddenSlots.size() && slot < 0; ++i) {
            int expected = Free;
            if (hiddenSlots[i].State.compare_exchange_strong(expected, Claimed)) {
                slot = static_cast<int>(i);
            }
        }
    }
    HiddenSlot* const entry = slot >= 0 ? &hiddenSlots[static_cast<std::size_t>(slot)] : nullptr;
    if (entry != nullptr) {
        std::memcpy(entry->Name.data(), name.c_str(), name.size() + 1);
    }
    const sigset_t ending = EndingSignalSet();
    sigset_t previous;
    ::pthread_sigmask(SIG_BLOCK, &ending, &previous);
    if (entry != nullptr) {
        entry->State.store(Opening);
    }
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const int err = errno;
    if (entry != nullptr) {
        if (fd >= 0 && endingBySignal.load()) {
            // The handler may have looked before the file existed: the file
            // goes here, and this thread waits for the end the signal brings.
            ::unlink(name.c_str());
            entry->State.store(Free);
            for (;;) {
                ::pause();
            }
        }
        entry->State.store(fd >= 0 ? Ready : Free);
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = err;
    return fd;
}

void Unregister(int slot) {
    if (slot >= 0) {
        hiddenSlots[static_cast<std::size_t>(slot)].State.store(Free);
    }
}

// The hidden files that a killed run left behind (`.NAME.XXXXXXXX`), found by
// listing each directory once per run, the first time an output is staged
// under a hidden name there; each is removed when its own output is about to
// be created, and nothing else is. Once per directory, not once per output:
// a directory of years of daily grids is long to list.
class StrayHiddenFiles {
  public:
    // Removes from `directory` the strays of the hidden prefix `.NAME.`.
    void RemoveFor(const std::string& directory, const std::string& hiddenPrefix) {
        const std::lock_guard lock(mutex_);
        auto [entry, listed] = strays_.try_emplace(directory);
        if (listed) {
            entry->second = List(directory);
        }
        std::vector<std::string>& names = entry->second;
        const auto ours = [&](const std::string& name) {
            return name.size() == hiddenPrefix.size() + SuffixLength &&
                   name.compare(0, hiddenPrefix.size(), hiddenPrefix) == 0;
        };
        for (const std::string& name : names) {
            if (ours(name)) {
                ::unlink((directory + '/' + name).c_str());
            }
        }
        std::erase_if(names, ours);
    }

  private:
    static bool LooksStaged(std::string_view name) {
        if (name.size() < SuffixLength + 3 || name.front() != '.' ||
            name[name.size() - SuffixLength - 1] != '.') {
            return false;
        }
        return name.substr(name.size() - SuffixLength).find_first_not_of(SuffixCharacters) ==
               std::string_view::npos;
    }

    // A directory that cannot be listed holds no stray that could be removed.
    static std::vector<std::string> List(const std::string& directory) {
        std::vector<std::string> names;
        DIR* const listing = ::opendir(directory.c_str());
        if (listing == nullptr) {
            return names;
        }
        while (const dirent* entry = ::readdir(listing)) {
            if (LooksStaged(entry->d_name)) {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(listing);
        return names;
    }

    std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> strays_;
};

// Process-wide like the signal slots: what a directory held is a fact of the
// file system, listed once for every output of the run.
StrayHiddenFiles& Strays() {
    static StrayHiddenFiles strays;
    return strays;
}

// Called on big-endian hosts only.
[[maybe_unused]] void SwapBytes(std::span<float> values) {
    for (float& value : values) {
        value = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<uint32_t>(value)));
    }
}

}  // namespace

void RemoveHiddenFilesOnSignals() {
    const sigset_t ending = EndingSignalSet();
    for (const int signal : EndingSignals) {
        struct sigaction current {};
        // A job started to ignore a signal (nohup) goes on ignoring it.
        if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = RemoveHiddenAndEnd;
        action.sa_mask = ending;
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
}

int64_t CheckedProduct(std::string_view what, std::initializer_list<int64_t> factors) {
    int64_t product = 1;
    for (const int64_t factor : factors) {
        if (factor < 0 || __builtin_mul_overflow(product, factor, &product)) {
            throw FatalError("size of", std::string(what), "exceeds the 64-bit range");
        }
    }
    return product;
}

std::optional<InputFile> InputFile::OpenExisting(std::string_view path, int* refusal) {
    const auto refuse = [&](int err) -> std::optional<InputFile> {
        if (refusal != nullptr) {
            *refusal = err;
        }
        return std::nullopt;
    };
    if (path.empty()) {
        return refuse(ENOENT);
    }
    if (HasNul(path)) {
        return refuse(EINVAL);
    }
    std::string name(path);
    // Non-blocking, so that a FIFO without a writer is refused instead of
    // waited on; the type is known only once the file is open.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (IsResourceExhaustion(err)) {
            ThrowSystemError("open of", name, err);
        }
        return refuse(err);
    }
    InputFile file(fd, std::move(name));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return refuse(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return refuse(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return refuse(errno);
    }
    return file;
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

std::size_t InputFile::ReadOn(std::span<char> dest) {
    for (;;) {
        const ssize_t got = ::read(fd_, dest.data(), dest.size());
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            ThrowSystemError("read of", path_, errno);
        }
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

std::optional<OutputFile> OutputFile::CreateNew(std::string_view path) {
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
    const auto failed = [&](int err) -> std::optional<OutputFile> {
        if (IsResourceExhaustion(err)) {
            ThrowSystemError("creation of", name, err);
        }
        errno = err;
        return std::nullopt;
    };
    const std::string directory = prefix.empty() ? "." : prefix;
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 && IsResourceExhaustion(errno)) {
        return failed(errno);
    }
    // Close links the file through /proc, which must be there.
    if (fd >= 0 && ::access(ProcFdPath(fd).c_str(), F_OK) == 0) {
        return OutputFile(fd, std::move(name), {}, -1);
    }
    // Any other refusal tries the hidden name, whose own open then tells what
    // stands in the way (a missing directory, no permission).
    if (fd >= 0) {
        ::close(fd);
    }
    // A leading dot hides the name; the base is shortened so that the name
    // stays within the usual 255-byte limit of one path component.
    const std::string hidden =
        '.' + base.substr(0, std::min(base.size(), std::size_t{255 - 2 - SuffixLength})) + '.';
    Strays().RemoveFor(directory, hidden);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string staged = prefix + hidden + RandomSuffix();
        int slot = -1;
        const int staging = CreateRegistered(staged, slot);
        if (staging >= 0) {
            return OutputFile(staging, std::move(name), std::move(staged), slot);
        }
        if (errno != EEXIST) {
            return failed(errno);
        }
    }
    return failed(EEXIST);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      staged_(std::move(other.staged_)),
      slot_(std::exchange(other.slot_, -1)) {
    other.staged_.clear();
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        Discard();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        staged_ = std::move(other.staged_);
        other.staged_.clear();
        slot_ = std::exchange(other.slot_, -1);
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
    Unstage();
}

void OutputFile::Unstage() noexcept {
    if (!staged_.empty()) {
        ::unlink(staged_.c_str());
        staged_.clear();
    }
    Unregister(std::exchange(slot_, -1));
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
        Unregister(std::exchange(slot_, -1));
        return 0;
    }
    return errno;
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
    if (!staged_.empty()) {
        const std::string staged = staged_;
        const int removed = ::unlink(staged.c_str());
        const int removeErr = errno;
        staged_.clear();
        Unregister(std::exchange(slot_, -1));
        if (removed != 0) {
            ThrowSystemError("removal of", staged, removeErr);
        }
    }
    return true;
}

}  // namespace crop
