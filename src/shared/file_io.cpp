#include "shared/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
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

// A hidden name is `.NAME.crop-XXXXXXXX`. The mark `crop-` is what keeps
// the sweep off other programs' files: the usual makers of temporary files
// (mkstemp, rsync, editors) name theirs `.NAME.` and a few letters, digits or
// underscores, never with a hyphen, so no common one names a file so.
constexpr std::string_view HiddenMark = "crop-";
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

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `path` names, by itself and not through a link, the file open as
// `fd`, which `opened` then describes.
bool StillNames(const std::string& path, int fd, struct stat& opened) {
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           SameFile(opened, named);
}

// Where an output's hidden names lie and how they begin.
struct HiddenPattern {
    std::string Directory;  // as the path gives it, "." for none
    std::string Prefix;     // the path up to its last slash, that slash included
    // `.NAME.crop-`: a leading dot hides the name; NAME is shortened so that
    // the name with its suffix stays within the usual 255-byte limit of one
    // path component.
    std::string Hidden;
};

// Nothing for an empty base name (a path that ends in a slash).
std::optional<HiddenPattern> PatternOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    HiddenPattern pattern;
    pattern.Prefix = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string base = path.substr(pattern.Prefix.size());
    if (base.empty()) {
        return std::nullopt;
    }
    pattern.Directory = pattern.Prefix.empty() ? "." : pattern.Prefix;
    constexpr std::size_t LongestBase = 255 - 2 - HiddenMark.size() - SuffixLength;
    pattern.Hidden = '.' + base.substr(0, std::min(base.size(), LongestBase)) + '.';
    pattern.Hidden += HiddenMark;
    return pattern;
}

// The hidden files of this program's pattern (`.NAME.crop-XXXXXXXX`) that no
// process holds: what an ended run left. A live one is held locked by its
// writer from its creation to its close; a sweep that takes one between its
// close and its naming makes its writer write it again (Naming::Vanished).
// Each directory is listed once per run, the first time a sweep there is
// asked for; the listed strays of a name go when that name is asked for, and
// nothing else does. Once per directory, not once per output: a directory of
// years of daily grids is long to list.
class StrayHiddenFiles {
  public:
    void RemoveFor(const HiddenPattern& pattern) {
        const std::lock_guard lock(mutex_);
        auto [entry, listed] = strays_.try_emplace(pattern.Directory);
        if (listed) {
            entry->second = List(pattern.Directory);
        }
        std::vector<std::string>& names = entry->second;
        const auto ours = [&](const std::string& name) {
            return name.size() == pattern.Hidden.size() + SuffixLength &&
                   name.starts_with(pattern.Hidden);
        };
        for (const std::string& name : names) {
            if (ours(name)) {
                RemoveUnheld(pattern.Prefix + name);
            }
        }
        std::erase_if(names, ours);
    }

  private:
    static bool LooksStaged(std::string_view name) {
        // `.`, a name of one byte at least, `.`, the mark, the suffix.
        const std::size_t marked = HiddenMark.size() + SuffixLength;
        if (name.size() < marked + 3 || name.front() != '.' ||
            name[name.size() - marked - 1] != '.' ||
            name.substr(name.size() - marked, HiddenMark.size()) != HiddenMark) {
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

    // True when no other open file description holds the file open as `fd`
    // under a lock of any kind. The file is open for reading only, so that a
    // stray of any mode is judged: a read lock, refused beside a write lock
    // (fcntl's, OFD or POSIX); then a test for a write lock, which finds a
    // read lock of another; then an exclusive flock, refused beside any flock
    // (which on a local file system fcntl does not see). The read lock stays
    // until the removal, so that a writer that draws this name meanwhile
    // cannot lock it and draws another.
    static bool Unheld(int fd) {
        if (!LockWhole(fd, F_RDLCK)) {
            return false;
        }
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type == F_UNLCK &&
               ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    }

    // Removes the regular file `path` unless a process holds it, whatever its
    // mode or owner: where the directory lets the user remove it, the unlink
    // succeeds. A file that cannot be opened for reading, a link of any kind
    // and anything but a regular file, before the open and on the opened file
    // alike, are left as they are; nothing is written to the file.
    static void RemoveUnheld(const std::string& path) {
        struct stat named {};
        if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
            return;
        }
        const int fd =
            ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && SameFile(opened, named) &&
            Unheld(fd) && StillNames(path, fd, opened)) {
            ::unlink(path.c_str());
        }
        ::close(fd);
    }

    std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> strays_;
};

// Process-wide: what a directory held is a fact of the file system, listed
// once for every output of the run.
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

// A hidden name of ours that cannot be removed stops nothing, whatever the
// error: the output is named or dropped already, and the name is left as a
// stray for the next run's sweep.
void RemoveHidden(int dir, const std::string& hidden) noexcept {
    ::unlinkat(dir, hidden.c_str(), 0);
}

// The errors of a file system that cannot link, or rename without replacing,
// and of a call that a security policy denies (EPERM, as a seccomp filter
// answers): the output takes its name another way.
bool Unsupported(int err) {
    return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EPERM;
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
    InputFile file(-1, std::string(path));
    // Any step of the open that fails for want of descriptors or memory.
    const auto failed = [&](int err) {
        if (IsResourceExhaustion(err)) {
            ThrowSystemError(text::OpenOperation, file.path_, err);
        }
        return refuse(err);
    };
    // Non-blocking, so that a FIFO without a writer is refused instead of
    // waited on; the type is known only once the file is open.
    file.fd_ = ::open(file.path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (file.fd_ < 0) {
        return failed(errno);
    }
    struct stat info {};
    if (::fstat(file.fd_, &info) != 0) {
        return failed(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return refuse(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    const int flags = ::fcntl(file.fd_, F_GETFL);
    if (flags < 0 || ::fcntl(file.fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return failed(errno);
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
            const int err = errno;
            if (err == EINTR) {
                continue;
            }
            ThrowSystemError(text::RecordReadOperation(record), path_, err);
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

void RemoveStrays(std::string_view path) {
    if (HasNul(path)) {
        return;
    }
    if (const std::optional<HiddenPattern> pattern = PatternOf(std::string(path))) {
        Strays().RemoveFor(*pattern);
    }
}

std::optional<OutputFile> OutputFile::CreateNew(std::string_view path, Staging staging) {
    if (HasNul(path) || path.empty()) {
        errno = path.empty() ? ENOENT : EINVAL;
        return std::nullopt;
    }
    const std::string name(path);
    const std::optional<HiddenPattern> pattern = PatternOf(name);
    if (!pattern) {
        errno = EISDIR;
        return std::nullopt;
    }
    // Whichever way this output is staged, and whether or not it exists.
    Strays().RemoveFor(*pattern);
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
    // The object owns each descriptor from its open on, and its hidden name
    // from the creation on.
    if (staging == Staging::Unnamed) {
        OutputFile file(name, {});
        file.fd_ = ::open(pattern->Directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (file.fd_ < 0 && StopsTheRun(errno)) {
            return failed(errno);
        }
        // Close links the file through /proc, which must be there. Any other
        // refusal tries the hidden name, whose own open then tells what
        // stands in the way (a missing directory, no permission).
        if (file.fd_ >= 0 && ::access(ProcFdPath(file.fd_).c_str(), F_OK) == 0) {
            return file;
        }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        OutputFile file(name, pattern->Prefix + pattern->Hidden + RandomSuffix());
        file.fd_ = ::open(file.staged_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (file.fd_ < 0) {
            const int err = errno;
            file.staged_.clear();  // not ours
            if (err != EEXIST) {
                return failed(err);
            }
            continue;
        }
        // Locked at once, so that no sweep takes it for a stray while it is
        // written. A sweep that came between the creation and the lock holds
        // it or has removed it: the file goes (as the object goes) and
        // another name is drawn. A file system without locks leaves it
        // unlocked, and its sweeps then remove nothing. A name that no longer
        // names the file created is not this object's to remove.
        const bool locked = LockWhole(file.fd_, F_WRLCK);
        const int err = errno;
        struct stat opened {};
        if (!StillNames(file.staged_, file.fd_, opened)) {
            file.staged_.clear();
        } else if (locked || (err != EAGAIN && err != EACCES)) {
            file.stagedDevice_ = opened.st_dev;
            file.stagedInode_ = opened.st_ino;
            return file;
        }
    }
    return failed(EEXIST);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      staged_(std::exchange(other.staged_, {})),
      stagedDevice_(other.stagedDevice_),
      stagedInode_(other.stagedInode_) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        Discard();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        staged_ = std::exchange(other.staged_, {});
        stagedDevice_ = other.stagedDevice_;
        stagedInode_ = other.stagedInode_;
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
        RemoveHidden(AT_FDCWD, std::exchange(staged_, {}));
    }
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
            const int err = errno;
            if (err == EINTR) {
                continue;
            }
            Fail(text::WriteOperation, err);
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
    // Both names lie in the directory that the path names now. The hidden
    // name there must still be the file that was written: a directory
    // replaced meanwhile (by a copy of itself, or moved elsewhere behind a
    // link) holds another file under it, which is left alone, and the output
    // is written again, as after a sweep. The directory's descriptor takes
    // the place of the file's, closed already, and keeps the naming in the
    // directory that was checked.
    const std::string staged = std::exchange(staged_, {});
    // CreateNew drew the hidden name from this pattern.
    const HiddenPattern pattern = *PatternOf(path_);
    const std::string hidden = staged.substr(pattern.Prefix.size());
    const std::string name = path_.substr(pattern.Prefix.size());
    const int dir = ::open(pattern.Directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return errno;
    }
    struct stat named {};
    if (::fstatat(dir, hidden.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != stagedDevice_ || named.st_ino != stagedInode_) {
        ::close(dir);
        return ENOENT;
    }
    // A rename that never replaces leaves no second name even to a kill;
    // where the file system refuses it (NFS), a link, then the hidden name's
    // removal.
    int err =
        ::renameat2(dir, hidden.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    if (err != 0) {
        if (Unsupported(err)) {
            err = ::linkat(dir, hidden.c_str(), dir, name.c_str(), 0) == 0 ? 0 : errno;
        }
        RemoveHidden(dir, hidden);
    }
    ::close(dir);
    return err;
}

Naming OutputFile::Close() {
    if (fd_ < 0) {
        return Naming::Refused;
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
        if (unnamed && Unsupported(err)) {
            return Naming::Unlinkable;
        }
        // The hidden name went between the close and the naming, or names
        // another file: a concurrent run's sweep took it, or the directory
        // went or was replaced. An unnamed file cannot be linked into a
        // directory that has moved to another file system (EXDEV).
        return err == ENOENT || err == EXDEV ? Naming::Vanished : Naming::Refused;
    }
    if (unnamed && ::close(std::exchange(fd_, -1)) != 0) {
        const int closeErr = errno;
        ::unlink(path_.c_str());
        Fail(text::CloseOperation, closeErr);
    }
    return Naming::Named;
}

}  // namespace crop
