#include "shared/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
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
// signal handler reaches nothing else. Each slot is owned by whoever moved
// its State last, and only the owner touches Name: a thread claims a free
// slot, writes the name, and keeps the slot until the file of that name is
// gone; the handler waits for a system call on a Busy slot to end, then takes
// over the slot (Removing a file that is Ready, Abandoning any other), so
// that no slot is written while the handler reads it; a thread that finds its
// slot taken removes what it made and waits for the end the signal brings.
// Every move is one atomic compare-and-exchange.
enum SlotState : int {
    Free,
    Claimed,    // the owner writes the name; no file of that name exists
    Busy,       // the owner creates, renames or removes the file, its ending signals blocked
    Ready,      // the file of that name exists and is ours
    Removing,   // the handler removes the file
    Abandoned,  // the handler has passed: the program is ending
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
        // A system call under way on a Busy slot (on another thread: its
        // owner blocks these signals meanwhile) may be creating the file: the
        // program must not end before it is Ready, and so removable, or Free.
        // poll, not nanosleep: only the former may be called here.
        int state = slot.State.load();
        for (int waited = 0; state == Busy && waited < 1000; ++waited) {
            ::poll(nullptr, 0, 1);
            state = slot.State.load();
        }
        while (state != Removing && state != Abandoned) {
            const int next = state == Ready ? Removing : Abandoned;
            if (slot.State.compare_exchange_strong(state, next)) {
                if (next == Removing) {
                    ::unlink(slot.Name.data());
                }
                break;
            }
        }
    }
    // The handler was reset on entry (SA_RESETHAND): once it returns, the
    // signal ends the program as it would have without it.
    ::raise(signal);
    errno = saved;
}

// A thread whose slot the handler took: the signal ends the program at once.
[[noreturn]] void AwaitTheEnd() {
    for (;;) {
        ::pause();
    }
}

// The owner's move of `slot` from `from` to `to`; where the handler took the
// slot meanwhile, `cleanUp` removes what the owner made, and the thread waits
// for the end.
template <typename CleanUp>
void Move(int slot, int from, int to, CleanUp cleanUp) {
    if (slot >= 0 &&
        !hiddenSlots[static_cast<std::size_t>(slot)].State.compare_exchange_strong(from, to)) {
        cleanUp();
        AwaitTheEnd();
    }
}

void Move(int slot, int from, int to) {
    Move(slot, from, to, [] {});
}

// The ending signals blocked on this thread while the object lives: a move to
// Busy and back is never cut in two by the handler on this thread.
class EndingSignalsBlocked {
  public:
    EndingSignalsBlocked() {
        const sigset_t ending = EndingSignalSet();
        ::pthread_sigmask(SIG_BLOCK, &ending, &previous_);
    }
    ~EndingSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
    EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

  private:
    sigset_t previous_{};
};

// Creates `name` new for writing, where the signal handler finds it from
// before the file exists until ChangeRegistered removes or renames it. -1
// with errno when the open fails.
int CreateRegistered(const std::string& name, int& slot) {
    slot = -1;
    if (name.size() < HiddenNameBytes) {
        for (std::size_t i = 0; i < hiddenSlots.size() && slot < 0; ++i) {
            int expected = Free;
            if (hiddenSlots[i].State.compare_exchange_strong(expected, Claimed)) {
                slot = static_cast<int>(i);
            }
        }
        if (slot < 0 && endingBySignal.load()) {
            AwaitTheEnd();  // the handler took every free slot
        }
    }
    if (slot >= 0) {
        std::memcpy(hiddenSlots[static_cast<std::size_t>(slot)].Name.data(), name.c_str(),
                    name.size() + 1);
    }
    const EndingSignalsBlocked blocked;
    Move(slot, Claimed, Busy);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    const int err = errno;
    Move(slot, Busy, fd >= 0 ? Ready : Free, [&] {
        if (fd >= 0) {
            ::unlink(name.c_str());
        }
    });
    errno = err;
    return fd;
}

// Runs `change` on the hidden name registered in `slot`, which is gone
// afterwards, and frees the slot.
template <typename Change>
void ChangeRegistered(int slot, Change change) {
    const EndingSignalsBlocked blocked;
    Move(slot, Ready, Busy);
    change();
    Move(slot, Busy, Free);
}

// A lock on the whole file, held by its open file description: another
// description conflicts with it, of this process too, and only the close of
// the description releases it. On NFS the client hands such locks to the
// server's lock manager, so that a run on another client sees them as well.
bool LockWhole(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// True when `path` names, by itself and not through a link, the file open as `fd`.
bool StillNames(const std::string& path, int fd) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The hidden files of this program's pattern (`.NAME.XXXXXXXX`) that no
// process holds: what a killed run left. A live one is held locked by its
// writer from its creation to its close; a sweep that takes one between its
// close and its naming makes its writer write it again (Naming::Vanished).
// Each directory is listed once per run, the first time an output is created
// there; the listed strays of an output go when that output is about to be
// created, and nothing else does. Once per directory, not once per output: a
// directory of years of daily grids is long to list.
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
                RemoveUnheld(directory + '/' + name);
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

    // Removes the regular file `path` unless a process holds it: its writer
    // keeps it locked from its creation to its close. A file that cannot be
    // opened or locked, a link of any kind and anything but a regular file
    // are left as they are.
    static void RemoveUnheld(const std::string& path) {
        const int fd =
            ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && LockWhole(fd, F_RDLCK) &&
            StillNames(path, fd)) {
            ::unlink(path.c_str());
        }
        ::close(fd);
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

// Whether a creation or naming of an output that failed with `err` stops the
// run: with no descriptor, memory or room left on the file system, no output
// after it could be written either. Decided here alone, for both ways of
// staging an output.
bool StopsTheRun(int err) {
    return IsResourceExhaustion(err) || err == ENOSPC || err == EDQUOT;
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
            throw FatalError(text::SizeOperation, what, text::SizeOverflowReason);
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
            ThrowSystemError(text::OpenOperation, name, err);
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
        throw FatalError(text::SizeOperation, path_, text::SizeOverflowReason);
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
            ThrowSystemError(text::RecordReadOperation(record), path_, errno);
        }
        if (got == 0) {
            throw ShortRecordError(record, path_);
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
            ThrowSystemError(text::ReadOperation, path_, errno);
        }
    }
}

int64_t InputFile::Size() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        ThrowSystemError(text::SizeOperation, path_, errno);
    }
    return static_cast<int64_t>(info.st_size);
}

void InputFile::Close() {
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) {
        ThrowSystemError(text::CloseOperation, path_, errno);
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
    std::string name(path);
    const std::size_t slash = name.rfind('/');
    const std::string prefix = slash == std::string::npos ? "" : name.substr(0, slash + 1);
    const std::string base = name.substr(prefix.size());
    if (base.empty()) {
        errno = EISDIR;
        return std::nullopt;
    }
    const std::string directory = prefix.empty() ? "." : prefix;
    // A leading dot hides the name; the base is shortened so that the name
    // stays within the usual 255-byte limit of one path component.
    const std::string hidden =
        '.' + base.substr(0, std::min(base.size(), std::size_t{255 - 2 - SuffixLength})) + '.';
    // Whichever way this output is staged, and whether or not it exists.
    Strays().RemoveFor(directory, hidden);
    // An existing output costs no write: the name is checked first, and again
    // when the file takes it.
    if (EntryExists(path)) {
        errno = EEXIST;
        return std::nullopt;
    }
    const auto failed = [&](int err) -> std::optional<OutputFile> {
        if (StopsTheRun(err)) {
            ThrowSystemError(text::CreationOperation, name, err);
        }
        errno = err;
        return std::nullopt;
    };
    const int fd = ::open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0 && StopsTheRun(errno)) {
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
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string staged = prefix + hidden + RandomSuffix();
        int slot = -1;
        const int staging = CreateRegistered(staged, slot);
        if (staging < 0) {
            if (errno != EEXIST) {
                return failed(errno);
            }
            continue;
        }
        // Locked at once, so that no sweep takes it for a stray while it is
        // written. A sweep that came between the creation and the lock holds
        // it or has removed it: the file goes (as the object goes) and
        // another name is drawn. A file system without locks leaves it
        // unlocked, and its sweeps then remove nothing.
        const bool locked = LockWhole(staging, F_WRLCK);
        const bool held =
            (locked || (errno != EAGAIN && errno != EACCES)) && StillNames(staged, staging);
        OutputFile file(staging, name, std::move(staged), slot);
        if (held) {
            return file;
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
    if (staged_.empty()) {
        return;
    }
    ChangeRegistered(std::exchange(slot_, -1), [&] { ::unlink(staged_.c_str()); });
    staged_.clear();
}

void OutputFile::Fail(std::string_view operation, int err) {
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
            Fail(text::WriteOperation, errno);
        }
        if (put == 0) {
            Fail(text::WriteOperation, EIO);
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
    int err = 0;
    int removeErr = 0;
    ChangeRegistered(std::exchange(slot_, -1), [&] {
        // A rename that never replaces leaves no second name even to a kill;
        // where the file system refuses it (NFS), a link, then the hidden
        // name's removal.
        if (::renameat2(AT_FDCWD, staged_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) ==
            0) {
            return;
        }
        err = errno;
        if (err == EINVAL || err == ENOSYS || err == EOPNOTSUPP) {
            err = ::link(staged_.c_str(), path_.c_str()) == 0 ? 0 : errno;
        }
        // The hidden name is gone already where a concurrent run's sweep took
        // it after the link.
        if (::unlink(staged_.c_str()) != 0 && errno != ENOENT) {
            removeErr = errno;
        }
    });
    const std::string staged = std::exchange(staged_, {});
    if (err == 0 && removeErr != 0) {
        // The output is whole under its name; its second name stays.
        ThrowSystemError(text::RemovalOperation, staged, removeErr);
    }
    return err;
}

Naming OutputFile::Close() {
    if (fd_ < 0) {
        return Naming::Named;
    }
    // A file with a hidden name is closed before it takes the final one, so
    // that a write error reported by the close keeps the name free; an unnamed
    // file has to stay open to be linked.
    const bool unnamed = staged_.empty();
    if (!unnamed && ::close(std::exchange(fd_, -1)) != 0) {
        Fail(text::CloseOperation, errno);
    }
    const int err = Link();
    if (err != 0) {
        Discard();
        if (StopsTheRun(err)) {
            ThrowSystemError(text::CreationOperation, path_, err);
        }
        // The hidden name went between the close and the naming: a concurrent
        // run's sweep took it, or the directory went.
        return err == ENOENT ? Naming::Vanished : Naming::Refused;
    }
    if (unnamed && ::close(std::exchange(fd_, -1)) != 0) {
        const int closeErr = errno;
        ::unlink(path_.c_str());
        Fail(text::CloseOperation, closeErr);
    }
    return Naming::Named;
}

}  // namespace crop
