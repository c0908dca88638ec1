/*
 * Gives the tests their shared tools: scratch directories removed with their contents, byte files
 * and little-endian real files, InputFile.txt texts and RunConfig or Selection values built from
 * settings, snapshots of output trees, and ways to signal a running program at a chosen point.
 * ScratchDir, ScopedMount and DescriptorsExhausted undo what they set up in their destructors, so
 * each must outlive the runs that rely on it. SignalAfterWriting polls /proc/PID/io until its
 * count is reached, then hands over to SignalAndWait, which reaps the process through
 * WaitForProgram.
 */
#include "support/test_support.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "shared/catalogue.hpp"
#include "shared/configuration.hpp"

namespace crop::test {

ScratchDir::ScratchDir() {
    std::random_device device;
    // The name joins the process id and a random number; create_directory returns false when that
    // name already exists, so a clash tries a new number, up to 100 times before throwing.
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate =
            std::filesystem::temp_directory_path() /
            ("crop-test-" + std::to_string(::getpid()) + "-" + std::to_string(device()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a scratch directory");
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // The error code keeps the destructor from throwing; a tree that cannot be removed is left
    // behind.
    std::filesystem::remove_all(path_, ignored);
}

// gtest calls PrintTo to show a parameter, so a test run with a program is labelled by its name.
void PrintTo(const BuiltProgram& program, std::ostream* out) {
    *out << program.Name;
}

std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file throws, so an absent output fails the test rather than reading
    // as empty.
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string Fixture(const std::string& name) {
    return ReadBytes(std::filesystem::path(FIXTURE_DIR) / name);
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream is checked after the write, so a failure to open and a failure to write both
    // throw.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void WriteFloats(const std::filesystem::path& path, const std::vector<float>& values) {
    std::string bytes;
    bytes.reserve(values.size() * 4);
    for (const float value : values) {
        // Each real's bits go out lowest byte first whatever the machine's order: 1.0f, bits
        // 0x3F800000, becomes the bytes 00 00 80 3F.
        const auto bits = std::bit_cast<uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<char>((bits >> shift) & 0xFFu));
        }
    }
    WriteBytes(path, bytes);
}

std::vector<float> ReadFloats(const std::filesystem::path& path) {
    const std::string bytes = ReadBytes(path);
    // A trailing part of a real is refused rather than dropped.
    if (bytes.size() % 4 != 0) {
        throw std::runtime_error(path.string() + " is not a whole number of 4-byte reals");
    }
    std::vector<float> values(bytes.size() / 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
        uint32_t bits = 0;
        // Bytes are taken from the fourth back to the first, each shifting the earlier ones up, so
        // the first byte ends lowest, the inverse of WriteFloats.
        for (int b = 3; b >= 0; --b) {
            bits = (bits << 8) |
                   static_cast<unsigned char>(bytes[i * 4 + static_cast<std::size_t>(b)]);
        }
        values[i] = std::bit_cast<float>(bits);
    }
    return values;
}

std::vector<uint32_t> Bits(const std::vector<float>& values) {
    std::vector<uint32_t> bits;
    bits.reserve(values.size());
    for (const float value : values) {
        bits.push_back(std::bit_cast<uint32_t>(value));
    }
    return bits;
}

std::vector<std::string> EntryNames(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    // The directory iterator gives no set order and never lists . or .., so sorting makes the list
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
}

void MakeSpecialFile(const std::filesystem::path& path, SpecialFile kind) {
    switch (kind) {
        case SpecialFile::Fifo:
            if (::mkfifo(path.c_str(), 0644) != 0) {
                throw std::runtime_error("cannot make the FIFO " + path.string());
            }
            return;
        case SpecialFile::Socket: {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string name = path.string();
            // sun_path must also hold the terminating zero, which the zeroed address supplies, so
            // a name that fills it is refused.
            if (name.size() >= sizeof address.sun_path) {
                throw std::runtime_error("socket name too long: " + name);
            }
            name.copy(address.sun_path, name.size());
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            // The socket's entry stays once the socket is closed.
            const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address),
                                                 sizeof address) == 0;
            // The descriptor is closed whether or not bind succeeded, before any throw.
            if (fd >= 0) {
                ::close(fd);
            }
            if (!bound) {
                throw std::runtime_error("cannot bind the socket " + name);
            }
            return;
        }
        case SpecialFile::Device:
            // Opening the link reaches /dev/null, while ReadTree records it as not a regular file
            // without following it.
            std::filesystem::create_symlink("/dev/null", path);
            return;
    }
}

const char* SpecialFileName(SpecialFile kind) {
    switch (kind) {
        case SpecialFile::Fifo:
            return "Fifo";
        case SpecialFile::Socket:
            return "Socket";
        case SpecialFile::Device:
            return "Device";
    }
    // Reached only for a value that is none of the enumerators.
    return "Unknown";
}

void PrintTo(SpecialFile kind, std::ostream* out) {
    *out << SpecialFileName(kind);
}

namespace {

bool Has(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The number in columns `first` to `first + width - 1` (from 0) of a date text.
int32_t DatePart(const std::string& text, std::size_t first, std::size_t width) {
    // substr takes at most `width` characters and throws when `first` lies past the text's end;
    // stol throws when they begin with no number.
    return static_cast<int32_t>(std::stol(text.substr(first, width)));
}

Date ParseDate(const std::string& text) {
    return {DatePart(text, 0, 4), DatePart(text, 4, 2), DatePart(text, 6, 2)};
}

}  // namespace

std::string InputFileText(const InputSettings& s) {
    RunConfig config;
    config.RunDirectory = s.RunDirectory;
    config.OutputDirectory = s.OutputDirectory;
    config.PointsX = s.PointsX;
    config.PointsY = s.PointsY;
    config.FirstLatitude = s.FirstLatitude;
    config.FirstLongitude = s.FirstLongitude;
    config.GregorianCalendar = s.Gregorian;
    // Both calendar flags come from the single Gregorian setting and are always opposite.
    config.Calendar360 = !s.Gregorian;
    const Date runDay = ParseDate(s.RunStart);
    // RunStart is YYYYMMDDHH: the day comes from its first eight columns and the hour from columns
    // 8 and 9, so "2005010100" gives 2005, 1, 1 at hour 0.
    config.RunStart = {runDay.Year, runDay.Month, runDay.Day, DatePart(s.RunStart, 8, 2)};
    config.RunLabel = s.RunLabel;
    config.UndefValue = s.UndefValue;
    config.StartDate = ParseDate(s.StartDate);
    config.EndDate = ParseDate(s.EndDate);
    config.Crop = {s.CropFirstX, s.CropLastX, s.CropFirstY, s.CropLastY};
    config.OutputLabel = s.OutputLabel;
    config.AllSurfaceVariables = Has(s.Variables, "ALL2D");
    config.AllLevelVariables = Has(s.Variables, "ALL3D");
    // Each VariableTable position is set when its code is listed; a listed code found nowhere in
    // the table selects nothing.
    for (std::size_t k = 0; k < VariableTable.size(); ++k) {
        config.VariableSelected[k] = Has(s.Variables, VariableTable[k].Code);
    }
    config.AllLevels = Has(s.Levels, "ALL");
    for (std::size_t k = 0; k < LevelTable.size(); ++k) {
        // Levels match by the decimal text of their pressure: "850" matches a level of pressure
        // 850, while "0850" matches none.
        config.LevelSelected[k] = Has(s.Levels, std::to_string(LevelTable[k].Pressure));
    }
    config.SplitByVariable = s.SplitByVariable;
    return FilledInputFile(TemplateVariant::Daily, config);
}

FileTree ReadTree(const std::filesystem::path& root) {
    FileTree tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // A symbolic link is never followed: one to a directory is an entry too.
        if (entry.is_directory() && !entry.is_symlink()) {
            continue;
        }
        // Keys are relative with forward slashes, so trees read under different roots compare
        // equal when their contents do.
        tree[entry.path().lexically_relative(root).generic_string()] =
            entry.is_regular_file() && !entry.is_symlink() ? ReadBytes(entry.path())
                                                           : std::string(NotARegularFile);
    }
    return tree;
}

std::set<std::string> Paths(const FileTree& tree) {
    std::set<std::string> paths;
    for (const auto& [path, bytes] : tree) {
        paths.insert(path);
    }
    return paths;
}

std::optional<std::string> OutputOfHiddenName(const std::string& path) {
    const std::filesystem::path entry(path);
    const std::string name = entry.filename().string();
    constexpr std::string_view Marked = ".crop-";
    constexpr std::size_t Suffix = 8;
    // base is where ".crop-" and its eight-character suffix would start; a name shorter than those
    // 14 characters gives 0, which the check then refuses. ".data.bin.crop-ab12cd34" has 23
    // characters, so base is 9.
    const std::size_t base = name.size() - std::min(name.size(), Marked.size() + Suffix);
    // The name must begin with a dot, keep at least one character between that dot and the marker
    // (base of 2 or more), and have only lower-case letters and digits after ".crop-"; the length
    // already fixes that part at eight.
    if (!name.starts_with('.') || base < 2 || name.substr(base, Marked.size()) != Marked ||
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", base + Marked.size()) !=
            std::string::npos) {
        return std::nullopt;
    }
    // The leading dot and the marker with its suffix are cut: "out/.data.bin.crop-ab12cd34" gives
    // "out/data.bin".
    return (entry.parent_path() / name.substr(1, base - 1)).string();
}

std::string FileMessage(std::string_view text, const std::string& name) {
    return "\n   " + std::string(text) + "\n   " + Padded(name, 200) + "\n";
}

RunConfig MakeRunConfig() {
    RunConfig config;
    config.RunDirectory = Padded("run", 200);
    config.OutputDirectory = Padded("out", 200);
    config.PointsX = 4;
    config.PointsY = 3;
    config.FirstLatitude = -27.0f;
    config.FirstLongitude = -53.5f;
    config.GregorianCalendar = true;
    config.RunStart = {2005, 1, 1, 0};
    // Labels are padded by hand to 50 columns: 4 + 46 blanks here, 3 + 47 for the output label.
    config.RunLabel = "lab_" + std::string(46, ' ');
    config.UndefValue = -9999.0f;
    config.StartDate = {2005, 1, 1};
    config.EndDate = {2005, 1, 1};
    config.Crop = {1, 4, 1, 3};
    config.OutputLabel = "exp" + std::string(47, ' ');
    config.VariableSelected[10] = true;  // PREC
    config.SplitByVariable = true;
    return config;
}

Selection MakeSelection(const std::vector<int32_t>& surface,
                        const std::vector<int32_t>& levelVariables,
                        const std::vector<int32_t>& levels) {
    Selection s;
    s.SurfaceIndexList = surface;
    s.LevelVariableIndexList = levelVariables;
    s.LevelIndexList = levels;
    // SelectedCodes lists the surface codes before the level-variable codes, each in the order
    // given.
    for (const auto& list : {surface, levelVariables}) {
        for (const int32_t position : list) {
            s.SelectedCodes.emplace_back(Variable(position).Code);
        }
    }
    for (const int32_t level : levels) {
        // Level positions count from 1; at() throws for 0 or for one past the table.
        s.SelectedLevelNames.emplace_back(LevelTable.at(static_cast<std::size_t>(level - 1)).Name);
    }
    return s;
}

Selection SelectEverything() {
    std::vector<int32_t> surface;
    std::vector<int32_t> levelVariables;
    std::vector<int32_t> levels;
    // Each catalogue position goes to the surface or the level list, so both keep catalogue order.
    for (int32_t position = 1; position <= VariableCount; ++position) {
        (IsSurfaceVariable(position) ? surface : levelVariables).push_back(position);
    }
    for (int32_t level = 1; level <= LevelTotal; ++level) {
        levels.push_back(level);
    }
    return MakeSelection(surface, levelVariables, levels);
}

std::unique_ptr<ScopedMount> ScopedMount::Tmpfs(const std::filesystem::path& where,
                                                const std::string& options, std::string& why) {
    // MS_NOSUID and MS_NODEV keep set-id bits and device files from taking effect in the tmpfs; a
    // refusal returns null with the reason rather than throwing.
    if (::mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why = "mount -t tmpfs -o " + options + " refused: " + std::strerror(errno);
        return nullptr;
    }
    return std::unique_ptr<ScopedMount>(new ScopedMount(where));
}

std::unique_ptr<ScopedMount> ScopedMount::ReadOnly(const std::filesystem::path& where,
                                                   std::string& why) {
    // The first bind ignores read-only, so the bind over itself comes first and a remount then
    // makes it read-only.
    if (::mount(where.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        why = std::string("bind mount refused: ") + std::strerror(errno);
        return nullptr;
    }
    // The object exists before the remount, so a failed remount still unmounts the bind when the
    // pointer is dropped.
    std::unique_ptr<ScopedMount> mount(new ScopedMount(where));
    if (::mount(nullptr, where.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        why = std::string("read-only remount refused: ") + std::strerror(errno);
        return nullptr;  // the bind goes with the object
    }
    return mount;
}

ScopedMount::~ScopedMount() {
    // The programs run have ended; a lazy unmount is the fallback if anything
    // still holds the mount.
    if (::umount2(where_.c_str(), 0) != 0) {
        ::umount2(where_.c_str(), MNT_DETACH);
    }
}

int64_t ScopedMount::PageBytes() {
    return ::sysconf(_SC_PAGESIZE);
}

std::string FindOnPath(const std::string& name, bool (*fits)(const std::string& path)) {
    const char* path = std::getenv("PATH");
    // An unset PATH is searched as an empty one and finds nothing.
    std::istringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::filesystem::path candidate =
            std::filesystem::path(dir.empty() ? "." : dir) / name;
        std::error_code error;
        // The error code keeps an unreadable directory from throwing; the file must also be
        // executable and pass `fits`.
        if (std::filesystem::is_regular_file(candidate, error) &&
            ::access(candidate.c_str(), X_OK) == 0 &&
            (fits == nullptr || fits(candidate.string()))) {
            return candidate.string();
        }
    }
    return {};
}

CapturedDay::CapturedDay(int64_t grids, int64_t points, float unset)
    : points_(points), values_(static_cast<std::size_t>(grids * points), unset) {}

void CapturedDay::TakeDayValues(int64_t grid, int64_t firstPoint, std::span<const float> values) {
    // A block must lie within one grid: with 4 points, a block from point 2 takes at most 2
    // values.
    if (firstPoint < 0 || firstPoint + static_cast<int64_t>(values.size()) > points_) {
        throw std::logic_error("a block beyond its grid");
    }
    std::copy(values.begin(), values.end(),
              values_.begin() + static_cast<std::ptrdiff_t>(grid * points_ + firstPoint));
}

std::vector<float> CapturedDay::Grid(int64_t grid) const {
    // Grid g is the `points_` values from g × points_ on, returned as a copy.
    const auto first = values_.begin() + static_cast<std::ptrdiff_t>(grid * points_);
    return {first, first + static_cast<std::ptrdiff_t>(points_)};
}

bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

bool UnderThreadSanitizer() {
#if defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

DescriptorsExhausted::DescriptorsExhausted(int spare) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    // The lowest free descriptors are the ones the next opens take: the limit
    // goes just above the `spare`-th of them.
    std::vector<int> taken;
    // dup takes the lowest free descriptor; holding each one open makes the next dup take the next
    // free one.
    int lowestFree = ::dup(0);
    for (int k = 1; k < spare; ++k) {
        taken.push_back(lowestFree);
        // max keeps the highest descriptor taken, so a dup that fails with -1 does not lower it.
        lowestFree = std::max(lowestFree, ::dup(0));
    }
    taken.push_back(lowestFree);
    rlimit tight = saved_;
    // With 0 to 2 in use and spare 2, the dups take 3 and 4 and the limit becomes 5, so only 3 and
    // 4 open again; spare 0 sets the limit at 3 itself, leaving no open.
    tight.rlim_cur = static_cast<rlim_t>(spare == 0 ? lowestFree : lowestFree + 1);
    // The held descriptors close before the limit drops, so the spare ones are free again.
    for (const int fd : taken) {
        ::close(fd);
    }
    ::setrlimit(RLIMIT_NOFILE, &tight);
}

DescriptorsExhausted::~DescriptorsExhausted() {
    ::setrlimit(RLIMIT_NOFILE, &saved_);
}

int AllowedCpus() {
    // As the programs count them: where the mask cannot be read, the CPUs
    // of the machine.
    cpu_set_t set;
    CPU_ZERO(&set);
    // A failed affinity read counts 0 CPUs and falls to hardware_concurrency, which may itself
    // report 0, hence the floor of 1.
    const int allowed = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    return allowed >= 1 ? allowed
                        : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

std::vector<const char*> ComparedThreadCounts(std::initializer_list<const char*> counts) {
    if (AllowedCpus() < 2) {
        return {*counts.begin()};
    }
    return counts;
}

std::string Padded(std::string text, std::size_t width) {
    // resize only grows here: a width below the text's length keeps the text whole.
    text.resize(std::max(width, text.size()), ' ');
    return text;
}

std::string TwoDigits(int value) {
    const std::string digits = std::to_string(value);
    // One character gets a leading zero: 7 gives "07", while -1 already has two characters and is
    // left as "-1".
    return digits.size() < 2 ? "0" + digits : digits;
}

Interruptions InterruptUntil(int wanted, int most,
                             const std::function<RoundEnd(int round)>& round) {
    Interruptions made;
    // The loop stops at `wanted` interrupted rounds or `most` rounds, whichever comes first, so
    // Interrupted below `wanted` means the rounds ran out.
    while (made.Interrupted < wanted && made.Rounds < most) {
        const RoundEnd end = round(++made.Rounds);
        made.Ended += end.EndedBySignal ? 1 : 0;
        // A round ended by the signal counts in Ended; only one that also left outputs to write
        // counts as interrupted.
        made.Interrupted += end.EndedBySignal && end.OutputsMissing ? 1 : 0;
    }
    return made;
}

namespace {

// The bytes that the process whose /proc "io" file is open as `io` has handed
// to write calls so far, or nothing once the file no longer tells.
std::optional<int64_t> BytesWritten(int io) {
    std::array<char, 1024> text{};
    // pread reads from offset 0 each time, so one descriptor serves every poll; the last byte
    // stays zero, keeping the text terminated for strstr.
    const ssize_t got = ::pread(io, text.data(), text.size() - 1, 0);
    // A read that fails or gives nothing, as once the process has gone, yields no count.
    if (got <= 0) {
        return std::nullopt;
    }
    const char* at = std::strstr(text.data(), "wchar:");
    if (at == nullptr) {
        return std::nullopt;
    }
    // strtoll skips the blank after "wchar:" and reads the count that follows.
    return std::strtoll(at + 6, nullptr, 10);
}

}  // namespace

int SignalAndWait(pid_t pid, int signal) {
    ::kill(pid, signal);
    // The status comes from WaitForProgram whatever kill returned.
    return WaitForProgram(pid);
}

int SignalAfterWriting(pid_t pid, int64_t bytes, int signal) {
    const std::string ioPath = "/proc/" + std::to_string(pid) + "/io";
    // If the io file cannot be opened, io is -1, BytesWritten gives nothing, and the signal goes
    // at once.
    const int io = ::open(ioPath.c_str(), O_RDONLY | O_CLOEXEC);
    for (;;) {
        int status = 0;
        // WNOHANG polls without blocking: a process that ends before the count is reached is
        // reaped here and its own status returned, never signalled.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ::close(io);
            return ProgramStatus(status);
        }
        const std::optional<int64_t> written = BytesWritten(io);
        // The loop polls with no pause; the signal also goes once the count can no longer be read.
        if (!written || *written >= bytes) {
            ::close(io);
            return SignalAndWait(pid, signal);
        }
    }
}

}  // namespace crop::test
